// What the dialog does when the process ends while a job runs.
#pragma once

#include <atomic>

namespace taviencrypt {

// Set by the dialog for as long as a job runs.
extern std::atomic<bool> g_jobInProgress;

// The exit status when the process ends during a job because the window
// system went away: the toolkit's own status for a lost display.
inline constexpr int kExitLostDuringJob = 1;

// On SIGTERM, SIGHUP or SIGINT, and when the toolkit ends the process from
// inside its event processing (a lost display calls exit()), a running job's
// temporary output is removed before the process goes. A signal then still
// ends the process as it would have; exit() during a job ends it at once,
// without running destructors under the job's feet.
void InstallJobCleanup();

}  // namespace taviencrypt
