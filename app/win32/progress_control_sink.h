// The job's progress on the dialog's progress control.
#pragma once

#include <windows.h>

#include "core/shared_progress.h"

namespace taviencrypt {

class ProgressControlSink final : public SharedProgress {
  public:
    // From the dialog's thread: sends the latest state to the control.
    void apply(HWND progress);

  private:
    // What the control last got, so that an unchanged state sends nothing.
    int m_shownUpper = -1;
    int m_shownPosition = -1;
};

}  // namespace taviencrypt
