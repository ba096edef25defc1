#include "cli/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "cli/posix/terminal_restore.h"
#include "core/pending_output.h"

namespace taviencrypt::cli {

namespace {

constexpr int kAssumedColumns = 80;

std::atomic<bool>* g_interrupted = nullptr;
std::atomic<bool> g_resized{true};

std::atomic<int> g_terminalFd{-1};
termios g_terminalMode{};

extern "C" void onInterrupt(int) {
    g_interrupted->store(true);
}

// Ctrl-\ ends the program at once, as it always does, but not before the
// terminal has its echo back and the running job's temporary is gone. No
// core: it could hold the key.
extern "C" void onQuit(int signalNumber) {
    RestoreTerminalMode();
    DiscardPendingOutputs();
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

extern "C" void onResize(int) {
    g_resized.store(true);
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareStandardStreams() {}

void InstallInterruptHandlers(std::atomic<bool>& interrupted) {
    g_interrupted = &interrupted;
    // A file size limit must show as a failed write, and a closed pipe as a
    // failed write of standard output, not end the process.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting key prompt must wake up
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
    struct sigaction quit {};
    quit.sa_handler = onQuit;
    sigemptyset(&quit.sa_mask);
    sigaction(SIGQUIT, &quit, nullptr);
}

void RememberTerminalMode(int fd, const termios& mode) {
    g_terminalMode = mode;
    g_terminalFd.store(fd);
}

void ForgetTerminalMode() {
    g_terminalFd.store(-1);
}

void RestoreTerminalMode() noexcept {
    const int fd = g_terminalFd.exchange(-1);
    if (fd >= 0) {
        tcsetattr(fd, TCSANOW, &g_terminalMode);
    }
}

void ProtectKeyMemory() {
    // No core dump and no same-user tracer may read the key from here on.
    prctl(PR_SET_DUMPABLE, 0);
}

bool IsTerminal(int fd) {
    return isatty(fd) != 0;
}

int TerminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return kAssumedColumns;
}

void WatchTerminalWidth() {
    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the job's reads and writes go on undisturbed
    sigaction(SIGWINCH, &action, nullptr);
}

bool TakeTerminalResize() {
    return g_resized.exchange(false);
}

void WriteToTerminal(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = write(fd, text.data(), text.size());
        if (put <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
}

}  // namespace taviencrypt::cli
