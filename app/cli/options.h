// The command line's words: the options, their values, and the rules
// between them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/code_page.h"

namespace taviencrypt::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

inline constexpr const char kProgram[] = "taviencrypt-cli";
// The most jobs that -j may ask for: each holds a pipeline of its own.
inline constexpr std::size_t kMostJobs = 64;

struct Arguments {
    bool encrypt = true;
    bool force = false;
    bool quiet = false;
    bool recursive = false;
    bool stripSuffix = false;
    bool ignoreLocks = false;
    std::optional<std::string> keyFile;
    std::optional<int> keyFd;
    std::optional<std::string> output;
    // Jobs side by side at most; the default is the processors', up to 8.
    std::optional<std::size_t> jobs;
    std::string codePage = DefaultKeyCodePage();
    std::vector<std::string> files;

    bool keyFromStandardInput() const;
};

// Reads words (the program's name first). Returns the exit status when the
// program ends here: after --help or --version, or with a usage error, which
// it has printed. Returns nothing when the arguments were understood.
std::optional<int> ParseArguments(const std::vector<std::string>& words, Arguments& args);

// Writes a line to standard error with every control escaped: names from
// outside (and the words of a usage error) could otherwise move the cursor
// or forge another line.
void PrintLine(const std::string& line);

}  // namespace taviencrypt::cli
