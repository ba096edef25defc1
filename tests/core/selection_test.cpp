#include "core/selection.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/job_checks.h"
#include "core/ok_handler.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;
using State = Selection::State;

// Runs a selection to its end with a job that gives each file the outcome
// named for it (success otherwise); stopAfter stops it as the user would
// once that file's job has ended.
struct SelectionRun {
    std::vector<std::string> order;  // the files whose jobs ran
    Selection selection;
};

SelectionRun runSelection(const std::vector<std::string>& paths, Direction direction,
                          const std::map<std::string, JobOutcome>& outcomes,
                          const std::optional<std::string>& stopAfter = std::nullopt) {
    SelectionRun run{{}, Selection(paths, direction)};
    while (const std::optional<std::size_t> index = run.selection.next()) {
        const std::string& path = run.selection.entry(*index).path;
        run.order.push_back(path);
        const auto found = outcomes.find(path);
        run.selection.recordOutcome(
            *index, found != outcomes.end() ? found->second : Succeeded(kEncrypted, path + ".enc"));
        if (stopAfter && path == *stopAfter) {
            run.selection.stop();
        }
    }
    return run;
}

TEST(Selection, RunsInOrderRefusesOutputsThatAreSelectedAndStopsWhereTold) {
    testsupport::TempDir dir;
    const auto at = [&](const char* name) { return dir.file(name); };
    const JobOutcome full = Failed(kOutputWriteFailed, JobStage::Write, 0, "disk full");
    const JobOutcome interrupted = Failed(kJobInterrupted, JobStage::Interrupted, 0);
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        Direction direction;
        std::map<std::string, JobOutcome> outcomes;
        std::optional<std::string> stopAfter;
        std::vector<std::string> ran;
        std::vector<State> states;
        std::size_t succeeded;
        bool stopped;
    };
    const Case cases[] = {
        {"all run, in order",
         {at("b"), at("a"), at("c")},
         Direction::Encrypt,
         {},
         {},
         {at("b"), at("a"), at("c")},
         {State::Ended, State::Ended, State::Ended},
         3,
         false},
        {"an output that is another selected file",
         {at("a"), at("b"), at("a.enc")},
         Direction::Encrypt,
         {},
         {},
         {at("b"), at("a.enc")},
         {State::Refused, State::Ended, State::Ended},
         2,
         false},
        {"decrypting onto a selected file",
         {at("x.dec"), at("x")},
         Direction::Decrypt,
         {},
         {},
         {at("x.dec")},
         {State::Ended, State::Refused},
         1,
         false},
        {"the output of the other direction is no clash",
         {at("a"), at("a.dec")},
         Direction::Encrypt,
         {},
         {},
         {at("a"), at("a.dec")},
         {State::Ended, State::Ended},
         2,
         false},
        {"the same file twice, spelled two ways",
         {at("a"), dir.path().string() + "/./a", at("b")},
         Direction::Encrypt,
         {},
         {},
         {at("a"), at("b")},
         {State::Ended, State::Refused, State::Ended},
         2,
         false},
        {"a failure does not stop the others",
         {at("a"), at("b")},
         Direction::Encrypt,
         {{at("a"), full}},
         {},
         {at("a"), at("b")},
         {State::Ended, State::Ended},
         1,
         false},
        {"an interrupted job stops the rest",
         {at("a"), at("b"), at("c")},
         Direction::Encrypt,
         {{at("b"), interrupted}},
         {},
         {at("a"), at("b")},
         {State::Ended, State::Ended, State::NotRun},
         1,
         true},
        {"the user stops after a success",
         {at("a"), at("b"), at("c")},
         Direction::Encrypt,
         {},
         at("a"),
         {at("a")},
         {State::Ended, State::NotRun, State::NotRun},
         1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SelectionRun run = runSelection(c.paths, c.direction, c.outcomes, c.stopAfter);
        EXPECT_EQ(run.order, c.ran);
        ASSERT_EQ(run.selection.size(), c.states.size());
        for (std::size_t i = 0; i < c.states.size(); ++i) {
            EXPECT_EQ(run.selection.entry(i).state, c.states[i]) << "file " << i;
        }
        EXPECT_EQ(run.selection.succeeded(), c.succeeded);
        EXPECT_EQ(run.selection.stopped(), c.stopped);
    }
}

