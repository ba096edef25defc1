#include "cli/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace taviencrypt::cli {

namespace {

constexpr int kAssumedColumns = 80;

std::atomic<bool>* g_interrupted = nullptr;
std::atomic<bool> g_resized{true};

extern "C" void onInterrupt(int) {
    g_interrupted->store(true);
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
