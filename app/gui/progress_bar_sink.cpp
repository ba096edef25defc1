#include "progress_bar_sink.h"

#include <QProgressBar>

#include <algorithm>

namespace taviencrypt {

namespace {

constexpr int kEmptyRangeUpper = 1;

}  // namespace

void ProgressBarSink::apply(QProgressBar& bar) const {
    const Shown state = shown();
    if (!state.ranged) {
        return;  // a job that failed before its range leaves the bar alone
    }
    // The toolkit draws a range of 0 to 0 as an animated busy bar; an empty
    // job's range must look like an empty, still bar.
    const int maximum = std::max(state.upper, kEmptyRangeUpper);
    if (bar.minimum() != 0 || bar.maximum() != maximum) {
        bar.setRange(0, maximum);
    }
    if (bar.value() != state.position) {
        bar.setValue(state.position);
    }
}

}  // namespace taviencrypt
