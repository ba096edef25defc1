/*
 * Checks how one progress bar serves several jobs in a row, and how a rate is put into words.
 * SelectionProgress passes each job's calls on to the Bar, moved by the blocks of the files before
 * it, so begin comes first, then startFile ahead of each job, and finish at the end.
 */
#include "core/selection.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace taviencrypt;

// A bar that remembers where it stands.
class Bar final : public ProgressSink {
  public:
    uint64_t upper = 0;
    uint64_t position = 0;
    uint64_t step = 1;
    void setRange(uint64_t u) override {
        upper = u;
        position = 0;
    }
    void setStep(uint64_t s) override { step = s; }
    void stepIt() override { position += step; }
    void resetPosition() override { position = 0; }
};

TEST(SelectionProgress, EachJobLandsAfterTheFilesBeforeIt) {
    Bar bar;
    SelectionProgress progress(bar);
    progress.begin(10);  // files of 2, 0 and 8 blocks
    EXPECT_EQ(bar.upper, 10U);
    progress.startFile(0);
    progress.setRange(2);
    progress.setStep(1);
    progress.stepIt();
    progress.resetPosition();  // a job that failed part way
    EXPECT_EQ(bar.position, 1U);
    progress.startFile(2);  // the one between was refused: it takes none
    EXPECT_EQ(bar.position, 2U);
    // The file starts at 2, so a range of 9 ends at 11, past the 10 announced by begin.
    progress.setRange(9);  // the file grew: the bar widens, its place kept
    EXPECT_EQ(bar.upper, 11U);
    EXPECT_EQ(bar.position, 2U);
    for (int i = 0; i < 9; ++i) {
        progress.stepIt();
    }
    EXPECT_EQ(bar.position, 11U);
    progress.finish();
    EXPECT_EQ(bar.position, 0U);
    EXPECT_FALSE(progress.active());
}

TEST(RateText, TellsTheRateAndTheTimeLeft) {
    struct Case {
        uint64_t done;
        uint64_t total;
        double seconds;
        const char* text;
    };
    // 25 MB in 2 seconds is 12.5 MB/s, and the 75 MB left take 6 seconds. Units step by 1000.
    // Without bytes or time there is no text; without a total, no time left.
    const Case cases[] = {
        {0, 1000, 1.0, ""},
        {1000, 1000, 0.0, ""},
        {25'000'000, 100'000'000, 2.0, "12.5 MB/s, 0:06 left"},
        {500, 2000, 1.0, "0.5 kB/s, 0:03 left"},
        {1'000'000, 4'601'000'000, 1.0, "1.0 MB/s, 1:16:40 left"},
        {1'000'000, 0, 1.0, "1.0 MB/s"},
        {2'000'000, 2'000'000, 1.0, "2.0 MB/s, 0:00 left"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RateText(c.done, c.total, c.seconds), c.text)
            << c.done << " of " << c.total << " in " << c.seconds;
    }
}

}  // namespace
