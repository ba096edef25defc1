#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cli/console.h"
#include "cli/key_input.h"
#include "cli/printable.h"
#include "core/call.h"
#include "core/key_digest.h"
#include "core/program_info.h"

namespace taviencrypt::cli {

namespace {

constexpr const char kStandardOutputName[] = "(standard output)";

constexpr const char kUsage[] =
    "Usage: taviencrypt-cli encrypt|decrypt [OPTION]... FILE...\n"
    "       taviencrypt-cli --help | --version\n";

constexpr const char kHelp[] =
    "\n"
    "Encrypts or decrypts each FILE with a key text into a new file beside it,\n"
    "named FILE.enc (encrypt) or FILE.dec (decrypt). The output is written to a\n"
    "temporary file and takes its name only once it is complete; an existing\n"
    "file of that name is not replaced without -f. FILE - reads standard input\n"
    "and writes standard output.\n"
    "\n"
    "The key text is asked for on the terminal without echo, twice when\n"
    "encrypting. Options may come before or after the files; -- ends them.\n"
    "  -k, --key-file FILE  read the key text from the first line of FILE\n"
    "                       ('-' reads standard input); UTF-8, or UTF-16 with\n"
    "                       a byte-order mark\n"
    "      --key-fd N       read the key text from the first line of descriptor N\n"
    "      --code-page NAME hash the key in this code page, as Windows does on a\n"
    "                       system that uses it, such as CP1251 or CP932; the\n"
    "                       default is WINDOWS-1252 on Linux and the system's\n"
    "                       ANSI code page on Windows; --code-page CP1252 gives\n"
    "                       the bytes of earlier Windows builds and of Linux\n"
    "  -o, --output FILE    write the output to FILE ('-': standard output);\n"
    "                       one input only\n"
    "  -f, --force          replace an existing output without asking\n"
    "  -r, --recursive      walk each FILE that is a folder, and the folders in\n"
    "                       it: every regular file is one job, its output beside\n"
    "                       it; links, devices, FIFOs and sockets are skipped,\n"
    "                       as are the outputs of other files there and, when\n"
    "                       decrypting, names that do not end in .enc\n"
    "      --strip-suffix   when decrypting, write FILE.enc to FILE instead of\n"
    "                       FILE.enc.dec; other names are refused\n"
    "      --ignore-locks   read an input that another program holds locked\n"
    "                       against writing (flock -x), without the job's own lock\n"
    "  -j, --jobs N         run at most N jobs side by side (1 to 64); the\n"
    "                       default is the processors this may run on, at\n"
    "                       most 8; -j 1 runs one job after another\n"
    "  -q, --quiet          report failures only\n"
    "  -h, --help           show this text\n"
    "  -V, --version        show the version\n"
    "\n"
    "Jobs run side by side and report in order: a file is reported done only\n"
    "once its data and its name are on disk. Jobs in one folder may share the\n"
    "flush of the folder: their lines then come together, after it, and\n"
    "always before a later failure's line.\n"
    "\n"
    "Standard output cannot be rolled back: a job that fails part way leaves\n"
    "what it wrote there so far, and exits with status 1. Standard input into\n"
    "a named file is written like any output, through a temporary file.\n"
    "\n"
    "The format keeps nothing secret: all but the first 128 bytes of an\n"
    "encrypted file can be recovered without the key, and a wrong key is not\n"
    "detected. Use a tool made for secrecy, such as age or gpg, for that.\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 when a check or a job failed,\n"
    "2 for a usage error, 130 when interrupted (the interrupted job leaves no\n"
    "file behind). Examples:\n"
    "  taviencrypt-cli encrypt notes.txt            writes notes.txt.enc\n"
    "  taviencrypt-cli decrypt -k key.txt -o notes.txt notes.txt.enc\n"
    "  taviencrypt-cli decrypt -r --strip-suffix -k key.txt photos\n"
    "  tar c dir | taviencrypt-cli encrypt -k key.txt - > dir.tar.enc\n";

constexpr const char kHint[] = "Try 'taviencrypt-cli --help' for more information.\n";

int usageError(const std::string& message) {
    PrintLine(std::string(kProgram) + ": " + message);
    std::fputs(kHint, stderr);
    return kExitUsage;
}

// Text for standard output; a failed write (a full device, a closed pipe)
// is reported and fails the program.
int printToStandardOutput(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, kStandardOutputName, std::strerror(errno));
        return kExitFailed;
    }
    return kExitOk;
}

bool parseDescriptor(const char* text, int& fd) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT_MAX) {
        return false;
    }
    fd = static_cast<int>(value);
    return true;
}

