// taviencrypt-cli: encrypts or decrypts files from a command line.

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/key_input.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/terminal_progress.h"
#include "core/call.h"
#include "core/open_file_limit.h"
#include "core/processors.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using namespace taviencrypt;
using namespace taviencrypt::cli;

std::atomic<bool> g_interrupted{false};

#ifndef _WIN32
// Crypto++'s initializers allocate before main; without the memory they
// throw, often with no room left for the exception itself, and the process
// would abort without a word. Set before them (the lowest priority runs
// first) and taken back at main, this says so and fails instead.
[[noreturn]] void outOfMemoryBeforeMain() {
    static constexpr char kLine[] = "taviencrypt-cli: not enough memory\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
    _exit(kExitFailed);
}

std::terminate_handler g_terminateAfterStart = nullptr;

__attribute__((constructor(101))) void guardStartOfProcess() {
    g_terminateAfterStart = std::set_terminate(outOfMemoryBeforeMain);
}
#endif

// The key text, from wherever the arguments say.
KeyRead readKey(const Arguments& args) {
    if (args.keyFile) {
        return ReadKeyFile(*args.keyFile, args.encrypt, g_interrupted);
    }
    if (args.keyFd) {
        return ReadKeyDescriptor(*args.keyFd, args.encrypt, g_interrupted);
    }
    return PromptForKey(args.encrypt, g_interrupted);
}

// The terminal's side of a call: a line per file, the bar, and the question
// before an existing output is replaced.
class TerminalFrontEnd final : public CallFrontEnd {
  public:
    TerminalFrontEnd(const Arguments& args, std::string keyNote)
        : m_args(args), m_keyNote(std::move(keyNote)), m_drawBar(IsTerminal(kStandardError)) {}

    bool drawsBar() const { return m_drawBar; }
    void endBar() { m_bar.reset(); }

    Replace mayReplace(const std::string& outputPath) override {
        if (!IsTerminal(kStandardInput) || !IsTerminal(kStandardError)) {
            return Replace::No;
        }
        clearBar();
        const Answer answer =
            AskYesNo(Printable(outputPath) + " exists. Replace it? [y/N] ", g_interrupted);
        if (answer == Answer::Interrupted) {
            std::fputs("\n", stderr);
            return Replace::Stop;
        }
        return answer == Answer::Yes ? Replace::Yes : Replace::No;
    }

    void report(const FileReport& report) override {
        if (report.kind == FileReport::Kind::NotRun) {
            return;  // the call was stopped: its line has been told
        }
        if (report.kind == FileReport::Kind::KeyRejected) {
            std::string text = report.line;
            if (report.verdict == CheckVerdict::KeyUnsupported && !m_keyNote.empty()) {
                text += " (" + m_keyNote + ")";
            }
            clearBar();
            PrintLine(std::string(kProgram) + ": " + text);
            return;
        }
        if (report.failed() || !m_args.quiet) {
            clearBar();
            PrintLine(report.line);
        }
    }

    bool stopRequested() override { return g_interrupted.load(); }

    void planned(std::size_t jobs, uint64_t blocks) override {
        if (m_drawBar) {
            WatchTerminalWidth();
            m_bar = std::make_unique<TerminalProgress>(kStandardError, jobs, blocks);
        }
    }

    ProgressSink& jobStarting(const std::string& name, std::size_t index,
                              std::optional<uint64_t> blocks, uint64_t blocksBefore) override {
        if (!m_bar) {
            return CallFrontEnd::jobStarting(name, index, blocks, blocksBefore);
        }
        m_bar->beginFile(name, index, blocks);
        return *m_bar;
    }

    void jobsLimited(std::size_t jobs, std::size_t descriptors) override {
        clearBar();
        PrintLine(std::string(kProgram) + ": running " + std::to_string(jobs) +
                  (jobs == 1 ? " job" : " jobs") + " at a time: " + std::to_string(descriptors) +
                  " descriptors");
    }

  private:
    void clearBar() {
        if (m_bar) {
            m_bar->clear();
        }
    }

    const Arguments& m_args;
    std::string m_keyNote;
    bool m_drawBar;
    std::unique_ptr<TerminalProgress> m_bar;
};

int runCall(const Arguments& args, KeyRead key) {
    CallRequest request;
    request.paths = args.files;
    request.namesStreams = true;
    request.rule.direction = DirectionOf(args.encrypt);
    request.rule.stripSuffix = args.stripSuffix;
    request.recursive = args.recursive;
    request.output = args.output;
    request.inputStream = kStandardInput;
    request.outputStream = kStandardOutput;
    request.force = args.force;
    request.notReplacedText = "not replaced: the file exists (-f replaces it)";
    request.codePage = args.codePage.c_str();
    request.wholeErrorTexts = true;
    request.ignoreLocks = args.ignoreLocks;
    request.heldLockText =
        "another program holds it locked; --ignore-locks goes on without the lock";
    request.job.interrupt = &g_interrupted;
    request.jobs = args.jobs.value_or(DefaultJobCount());

    TerminalFrontEnd terminal(args, key.note);
    request.sizesForProgress = terminal.drawsBar();
    Call call(std::move(request), std::move(key.key), terminal);
    const CallSummary summary = call.run();
    terminal.endBar();
    if (summary.planTooLarge) {
        PrintLine(std::string(kProgram) + ": not enough memory to list the files");
        return kExitFailed;
    }
    if (summary.interrupted) {
        return kExitInterrupted;
    }
    if (g_interrupted.load()) {
        // A signal after the last job ended only keeps further jobs from starting.
        return !summary.failed && summary.finished ? kExitOk : kExitInterrupted;
    }
    return summary.failed ? kExitFailed : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    std::set_terminate(g_terminateAfterStart);
#endif
    PrepareStandardStreams();
    // A walk holds a descriptor for each level of a tree.
    RaiseOpenFileLimit();
    Arguments args;
    if (const std::optional<int> status = ParseArguments(CommandLineArguments(argc, argv), args)) {
        return *status;
    }
    InstallInterruptHandlers(g_interrupted);
    ProtectKeyMemory();

    KeyRead key = readKey(args);
    switch (key.status) {
        case KeyReadStatus::Ok:
            break;
        case KeyReadStatus::Mismatch:
            std::fprintf(stderr, "%s: the two keys differ; nothing was done\n", kProgram);
            return kExitFailed;
        case KeyReadStatus::Interrupted:
            return kExitInterrupted;
        case KeyReadStatus::Failed:
            PrintLine(std::string(kProgram) + ": " + key.error);
            return kExitFailed;
    }
    return runCall(args, std::move(key));
}
