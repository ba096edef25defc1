// taviencrypt-cli: encrypts or decrypts files from a command line.

#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/key_input.h"
#include "cli/printable.h"
#include "cli/terminal_progress.h"
#include "core/block_pipeline.h"
#include "core/cipher_session.h"
#include "core/file_error_text.h"
#include "core/folder_flushes.h"
#include "core/folder_walk.h"
#include "core/input_system.h"
#include "core/job_checks.h"
#include "core/key_digest.h"
#include "core/litter_sweep.h"
#include "core/output_system.h"
#include "core/program_info.h"
#include "core/transform_file.h"

namespace {

using namespace taviencrypt;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

constexpr const char kProgram[] = "taviencrypt-cli";
constexpr const char kStreamName[] = "-";
// How a stream on standard input is named in messages.
constexpr const char kStandardInput[] = "(standard input)";
constexpr const char kStandardOutput[] = "(standard output)";
#ifdef _WIN32
constexpr const char kPathSeparators[] = "\\/:";
#else
constexpr const char kPathSeparators[] = "/";
#endif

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
    "  -q, --quiet          report failures only\n"
    "  -h, --help           show this text\n"
    "  -V, --version        show the version\n"
    "\n"
    "A file is reported done only once its data and its name are on disk. Jobs\n"
    "in one folder may share the flush of the folder: their lines then come\n"
    "together, after it, and always before a later failure's line.\n"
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

std::atomic<bool> g_interrupted{false};

struct Arguments {
    bool encrypt = true;
    bool force = false;
    bool quiet = false;
    bool recursive = false;
    bool stripSuffix = false;
    std::optional<std::string> keyFile;
    std::optional<int> keyFd;
    std::optional<std::string> output;
    std::string codePage = DefaultKeyCodePage();
    std::vector<std::string> files;

    bool keyFromStandardInput() const {
        return (keyFile && *keyFile == kStreamName) || (keyFd && *keyFd == cli::kStandardInput);
    }
};

// Every line this program writes goes through Printable: names from outside
// (and the words of a usage error) could otherwise move the cursor or forge
// another line.
void printLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", cli::Printable(line).c_str());
}

int usageError(const std::string& message) {
    printLine(std::string(kProgram) + ": " + message);
    std::fputs(kHint, stderr);
    return kExitUsage;
}

// Text for standard output; a failed write (a full device, a closed pipe)
// is reported and fails the program.
int printToStandardOutput(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, kStandardOutput, std::strerror(errno));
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

enum OptionId { kKeyFdOption = 1000, kCodePageOption, kStripSuffixOption };

