#include "cli/console.h"

// windows.h before the headers that build on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "core/pending_output.h"
#include "core/windows/handle.h"

namespace taviencrypt::cli {

namespace {

constexpr int kAssumedColumns = 80;
constexpr char kEraseToLineEnd[] = "\x1b[K";

std::atomic<bool>* g_interrupted = nullptr;
UINT g_savedOutputCodePage = 0;
// Whether the console on standard error interprets ESC [ K itself.
bool g_virtualTerminal = false;

HANDLE consoleOf(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0 ? handle : nullptr;
}

void restoreOutputCodePage() {
    if (g_savedOutputCodePage != 0) {
        SetConsoleOutputCP(g_savedOutputCodePage);
    }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (g_interrupted != nullptr) {
        g_interrupted->store(true);
    }
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return TRUE;  // the job sees the flag and ends by itself
        default:
            // Closing, logging off, shutting down: the process ends as soon
            // as this returns, before the job can clean up.
            DiscardPendingOutputs();
            restoreOutputCodePage();
            return TRUE;
    }
}

void writeConsole(HANDLE console, std::string_view text) {
    std::wstring wide;
    if (!windows::WideFromUtf8(std::string(text), wide)) {
        wide.assign(text.begin(), text.end());
    }
    const wchar_t* at = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
        DWORD put = 0;
        const auto chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
        if (WriteConsoleW(console, at, chunk, &put, nullptr) == 0 || put == 0) {
            return;
        }
        at += put;
        left -= put;
    }
}

// An older console prints ESC [ K as text: blanks up to the bar's room do
// the same there.
std::string withoutEscapes(std::string_view text, int columns) {
    std::string plain;
    std::size_t sinceReturn = 0;
    const auto room = static_cast<std::size_t>(columns > 1 ? columns - 1 : 0);
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, sizeof kEraseToLineEnd - 1) == kEraseToLineEnd) {
            if (sinceReturn < room) {
                plain.append(room - sinceReturn, ' ');
                sinceReturn = room;
            }
            at += sizeof kEraseToLineEnd - 1;
            continue;
        }
        const char c = text[at++];
        plain.push_back(c);
        if (c == '\r') {
            sinceReturn = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) {
            ++sinceReturn;
        }
    }
    return plain;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    // main's argv is in the ANSI code page, which loses what it cannot hold;
    // the UTF-16 command line has every character.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) {
        words.push_back(windows::Utf8FromWide(wide[i]));
    }
    LocalFree(wide);
    return words;
}

void PrepareStandardStreams() {
    // Data, messages and key lines pass as bytes: no CR added before LF, no
    // Ctrl-Z taken for the end.
    for (FILE* stream : {stdin, stdout, stderr}) {
        _setmode(_fileno(stream), _O_BINARY);
    }
    if (consoleOf(kStandardOutput) != nullptr || consoleOf(kStandardError) != nullptr) {
        // Messages are UTF-8; the console's own code page comes back at the end.
        g_savedOutputCodePage = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
        std::atexit(restoreOutputCodePage);
    }
}

void InstallInterruptHandlers(std::atomic<bool>& interrupted) {
    g_interrupted = &interrupted;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void ProtectKeyMemory() {
    // No crash dialog that waits with the key in memory for a dump to be taken.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

bool IsTerminal(int fd) {
    return consoleOf(fd) != nullptr;
}

int TerminalColumns(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    HANDLE console = consoleOf(fd);
    if (console != nullptr && GetConsoleScreenBufferInfo(console, &info) != 0) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) {
            return columns;
        }
    }
    return kAssumedColumns;
}

void WatchTerminalWidth() {
    HANDLE console = consoleOf(kStandardError);
    DWORD mode = 0;
    if (console != nullptr && GetConsoleMode(console, &mode) != 0) {
        g_virtualTerminal = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                            SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }
}

bool TakeTerminalResize() {
    // No signal tells of a resize; asking at every redraw is cheap.
    return true;
}

void WriteToTerminal(int fd, std::string_view text) {
    HANDLE console = consoleOf(fd);
    if (console == nullptr) {
        return;
    }
    if (g_virtualTerminal) {
        writeConsole(console, text);
    } else {
        writeConsole(console, withoutEscapes(text, TerminalColumns(fd)));
    }
}

}  // namespace taviencrypt::cli
