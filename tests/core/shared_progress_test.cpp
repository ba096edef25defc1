// The job counts blocks in 64 bits; the dialogs' bars hold int positions.
// The scaled range must fit, keep its resolution and its halves.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/shared_progress.h"

namespace {

using taviencrypt::SharedProgress;

struct Range {
    const char* name;
    uint64_t upper;
};

class ProgressScaling : public ::testing::TestWithParam<Range> {};

TEST_P(ProgressScaling, FitsAndKeepsProportions) {
    const uint64_t upper = GetParam().upper;
    const int top = SharedProgress::scaled(upper, upper);
    EXPECT_GE(top, 0);
    EXPECT_LE(top, INT_MAX);
    // Small ranges stay as they are; large ones keep at least half the
    // bar's resolution.
    if (upper <= static_cast<uint64_t>(INT_MAX)) {
        EXPECT_EQ(static_cast<uint64_t>(top), upper);
    } else {
        EXPECT_GE(top, INT_MAX / 2);
    }
    EXPECT_EQ(SharedProgress::scaled(0, upper), 0);
    const int half = SharedProgress::scaled(upper / 2, upper);
    EXPECT_LE(std::abs(2 * static_cast<int64_t>(half) - top), 2) << half << " of " << top;
    // A position past the range (a file that grew) stays at the end.
    if (upper < UINT64_MAX) {
        EXPECT_EQ(SharedProgress::scaled(upper + 1, upper), top);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ProgressScaling,
    ::testing::Values(Range{"empty", 0}, Range{"one_block", 1}, Range{"int_max", INT_MAX},
                      Range{"just_past_int", uint64_t{INT_MAX} + 1},
                      Range{"past_uint32", uint64_t{1} << 33},
                      Range{"terabytes", uint64_t{5'000'000'000}}, Range{"largest", UINT64_MAX}),
    [](const ::testing::TestParamInfo<Range>& row) { return std::string(row.param.name); });

// What a dialog draws: nothing before the job sets a range (a job that failed
// before it leaves the bar alone), then the steps taken, scaled.
TEST(SharedProgress, ShowsTheJobsStepsOnceItHasARange) {
    SharedProgress progress;
    EXPECT_FALSE(progress.shown().ranged);
    progress.setRange(uint64_t{INT_MAX} * 4);
    progress.setStep(2);
    progress.stepIt();
    progress.stepIt();
    SharedProgress::Shown state = progress.shown();
    EXPECT_TRUE(state.ranged);
    EXPECT_EQ(state.upper, SharedProgress::scaled(uint64_t{INT_MAX} * 4, uint64_t{INT_MAX} * 4));
    EXPECT_EQ(state.position, 1);  // 4 of a range divided by 4
    progress.resetPosition();
    EXPECT_EQ(progress.shown().position, 0);
    progress.setRange(300);
    progress.setStep(1);
    progress.stepIt();
    state = progress.shown();
    EXPECT_EQ(state.upper, 300);
    EXPECT_EQ(state.position, 1);
}

}  // namespace
