// The job's progress on the dialog's Qt progress bar.
#pragma once

#include "core/shared_progress.h"

class QProgressBar;

namespace taviencrypt {

class ProgressBarSink final : public SharedProgress {
  public:
    // From the user-interface thread: puts the latest state on the bar.
    void apply(QProgressBar& bar) const;

    static int scaledUpper(uint64_t upper) { return scaled(upper, upper); }
};

}  // namespace taviencrypt
