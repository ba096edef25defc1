#include "core/ok_handler.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "digest_vectors.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;

// The window system as the OK handler sees it, with canned fields.
class FakeDialog final : public OkHandlerPlatform {
  public:
    std::string key;
    std::string path;
    bool decrypt = false;
    const char* jobResult = "Data encrypted.";

    std::vector<std::pair<std::string, std::string>> boxes;  // (title, text)
    struct Job {
        std::string path;
        std::array<uint8_t, 32> digest;
        int encrypt;
    };
    std::vector<Job> jobs;

    std::string keyText() override { return key; }
    std::string inputPath() override { return path; }
    bool decryptChecked() override { return decrypt; }
    void messageBox(const std::string& text, const char* title) override {
        boxes.emplace_back(title, text);
    }
    JobOutcome transformFile(const std::string& p, std::unique_ptr<KeyDigest> digest,
                             int encrypt) override {
        jobs.push_back({p, digest->bytes, encrypt});
        JobOutcome outcome;
        outcome.text = jobResult;
        return outcome;
    }
};

TEST(OkHandler, ShowsOneBoxPerPressAndRunsTheJobOnlyWhenChecksPass) {
    testsupport::TempDir dir;
    const std::string existing = dir.file("in.txt");
    testsupport::writeText(existing, "data");
    const std::string missing = dir.file("gone.txt");

    struct Case {
        const char* name;
        std::string key;
        std::string path;
        std::string title;
        std::string text;
        bool jobRuns;
    };
    const Case cases[] = {
        {"both_empty", "", "", "Error", "Key is empty!", false},
        {"path_empty", "k", "", "Error", "Input is empty!", false},
        {"missing_file", "k", missing, "Error", missing + " was not found.", false},
        {"folder", "k", dir.path().string(), "Error",
         "Access to " + dir.path().string() + " was denied.", false},
        {"unsupported_key", "\xE2\x84\xA6", existing, "Error",
         "Key contains unsupported characters!", false},
        {"job_runs", "k", existing, "Info", "Data encrypted.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDialog dialog;
        dialog.key = c.key;
        dialog.path = c.path;
        RunOkHandler(dialog);
        ASSERT_EQ(dialog.boxes.size(), 1U);
        EXPECT_EQ(dialog.boxes[0].first, c.title);
        EXPECT_EQ(dialog.boxes[0].second, c.text);
        EXPECT_EQ(dialog.jobs.size(), c.jobRuns ? 1U : 0U);
    }
}

TEST(OkHandler, HandsTheJobTheDigestPathAndDirection) {
    testsupport::TempDir dir;
    const std::string existing = dir.file("in.txt");
    testsupport::writeText(existing, "data");

    FakeDialog dialog;
    dialog.key = " ";
    dialog.path = existing;
    dialog.decrypt = true;
    dialog.jobResult = "Unable to open Output file!";
    RunOkHandler(dialog);
    RunOkHandler(dialog);  // pressed again: the same job again
    ASSERT_EQ(dialog.jobs.size(), 2U);
    for (const auto& job : dialog.jobs) {
        EXPECT_EQ(job.path, existing);
        EXPECT_EQ(job.encrypt, 0) << "Decrypt checked";
        EXPECT_EQ(job.digest, testsupport::fromHex(testsupport::kDigestVectors[1].digestHex))
            << "a key of one blank is the single byte 0x20";
    }
    EXPECT_EQ(dialog.boxes.back(),
              (std::pair<std::string, std::string>{"Info", "Unable to open Output file!"}))
        << "a failed job still reports under Info";

    dialog.decrypt = false;
    RunOkHandler(dialog);
    EXPECT_EQ(dialog.jobs.back().encrypt, 1);
}

}  // namespace
