#include "progress_control_sink.h"

#include <commctrl.h>

namespace taviencrypt {

void ProgressControlSink::apply(HWND progress) {
    const Shown state = shown();
    if (!state.ranged) {
        return;  // a job that failed before its range leaves the bar alone
    }
    if (state.upper != m_shownUpper) {
        SendMessageW(progress, PBM_SETRANGE32, 0, state.upper);
        m_shownUpper = state.upper;
        m_shownPosition = -1;
    }
    if (state.position != m_shownPosition) {
        SendMessageW(progress, PBM_SETPOS, static_cast<WPARAM>(state.position), 0);
        m_shownPosition = state.position;
    }
}

}  // namespace taviencrypt