// What the options say, the two that end the program at once included.
struct Parsed {
    Arguments& args;
    bool help = false;
    bool version = false;
};

// One option: its names, whether it takes a value, and what it sets. take
// returns a usage error, or nothing when the option is taken.
struct OptionRow {
    const char* longName;
    int id;  // its short letter, or a number above every letter
    bool takesValue;
    std::optional<std::string> (*take)(Parsed& parsed, const char* value);
};

enum LongOnly { kKeyFd = 1000, kCodePage, kStripSuffix, kIgnoreLocks };

const OptionRow kOptions[] = {
    {"key-file", 'k', true,
     [](Parsed& p, const char* value) -> std::optional<std::string> {
         if (p.args.keyFile) {
             return "--key-file given twice";
         }
         p.args.keyFile = value;
         return std::nullopt;
     }},
    {"key-fd", kKeyFd, true,
     [](Parsed& p, const char* value) -> std::optional<std::string> {
         if (p.args.keyFd) {
             return "--key-fd given twice";
         }
         int fd = 0;
         if (!parseDescriptor(value, fd)) {
             return "--key-fd needs a descriptor number";
         }
         p.args.keyFd = fd;
         return std::nullopt;
     }},
    {"code-page", kCodePage, true,
     [](Parsed& p, const char* value) -> std::optional<std::string> {
         p.args.codePage = value;
         return std::nullopt;
     }},
    {"output", 'o', true,
     [](Parsed& p, const char* value) -> std::optional<std::string> {
         if (p.args.output) {
             return "--output given twice";
         }
         if (*value == '\0') {
             return "--output needs a file name";
         }
         p.args.output = value;
         return std::nullopt;
     }},
    {"force", 'f', false,
     [](Parsed& p, const char*) -> std::optional<std::string> {
         p.args.force = true;
         return std::nullopt;
     }},
    {"quiet", 'q', false,
     [](Parsed& p, const char*) -> std::optional<std::string> {
         p.args.quiet = true;
         return std::nullopt;
     }},
    {"jobs", 'j', true,
     [](Parsed& p, const char* value) -> std::optional<std::string> {
         char* end = nullptr;
         errno = 0;
         const unsigned long jobs = std::strtoul(value, &end, 10);
         if (*value < '0' || *value > '9' || *end != '\0' || errno != 0 || jobs < 1 ||
             jobs > kMostJobs) {
             return "--jobs needs a number from 1 to " + std::to_string(kMostJobs);
         }
         p.args.jobs = static_cast<std::size_t>(jobs);
         return std::nullopt;
     }},
    {"recursive", 'r', false,
     [](Parsed& p, const char*) -> std::optional<std::string> {
         p.args.recursive = true;
         return std::nullopt;
     }},
    {"strip-suffix", kStripSuffix, false,
     [](Parsed& p, const char*) -> std::optional<std::string> {
         p.args.stripSuffix = true;
         return std::nullopt;
     }},
    {"ignore-locks", kIgnoreLocks, false,
     [](Parsed& p, const char*) -> std::optional<std::string> {
         p.args.ignoreLocks = true;
         return std::nullopt;
     }},
    {"help", 'h', false,
     [](Parsed& p, const char*) -> std::optional<std::string> {
         p.help = true;
         return std::nullopt;
     }},
    {"version", 'V', false,
     [](Parsed& p, const char*) -> std::optional<std::string> {
         p.version = true;
         return std::nullopt;
     }},
};

std::size_t standardInputs(const Arguments& args) {
    std::size_t streams = 0;
    for (const std::string& file : args.files) {
        streams += file == kStreamName ? 1 : 0;
    }
    return streams;
}

bool toStandardOutput(const Arguments& args) {
    return args.output ? *args.output == kStreamName : standardInputs(args) > 0;
}

// The rules between options, in the order they are told: each gives its
// usage error where the arguments break it.
using Rule = std::optional<std::string> (*)(const Arguments& args);

