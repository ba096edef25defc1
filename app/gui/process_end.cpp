#include "process_end.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "core/pending_output.h"

namespace taviencrypt {

std::atomic<bool> g_jobInProgress{false};

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

extern "C" void discardAndEnd(int signalNumber) {
    DiscardPendingOutputs();
    // SIGQUIT ends with its own status, but leaves no core: it could hold the key.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signalNumber, &byDefault, nullptr);
    // Delivered when this handler returns, with the default action.
    raise(signalNumber);
}

extern "C" void discardAtExit() {
    if (g_jobInProgress.load()) {
        DiscardPendingOutputs();
        _exit(kExitLostDuringJob);
    }
}

}  // namespace

void InstallJobCleanup() {
    struct sigaction action = {};
    action.sa_handler = discardAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kEndingSignals) {
        sigaddset(&action.sa_mask, signalNumber);
    }
    for (int signalNumber : kEndingSignals) {
        struct sigaction previous = {};
        sigaction(signalNumber, nullptr, &previous);
        // A signal the parent set to be ignored (nohup) stays ignored.
        if (previous.sa_handler != SIG_IGN) {
            sigaction(signalNumber, &action, nullptr);
        }
    }
    std::atexit(discardAtExit);
}

}  // namespace taviencrypt