TEST(Selection, SummaryCountsSuccessesAndListsEveryOtherFileWithItsCause) {
    const JobOutcome full = Failed(kOutputWriteFailed, JobStage::Write, 0, "disk full");
    const JobOutcome interrupted = Failed(kJobInterrupted, JobStage::Interrupted, 0);
    {
        SelectionRun run = runSelection({"/d/a", "/d/b", "/d/a.enc", "/d/c"}, Direction::Encrypt,
                                        {{"/d/b", full}});
        const Selection::Summary summary = run.selection.summary();
        EXPECT_EQ(summary.text, "2 of 4 files succeeded.");
        EXPECT_EQ(summary.detail,
                  "/d/a: Not run. (its output is also selected)\n"
                  "/d/b: Unable to write Output file! (disk full)");
    }
    {
        SelectionRun run =
            runSelection({"/d/a", "/d/b", "/d/c"}, Direction::Encrypt, {{"/d/b", interrupted}});
        const Selection::Summary summary = run.selection.summary();
        EXPECT_EQ(summary.text, "Job interrupted.");
        EXPECT_EQ(summary.detail,
                  "1 of 3 files succeeded.\n"
                  "/d/b: Job interrupted.\n"
                  "/d/c: Not run.");
    }
    {
        Selection selection({"/d/a", "/d/b"}, Direction::Encrypt);
        selection.recordCheckFailure(0, "/d/a was not found.");
        selection.recordOutcome(1, Succeeded(kEncrypted, "/d/b.enc"));
        EXPECT_EQ(selection.summary().text, "1 of 2 files succeeded.");
        EXPECT_EQ(selection.summary().detail, "/d/a was not found.");
    }
}

// The window system as the handler sees it, with several files chosen.
class SelectionDialog final : public OkHandlerPlatform {
  public:
    std::string key = "key";
    std::vector<std::string> paths;
    std::optional<std::string> stopDuring;  // the user stops during this file's job
    std::vector<std::string> jobs;
    struct Box {
        std::string title;
        std::string text;
        std::string detail;
    };
    std::vector<Box> boxes;
    std::optional<DialogField> focused;
    bool stop = false;

    SecretString keyText() override { return SecretString(std::string_view(key)); }
    std::string inputPath() override { return paths.empty() ? std::string() : paths.front(); }
    std::vector<std::string> inputPaths() override { return paths; }
    bool decryptChecked() override { return false; }
    void messageBox(const std::string& text, const std::string& detail,
                    const char* title) override {
        boxes.push_back({title, text, detail});
    }
    void focusField(DialogField field) override { focused = field; }
    bool stopRequested() override { return stop; }
    JobOutcome transformFile(const std::string& path, std::unique_ptr<KeyDigest> digest, Direction,
                             InputFile input) override {
        jobs.push_back(path);
        EXPECT_TRUE(digest != nullptr);
        EXPECT_TRUE(input.isOpen()) << "each job gets its file checked and open";
        if (stopDuring && path == *stopDuring) {
            stop = true;
            return Failed(kJobInterrupted, JobStage::Interrupted, 0);
        }
        return Succeeded(kEncrypted, path + ".enc");
    }
};

TEST(SelectionHandler, ChecksTheKeyOnceThenEachFileAndEndsWithOneBox) {
    testsupport::TempDir dir;
    const std::string a = dir.file("a");
    const std::string b = dir.file("b");
    const std::string missing = dir.file("missing");
    testsupport::writeText(a, "data");
    testsupport::writeText(b, "more data");
    {
        SelectionDialog dialog;
        dialog.paths = {a, missing, b, a + ".enc"};
        testsupport::writeText(a + ".enc", "old");
        RunOkHandler(dialog);
        EXPECT_EQ(dialog.jobs, (std::vector<std::string>{b, a + ".enc"}));
        ASSERT_EQ(dialog.boxes.size(), 1U);
        EXPECT_EQ(dialog.boxes[0].title, kInfoTitle);
        EXPECT_EQ(dialog.boxes[0].text, "2 of 4 files succeeded.");
        EXPECT_EQ(dialog.boxes[0].detail,
                  a + ": Not run. (its output is also selected)\n" + missing + " was not found.");
    }
    {
        SelectionDialog dialog;
        dialog.paths = {a, b};
        dialog.key.clear();
        RunOkHandler(dialog);
        EXPECT_TRUE(dialog.jobs.empty());
        ASSERT_EQ(dialog.boxes.size(), 1U);
        EXPECT_EQ(dialog.boxes[0].title, kErrorTitle);
        EXPECT_EQ(dialog.boxes[0].text, kKeyEmpty);
        EXPECT_EQ(dialog.focused, DialogField::Key);
    }
    {
        SelectionDialog dialog;
        dialog.paths = {a, b};
        dialog.stopDuring = a;
        RunOkHandler(dialog);
        EXPECT_EQ(dialog.jobs, std::vector<std::string>{a});
        ASSERT_EQ(dialog.boxes.size(), 1U);
        EXPECT_EQ(dialog.boxes[0].text, kJobInterrupted);
        EXPECT_EQ(dialog.boxes[0].detail,
                  "0 of 2 files succeeded.\n" + a + ": Job interrupted.\n" + b + ": Not run.");
    }
}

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
    progress.begin({256, 0, 1000});  // 2, 0 and 8 blocks
    EXPECT_EQ(bar.upper, 10U);
    progress.startFile(0);
    progress.setRange(2);
    progress.setStep(1);
    progress.stepIt();
    progress.resetPosition();  // a job that failed part way
    EXPECT_EQ(bar.position, 1U);
    progress.startFile(2);  // the one between was refused
    EXPECT_EQ(bar.position, 2U);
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