const Rule kRules[] = {
    [](const Arguments& a) -> std::optional<std::string> {
        if (a.stripSuffix && a.encrypt) {
            return "--strip-suffix is for decrypt";
        }
        return std::nullopt;
    },
    [](const Arguments& a) -> std::optional<std::string> {
        if (a.recursive && a.output) {
            return "give either --recursive or --output";
        }
        return std::nullopt;
    },
    [](const Arguments& a) -> std::optional<std::string> {
        if (a.stripSuffix && a.output) {
            return "give either --strip-suffix or --output";
        }
        return std::nullopt;
    },
    [](const Arguments& a) -> std::optional<std::string> {
        if (a.keyFile && a.keyFd) {
            return "give the key either with --key-file or with --key-fd";
        }
        return std::nullopt;
    },
    [](const Arguments& a) -> std::optional<std::string> {
        if (a.output && a.files.size() > 1) {
            return "--output takes one input file, not " + std::to_string(a.files.size());
        }
        return std::nullopt;
    },
    [](const Arguments& a) -> std::optional<std::string> {
        if (standardInputs(a) > 1) {
            return "standard input can be read only once";
        }
        return std::nullopt;
    },
    [](const Arguments& a) -> std::optional<std::string> {
        if (standardInputs(a) > 0 && a.keyFromStandardInput()) {
            return "the key and the data cannot both come from standard input; "
                   "give the key with --key-file FILE or --key-fd N";
        }
        return std::nullopt;
    },
    [](const Arguments& a) -> std::optional<std::string> {
        if (toStandardOutput(a) && IsTerminal(kStandardOutput)) {
            return std::string("not writing ") + (a.encrypt ? "encrypted" : "decrypted") +
                   " data to a terminal; redirect standard output or give -o FILE";
        }
        return std::nullopt;
    },
    [](const Arguments& a) -> std::optional<std::string> {
        if (!IsKnownCodePage(a.codePage.c_str())) {
            return "unknown code page '" + a.codePage +
                   "' (CP874, CP932, CP936, CP949, CP950, CP1250 to CP1258, UTF-8)";
        }
        return std::nullopt;
    },
    [](const Arguments& a) -> std::optional<std::string> {
        if (!a.keyFile && !a.keyFd && !HaveTerminal()) {
            return "no terminal to ask for the key on; "
                   "give it with --key-file FILE or --key-fd N";
        }
        return std::nullopt;
    },
};

}  // namespace

bool Arguments::keyFromStandardInput() const {
    return (keyFile && *keyFile == kStreamName) || (keyFd && *keyFd == kStandardInput);
}

void PrintLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", Printable(line).c_str());
}

std::optional<int> ParseArguments(const std::vector<std::string>& given, Arguments& args) {
    std::vector<std::string> copies = given;
    std::vector<char*> argv;
    for (std::string& word : copies) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());

    std::vector<option> longOptions;
    // A leading '-' keeps the words in their order wherever options stand,
    // whatever POSIXLY_CORRECT says; ':' reports a missing value apart.
    std::string shortOptions = "-:";
    for (const OptionRow& row : kOptions) {
        longOptions.push_back(
            {row.longName, row.takesValue ? required_argument : no_argument, nullptr, row.id});
        if (row.id < kKeyFd) {
            shortOptions += static_cast<char>(row.id);
            if (row.takesValue) {
                shortOptions += ':';
            }
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    Parsed parsed{args};
    std::vector<std::string> words;
    opterr = 0;
    // 0, not 1: getopt starts over, its place within a word of short options
    // included, so that every call reads its own words from the start.
    optind = 0;
    for (;;) {
        const int id =
            getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (id == -1) {
            break;
        }
        if (id == 1) {
            words.emplace_back(optarg);
            continue;
        }
        if (id == ':') {
            return usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        }
        const auto row = std::find_if(std::begin(kOptions), std::end(kOptions),
                                      [id](const OptionRow& r) { return r.id == id; });
        if (row == std::end(kOptions)) {
            if (optopt != 0 && optopt < kKeyFd) {
                return usageError(std::string("unknown option '-") + static_cast<char>(optopt) +
                                  "'");
            }
            return usageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
        if (std::optional<std::string> error = row->take(parsed, optarg)) {
            return usageError(*error);
        }
    }
    for (int i = optind; i < argc; ++i) {
        words.emplace_back(argv[i]);  // after "--"
    }
    if (parsed.help) {
        return printToStandardOutput(std::string(kUsage) + kHelp);
    }
    if (parsed.version) {
        return printToStandardOutput(ProgramCaption() + "\n");
    }
    if (words.empty()) {
        return usageError("no command given (encrypt or decrypt)");
    }
    if (words[0] != "encrypt" && words[0] != "decrypt") {
        return usageError("unknown command '" + words[0] + "' (encrypt or decrypt)");
    }
    args.encrypt = words[0] == "encrypt";
    args.files.assign(words.begin() + 1, words.end());
    if (args.files.empty()) {
        return usageError("no file given");
    }
    for (const Rule rule : kRules) {
        if (std::optional<std::string> error = rule(args)) {
            return usageError(*error);
        }
    }
    return std::nullopt;
}

}  // namespace taviencrypt::cli
