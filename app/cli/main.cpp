// taviencrypt-cli: encrypts or decrypts files from a command line.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/key_input.h"
#include "cli/terminal_progress.h"
#include "core/job_checks.h"
#include "core/program_info.h"
#include "core/transform_file.h"

namespace {

using namespace taviencrypt;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

constexpr const char kUsage[] =
    "Usage: taviencrypt-cli encrypt [--key-file FILE] FILE...\n"
    "       taviencrypt-cli decrypt [--key-file FILE] FILE...\n"
    "       taviencrypt-cli --help | --version\n";

constexpr const char kHelp[] =
    "\n"
    "Encrypts or decrypts each FILE with a key text into a new file beside it,\n"
    "named FILE.enc (encrypt) or FILE.dec (decrypt). An existing file of that\n"
    "name is replaced once the job has succeeded, and only then.\n"
    "\n"
    "The key text is asked for on the terminal without echo, twice when\n"
    "encrypting. Otherwise:\n"
    "  --key-file FILE  read the key text from the first line of FILE\n"
    "                   ('-' reads it from standard input)\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 when a check or a job failed,\n"
    "2 for a usage error, 130 when interrupted (the interrupted job leaves no\n"
    "file behind).\n"
    "\n"
    "The format keeps nothing secret: all but the first 128 bytes of an\n"
    "encrypted file can be recovered without the key, and a wrong key is not\n"
    "detected. Use a tool made for secrecy, such as age or gpg, for that.\n";

std::atomic<bool> g_interrupted{false};

extern "C" void onInterrupt(int) {
    g_interrupted.store(true);
}

void installSignalHandlers() {
    // A file size limit must show as a failed write, not end the process.
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting key prompt must wake up
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
}

struct Arguments {
    bool encrypt = true;
    bool haveKeyFile = false;
    std::string keyFile;
    std::vector<std::string> files;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "taviencrypt-cli: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Returns -1 when the arguments were understood, else the exit status.
int parseArguments(int argc, char** argv, Arguments& args) {
    if (argc < 2) {
        return usageError("no command given");
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("%s\n", ProgramCaption().c_str());
        return kExitOk;
    }
    if (command != "encrypt" && command != "decrypt") {
        return usageError("unknown command '" + command + "'");
    }
    args.encrypt = command == "encrypt";
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            args.files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--key-file" || arg.rfind("--key-file=", 0) == 0) {
            if (args.haveKeyFile) {
                return usageError("--key-file given twice");
            }
            if (arg == "--key-file") {
                if (i + 1 >= argc) {
                    return usageError("--key-file needs a file name");
                }
                args.keyFile = argv[++i];
            } else {
                args.keyFile = arg.substr(std::strlen("--key-file="));
            }
            args.haveKeyFile = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else {
            return usageError("unknown option '" + arg + "'");
        }
    }
    if (args.files.empty()) {
        return usageError("no file given");
    }
    return -1;
}

// Runs the jobs in order; returns the exit status.
int runJobs(const Arguments& args, const SecretString& key) {
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    int status = kExitOk;
    for (const std::string& path : args.files) {
        CheckResult check = CheckJobRequest(key.str(), path);
        if (check.keyRejected()) {
            std::fprintf(stderr, "taviencrypt-cli: %s\n", check.errorText.c_str());
            return kExitFailed;
        }
        if (!check.passed()) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), check.errorText.c_str());
            status = kExitFailed;
            continue;
        }
        JobOptions options;
        options.interrupt = &g_interrupted;
        JobOutcome outcome;
        if (showProgress) {
            cli::TerminalProgress progress(STDERR_FILENO, path);
            outcome = TransformFile(std::move(check.input), std::move(check.digest),
                                    args.encrypt ? 1 : 0, progress, options);
        } else {
            NullProgress progress;
            outcome = TransformFile(std::move(check.input), std::move(check.digest),
                                    args.encrypt ? 1 : 0, progress, options);
        }
        const char* result = outcome.text;
        if (result == kJobInterrupted || g_interrupted.load()) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), kJobInterrupted);
            return kExitInterrupted;
        }
        if (IsSuccessText(result)) {
            std::printf("%s: %s\n", path.c_str(), result);
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), result);
            status = kExitFailed;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (const int status = parseArguments(argc, argv, args); status >= 0) {
        return status;
    }
    installSignalHandlers();

    cli::KeyRead key;
    if (args.haveKeyFile) {
        key = cli::ReadKeyFile(args.keyFile);
    } else if (isatty(STDIN_FILENO)) {
        key = cli::PromptForKey(args.encrypt, g_interrupted);
    } else {
        return usageError("standard input is not a terminal: give the key with --key-file");
    }
    switch (key.status) {
        case cli::KeyReadStatus::Ok:
            break;
        case cli::KeyReadStatus::Mismatch:
            std::fputs("taviencrypt-cli: the two keys differ; nothing was done\n", stderr);
            return kExitFailed;
        case cli::KeyReadStatus::Interrupted:
            std::fputs("\n", stderr);
            return kExitInterrupted;
        case cli::KeyReadStatus::Failed:
            std::fprintf(stderr, "taviencrypt-cli: %s\n", key.error.c_str());
            return kExitFailed;
    }
    return runJobs(args, key.key);
}