// Returns -1 when the arguments were understood, else the exit status.
int parseArguments(int argc, char** argv, Arguments& args) {
    static const option longOptions[] = {
        {"key-file", required_argument, nullptr, 'k'},
        {"key-fd", required_argument, nullptr, kKeyFdOption},
        {"code-page", required_argument, nullptr, kCodePageOption},
        {"output", required_argument, nullptr, 'o'},
        {"force", no_argument, nullptr, 'f'},
        {"quiet", no_argument, nullptr, 'q'},
        {"recursive", no_argument, nullptr, 'r'},
        {"strip-suffix", no_argument, nullptr, kStripSuffixOption},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // A leading '-' keeps the words in their order wherever options stand,
    // whatever POSIXLY_CORRECT says; ':' reports a missing value apart.
    static const char shortOptions[] = "-:k:o:fqrhV";
    std::vector<std::string> words;
    bool help = false;
    bool version = false;
    opterr = 0;
    for (;;) {
        const int option = getopt_long(argc, argv, shortOptions, longOptions, nullptr);
        if (option == -1) {
            break;
        }
        switch (option) {
            case 1:
                words.emplace_back(optarg);
                break;
            case 'k':
                if (args.keyFile) {
                    return usageError("--key-file given twice");
                }
                args.keyFile = optarg;
                break;
            case kKeyFdOption: {
                int fd = 0;
                if (args.keyFd || !parseDescriptor(optarg, fd)) {
                    return usageError(args.keyFd ? "--key-fd given twice"
                                                 : "--key-fd needs a descriptor number");
                }
                args.keyFd = fd;
                break;
            }
            case kCodePageOption:
                args.codePage = optarg;
                break;
            case 'o':
                if (args.output) {
                    return usageError("--output given twice");
                }
                if (*optarg == '\0') {
                    return usageError("--output needs a file name");
                }
                args.output = optarg;
                break;
            case 'f':
                args.force = true;
                break;
            case 'q':
                args.quiet = true;
                break;
            case 'r':
                args.recursive = true;
                break;
            case kStripSuffixOption:
                args.stripSuffix = true;
                break;
            case 'h':
                help = true;
                break;
            case 'V':
                version = true;
                break;
            case ':':
                return usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
            default:
                if (optopt != 0 && optopt < kKeyFdOption) {
                    return usageError(std::string("unknown option '-") + static_cast<char>(optopt) +
                                      "'");
                }
                return usageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    for (int i = optind; i < argc; ++i) {
        words.emplace_back(argv[i]);  // after "--"
    }
    if (help) {
        return printToStandardOutput(std::string(kUsage) + kHelp);
    }
    if (version) {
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
    if (args.stripSuffix && args.encrypt) {
        return usageError("--strip-suffix is for decrypt");
    }
    if (args.recursive && args.output) {
        return usageError("give either --recursive or --output");
    }
    if (args.stripSuffix && args.output) {
        return usageError("give either --strip-suffix or --output");
    }
    if (args.keyFile && args.keyFd) {
        return usageError("give the key either with --key-file or with --key-fd");
    }
    if (args.output && args.files.size() > 1) {
        return usageError("--output takes one input file, not " +
                          std::to_string(args.files.size()));
    }
    std::size_t streams = 0;
    bool toStandardOutput = args.output && *args.output == kStreamName;
    for (const std::string& file : args.files) {
        if (file == kStreamName) {
            ++streams;
            toStandardOutput = toStandardOutput || !args.output;
        }
    }
    if (streams > 1) {
        return usageError("standard input can be read only once");
    }
    if (streams > 0 && args.keyFromStandardInput()) {
        return usageError(
            "the key and the data cannot both come from standard input; "
            "give the key with --key-file FILE or --key-fd N");
    }
    if (toStandardOutput && cli::IsTerminal(cli::kStandardOutput)) {
        return usageError(std::string("not writing ") + (args.encrypt ? "encrypted" : "decrypted") +
                          " data to a terminal; redirect standard output or give -o FILE");
    }
    if (!IsKnownCodePage(args.codePage.c_str())) {
        return usageError("unknown code page '" + args.codePage +
                          "' (CP874, CP932, CP936, CP949, CP950, CP1250 to CP1258, UTF-8)");
    }
    if (!args.keyFile && !args.keyFd && !cli::HaveTerminal()) {
        return usageError(
            "no terminal to ask for the key on; "
            "give it with --key-file FILE or --key-fd N");
    }
    return -1;
}

// The key text, from wherever the arguments say.
cli::KeyRead readKey(const Arguments& args) {
    if (args.keyFile) {
        return cli::ReadKeyFile(*args.keyFile, args.encrypt, g_interrupted);
    }
    if (args.keyFd) {
        return cli::ReadKeyDescriptor(*args.keyFd, args.encrypt, g_interrupted);
    }
    return cli::PromptForKey(args.encrypt, g_interrupted);
}

// One entry of the call's plan: a file to run a job on, or a line that the
// walk of a folder left (a skipped entry, a folder that could not be read).
struct Task {
    std::string path;
    bool job = true;
    // For a line:
    std::string text;
    bool failure = false;
    // For a job the walk found: the file and the folder it must still be.
    std::optional<FileIdentity> file;
    std::optional<FileIdentity> folder;
    // Its blocks as the plan found them; none for a stream.
    std::optional<uint64_t> blocks;
};

uint64_t blocksOf(uint64_t bytes) {
    return (bytes + kBlockBytes - 1) / kBlockBytes;
}

// What path is, as the job's own probe would find it: a folder, or a file
// of that many bytes. Nothing is opened for reading.
struct PathFacts {
    bool found = false;
    bool folder = false;
    uint64_t size = 0;
};

PathFacts factsOf(const std::string& path) {
    PathFacts result;
    InputSystem& system = PlatformInputSystem();
    int error = 0;
    const NativeFile look = system.look(path, error);
    if (look == kNoFile) {
        return result;
    }
    InputFacts facts;
    if (system.facts(look, facts, error)) {
        result.found = true;
        result.folder = facts.directory;
        result.size = facts.size;
    }
    system.close(look);
    return result;
}

class Jobs {
  public:
    Jobs(const Arguments& args, SecretString key, std::string keyNote)
        : m_args(args), m_key(std::move(key)), m_keyNote(std::move(keyNote)) {
        m_rule.direction = DirectionOf(args.encrypt);
        m_rule.stripSuffix = args.stripSuffix;
    }

    int run() {
        m_drawBar = cli::IsTerminal(cli::kStandardError);
        std::vector<Task> tasks;
        try {
            tasks = plan();
        } catch (const std::bad_alloc&) {
            // A tree too large to hold its list: nothing has been written yet.
            printLine(std::string(kProgram) + ": not enough memory to list the files");
            return kExitFailed;
        }
        m_jobs = 0;
        uint64_t blocks = 0;
        for (const Task& task : tasks) {
            if (task.job) {
                ++m_jobs;
                blocks += task.blocks.value_or(0);
            }
        }
        if (m_drawBar) {
            cli::WatchTerminalWidth();
            m_bar = std::make_unique<cli::TerminalProgress>(cli::kStandardError, m_jobs, blocks);
        }
        std::size_t index = 0;
        for (const Task& task : tasks) {
            if (g_interrupted.load() || m_stop) {
                break;
            }
            if (!task.job) {
                report(task.path, task.text, task.failure);
                if (task.failure) {
                    fail();
                }
                continue;
            }
            runOne(task, ++index);
        }
        // Nothing ends the call before the flushes that its reported files wait for.
        flushFolders();
        m_bar.reset();
        if (g_interrupted.load() && m_status != kExitInterrupted) {
            // A signal after the last job ended only keeps further jobs from starting.
            return m_status == kExitOk && m_finished == m_jobs ? kExitOk : kExitInterrupted;
        }
        return m_status;
    }

  private:
    // Folder arguments are walked with -r; every other argument is a job.
    std::vector<Task> plan() const {
        std::vector<Task> tasks;
        for (const std::string& path : m_args.files) {
            Task task;
            task.path = path;
            if (path == kStreamName) {
                tasks.push_back(std::move(task));
                continue;
            }
            // Only a walk and a bar need to know what the path is before its job.
            const PathFacts facts = m_args.recursive || m_drawBar ? factsOf(path) : PathFacts{};
            if (!m_args.recursive || !facts.folder) {
                // The job's own checks refuse what is no file, with their line.
                if (facts.found && !facts.folder) {
                    task.blocks = blocksOf(facts.size);
                }
                tasks.push_back(std::move(task));
                continue;
            }
            for (WalkItem& item : WalkFolder(path, m_rule)) {
                Task found;
                found.path = std::move(item.path);
                if (item.kind == WalkItem::Kind::Job) {
                    found.file = item.file;
                    found.folder = item.folder;
                    found.blocks = blocksOf(item.size);
                } else {
                    found.job = false;
                    found.failure = item.kind == WalkItem::Kind::Failed;
                    found.text = item.reason;
                    if (item.error != 0) {
                        found.text += " (" + SystemErrorText(item.error) + ")";
                    }
                }
                tasks.push_back(std::move(found));
            }
        }
        return tasks;
    }

    // Prints a line in its turn: after the lines of the files that wait for
    // their folder's flush, which therefore runs first.
    void printInTurn(const std::string& line) {
        flushFolders();
        if (m_bar) {
            m_bar->clear();
        }
        printLine(line);
    }

    void report(const std::string& name, const std::string& text, bool failure) {
        if (failure || !m_args.quiet) {
            printInTurn(name + ": " + text);
        }
    }

    // Makes the names of the committed outputs last, then reports them.
    void flushFolders() {
        if (m_folderFlushes.empty()) {
            return;
        }
        const std::vector<FolderFlushes::Failure> failures = m_folderFlushes.flush();
        if (m_bar && !m_waiting.empty()) {
            m_bar->clear();
        }
        for (const Waiting& waiting : m_waiting) {
            const auto failed = std::find_if(failures.begin(), failures.end(),
                                             [&](const FolderFlushes::Failure& failure) {
                                                 return failure.folder == waiting.folder;
                                             });
            if (failed != failures.end()) {
                // Its name is there, but may not last.
                printLine(waiting.name + ": " + kOutputWriteFailed + " (" +
                          SystemErrorText(failed->error) + ")");
                fail();
            } else if (!m_args.quiet) {
                printLine(waiting.name + ": " + waiting.text);
            }
        }
        m_waiting.clear();
    }

    void fail() {
        if (m_status == kExitOk) {
            m_status = kExitFailed;
        }
    }

    void reportOutcome(const std::string& name, const JobOutcome& outcome) {
        ++m_finished;
        std::string text = outcome.text;
        const std::string cause = outcome.cause();
        if (!cause.empty()) {
            text += " (" + cause + ")";
        } else if (outcome.note != nullptr) {
            text += std::string(" (") + outcome.note + ")";
        }
        if (outcome.interrupted()) {
            report(name, text, true);
            m_status = kExitInterrupted;
            m_stop = true;
            return;
        }
        if (outcome.succeeded() && outcome.awaitsFolderFlush) {
            // Reported once the folder's flush has made its name last, or
            // as failed when it could not.
            m_waiting.push_back({outcome.flushFolder, name, text});
            return;
        }
        report(name, text, !outcome.succeeded());
        if (!outcome.succeeded()) {
            fail();
        }
    }

    // Whether the job may write over an output of this name that exists:
    // with -f, or when the user says so on the terminal. False without a
    // line where nothing has the name.
    bool mayReplace(const std::string& outputPath, bool exists) {
        if (m_args.force || !exists) {
            return m_args.force;
        }
        if (cli::IsTerminal(cli::kStandardInput) && cli::IsTerminal(cli::kStandardError)) {
            flushFolders();
            if (m_bar) {
                m_bar->clear();
            }
            const cli::Answer answer = cli::AskYesNo(
                cli::Printable(outputPath) + " exists. Replace it? [y/N] ", g_interrupted);
            if (answer == cli::Answer::Yes) {
                return true;
            }
            if (answer == cli::Answer::Interrupted) {
                std::fputs("\n", stderr);
                m_status = kExitInterrupted;
                m_stop = true;
                return false;
            }
        }
        report(outputPath, "not replaced: the file exists (-f replaces it)", true);
        fail();
        return false;
    }

    // The key's checks, and the probe of path unless it is a stream. With
    // one job the key text is wiped as soon as its digest exists.
    std::optional<CheckResult> check(const std::string& path) {
        CheckResult result = path == kStreamName
                                 ? CheckKeyText(m_key.view(), m_args.codePage.c_str())
                                 : CheckJobRequest(m_key.view(), path, m_args.codePage.c_str());
        if (m_jobs == 1) {
            m_key = SecretString();
        }
        if (result.keyRejected()) {
            std::string text = result.errorText;
            if (result.verdict == CheckVerdict::KeyUnsupported && !m_keyNote.empty()) {
                text += " (" + m_keyNote + ")";
            }
            printInTurn(std::string(kProgram) + ": " + text);
            fail();
            m_stop = true;  // every other file would share it
            return std::nullopt;
        }
        if (!result.passed()) {
            // The text names the path already; a terminal line carries it whole.
            const std::string text =
                result.inputCause != FileErrorCause::None
                    ? FileErrorText(result.inputCause, path, kWholeFileErrorText)
                    : result.errorText;
            printInTurn(text);
            fail();
            return std::nullopt;
        }
        return result;
    }

    // Flushes that should not wait any longer: a folder beyond the most, a
    // file reported too late otherwise, or a long job coming.
    void flushWhenDue(std::optional<uint64_t> nextBytes) {
        const bool longJob = !nextBytes || *nextBytes >= kLongJobBytes;
        if (m_folderFlushes.folders() >= FolderFlushes::kMostFolders ||
            m_folderFlushes.waited() >= kLongestWait || longJob) {
            flushFolders();
        }
    }

    void runOne(const Task& task, std::size_t index) {
        const std::string& path = task.path;
        const bool fromStream = path == kStreamName;
        const Direction direction = m_rule.direction;
        const std::string name = fromStream ? kStandardInput : path;
        if (m_bar) {
            m_bar->beginFile(name, index, task.blocks);
        }
        const std::string outputPath =
            m_args.output ? *m_args.output
                          : (fromStream ? kStreamName : OutputPathUnder(path, m_rule));
        if (outputPath.empty()) {
            // Stripping .enc from a name that is only .enc leaves no name.
            const std::size_t slash = path.find_last_of(kPathSeparators);
            const bool onlySuffix = path.compare(slash == std::string::npos ? 0 : slash + 1,
                                                 std::string::npos, kEncryptedSuffix) == 0;
            ++m_finished;
            report(path,
                   onlySuffix ? "not decrypted: the name is .enc alone, which leaves no name"
                              : "not decrypted: the name does not end in .enc",
                   true);
            fail();
            return;
        }
        const bool toStream = outputPath == kStreamName;
        std::optional<CheckResult> checked = check(path);
        if (!checked) {
            return;
        }
        if (task.file && !(checked->input.identity() == *task.file)) {
            // Another file under the name since the walk listed its folder.
            ++m_finished;
            report(path, kFileReplaced, true);
            fail();
            return;
        }
        flushWhenDue(fromStream ? std::nullopt : std::optional<uint64_t>(checked->input.size()));
        bool replace = false;
        if (!toStream) {
            const bool exists = !m_args.force && OutputNameTaken(outputPath);
            replace = mayReplace(outputPath, exists);
            if (!replace && exists) {
                return;
            }
        }
        // Each of the four cases is a source and a sink of the one job.
        JobSource source = fromStream ? JobSource::Stream(cli::kStandardInput)
                                      : JobSource::File(std::move(checked->input));
        JobSink sink =
            toStream ? JobSink::Stream(cli::kStandardOutput) : JobSink::File(outputPath, replace);
        JobOptions options;
        options.interrupt = &g_interrupted;
        options.litterSweep = &m_litterSweep;
        options.pipelineBuffers = &m_pipelineBuffers;
        options.folderFlushes = &m_folderFlushes;
        // One job has nothing to share, and holds no digest while it runs.
        options.keySetup = m_jobs > 1 ? &m_keySetup : nullptr;
        options.outputFolder = task.folder;
        NullProgress noBar;
        ProgressSink& bar = m_bar ? static_cast<ProgressSink&>(*m_bar) : noBar;
        const JobOutcome outcome = RunJob(std::move(source), std::move(sink),
                                          std::move(checked->digest), direction, bar, options);
        reportOutcome(name, outcome);
    }

    // A job this long takes the flushes that wait before it: its time hides
    // theirs, and the files before it are reported before it starts.
    static constexpr uint64_t kLongJobBytes = uint64_t{8} << 20;
    static constexpr auto kLongestWait = std::chrono::seconds(1);
    static constexpr const char kFileReplaced[] =
        "skipped: the file was replaced while its folder was walked";

    const Arguments& m_args;
    SecretString m_key;
    std::string m_keyNote;
    WalkRule m_rule;
    std::size_t m_jobs = 0;
    bool m_drawBar = false;
    std::unique_ptr<cli::TerminalProgress> m_bar;
    int m_status = kExitOk;
    std::size_t m_finished = 0;
    bool m_stop = false;
    // Each output folder listed once for the whole call.
    LitterSweep m_litterSweep;
    // And their chunks mapped, and their threads started, once.
    PipelineBuffers m_pipelineBuffers;
    // And the key set up once.
    CallKeySetup m_keySetup;
    // And the folders flushed once for several files, whose lines wait.
    FolderFlushes m_folderFlushes;
    // The lines of the committed outputs whose folders wait for their flush.
    struct Waiting {
        std::string folder;
        std::string name;
        std::string text;
    };
    std::vector<Waiting> m_waiting;
};

}  // namespace

int main(int argc, char** argv) {
    cli::PrepareStandardStreams();
    std::vector<std::string> words = cli::CommandLineArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    Arguments args;
    if (const int status = parseArguments(static_cast<int>(words.size()), pointers.data(), args);
        status >= 0) {
        return status;
    }
    cli::InstallInterruptHandlers(g_interrupted);
    cli::ProtectKeyMemory();

    cli::KeyRead key = readKey(args);
    switch (key.status) {
        case cli::KeyReadStatus::Ok:
            break;
        case cli::KeyReadStatus::Mismatch:
            std::fprintf(stderr, "%s: the two keys differ; nothing was done\n", kProgram);
            return kExitFailed;
        case cli::KeyReadStatus::Interrupted:
            return kExitInterrupted;
        case cli::KeyReadStatus::Failed:
            printLine(std::string(kProgram) + ": " + key.error);
            return kExitFailed;
    }
    Jobs jobs(args, std::move(key.key), key.note);
    return jobs.run();
}
