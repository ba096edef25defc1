// What the command line needs of its process, its console or terminal, and
// its standard streams; one file per platform.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace taviencrypt::cli {

// The C runtime's descriptors of the standard streams, on every platform.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// The program's arguments, the program's name first, as UTF-8 whatever the
// system hands to main (on Windows: the UTF-16 command line).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Before anything is read or printed: the standard streams carry bytes as
// they are, and a console shows UTF-8.
void PrepareStandardStreams();

// Sets interrupted on Ctrl-C and on a request to end (a signal, a closing
// console). A closing console ends the process soon after: the running job's
// temporary file is removed first.
void InstallInterruptHandlers(std::atomic<bool>& interrupted);

// Keeps the key out of crash dumps and away from same-user debuggers where
// the system allows it.
void ProtectKeyMemory();

// Whether the descriptor is a terminal or console (a character device that
// is not one, such as NUL or /dev/null, is not).
bool IsTerminal(int fd);

// Columns of the terminal on fd; 80 when it cannot be told.
int TerminalColumns(int fd);

// Lets TakeTerminalResize() follow the terminal's width: once, before any bar.
void WatchTerminalWidth();

// True when the width may have changed since the last call.
bool TakeTerminalResize();

// Writes UTF-8 text and its cursor movements ("\r", ESC [ K) to the terminal
// on fd, whole, as well as the terminal allows.
void WriteToTerminal(int fd, std::string_view text);

}  // namespace taviencrypt::cli
