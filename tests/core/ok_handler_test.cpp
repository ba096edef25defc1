#include "core/ok_handler.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/job_checks.h"
#include "digest_vectors.h"
#include "job_fixtures.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;

// A system error and the words the system has for it.
#ifdef _WIN32
constexpr int kSystemError = ERROR_DISK_FULL;
// Windows' words, or Wine's, which has its own.
const std::string kSystemErrorText =
    GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr
        ? "Disk full"
        : "There is not enough space on the disk";
#else
constexpr int kSystemError = EFBIG;
const std::string kSystemErrorText = "File too large";
#endif

// The window system as the OK handler sees it, with canned fields. Its jobs
// give jobResult where set, and otherwise run for real.
class FakeDialog final : public OkHandlerPlatform {
  public:
    std::string key;
    std::vector<std::string> paths{std::string()};
    bool decrypt = false;
    std::optional<JobOutcome> jobResult = Succeeded(kEncrypted, "/elsewhere/out.enc");
    // The user stops during this file's job.
    std::optional<std::size_t> stopDuring;

    struct Box {
        std::string title;
        std::string text;
        std::string detail;
    };
    std::vector<Box> boxes;
    std::optional<DialogField> focused;
    std::size_t jobs = 0;
    bool stop = false;

    SecretString keyText() override { return SecretString(std::string_view(key)); }
    std::string inputPath() override { return paths.front(); }
    std::vector<std::string> inputPaths() override { return paths; }
    bool decryptChecked() override { return decrypt; }
    void messageBox(const std::string& text, const std::string& detail,
                    const char* title) override {
        boxes.push_back({title, text, detail});
    }
    void focusField(DialogField field) override { focused = field; }
    bool askYesNo(const std::string& text, const char*, DefaultAnswer byDefault) override {
        questions.push_back(text);
        return byDefault == DefaultAnswer::Yes;
    }
    std::vector<std::string> questions;
    bool stopRequested() override { return stop; }
    ProgressSink& progressBar() override { return m_bar; }
    JobOutcome runJob(const std::function<JobOutcome()>& job) override {
        if (stopDuring && jobs == *stopDuring) {
            stop = true;
            ++jobs;
            return Failed(kJobInterrupted, JobStage::Interrupted, 0);
        }
        ++jobs;
        return jobResult ? *jobResult : job();
    }

  private:
    NullProgress m_bar;
};

TEST(OkHandler, ShowsOneBoxPerPressAndSendsTheFocusToTheFieldToFix) {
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
        std::optional<DialogField> focus;
        bool jobRuns;
    };
    const std::string tooLong(64 * 1024 + 1, 'k');
    const Case cases[] = {
        {"both_empty", "", "", "Error", "Key is empty!", DialogField::Key, false},
        {"path_empty", "k", "", "Error", "Input is empty!", DialogField::Input, false},
        {"missing_file", "k", missing, "Error", missing + " was not found.", DialogField::Input,
         false},
        {"folder", "k", dir.path().string(), "Error",
         "Access to " + dir.path().string() + " was denied.", DialogField::Input, false},
        {"unsupported_key", "\xE2\x84\xA6", existing, "Error",
         "Key contains unsupported characters!", DialogField::Key, false},
        {"key_beyond_64_kib", tooLong, existing, "Error", "Key is longer than 65536 bytes!",
         DialogField::Key, false},
        {"job_runs", "k", existing, "Info", "Data encrypted.", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDialog dialog;
        dialog.key = c.key;
        dialog.paths = {c.path};
        RunOkHandler(dialog);
        ASSERT_EQ(dialog.boxes.size(), 1U);
        EXPECT_EQ(dialog.boxes[0].title, c.title);
        EXPECT_EQ(dialog.boxes[0].text, c.text);
        EXPECT_EQ(dialog.focused, c.focus);
        EXPECT_EQ(dialog.jobs, c.jobRuns ? 1U : 0U);
    }
}

TEST(OkHandler, RunsTheJobOnThePathWithTheDigestAndDirection) {
    testsupport::TempDir dir;
    const std::string existing = dir.file("in.txt");
    const std::vector<uint8_t> plain = testsupport::patternBytes(300);
    testsupport::writeFile(existing, plain);
    const auto blank = testsupport::fromHex(testsupport::kDigestVectors[1].digestHex);

    FakeDialog dialog;
    dialog.key = " ";  // a key of one blank is the single byte 0x20
    dialog.paths = {existing};
    dialog.decrypt = true;
    dialog.jobResult.reset();
    for (int press = 0; press < 2; ++press) {  // pressed again: the same job again
        RunOkHandler(dialog);
        ASSERT_EQ(dialog.boxes.size(), press + 1U);
        EXPECT_EQ(dialog.boxes.back().title, "Info");
        EXPECT_EQ(dialog.boxes.back().text, "Date decrypted.");
        EXPECT_EQ(dialog.boxes.back().detail, existing + ".dec");
        EXPECT_EQ(testsupport::readFile(existing + ".dec"),
                  testsupport::transformedWith(plain, blank, false));
    }
    dialog.decrypt = false;
    RunOkHandler(dialog);
    EXPECT_EQ(testsupport::readFile(existing + ".enc"),
              testsupport::transformedWith(plain, blank, true));

    dialog.jobResult = Failed(kOutputOpenFailed, JobStage::Output, EACCES);
    RunOkHandler(dialog);
    EXPECT_EQ(dialog.boxes.back().title, "Info") << "a failed job still reports under Info";
    EXPECT_EQ(dialog.boxes.back().text, "Unable to open Output file!");
}

TEST(OkHandler, BoxShowsWhereTheOutputWentOrWhyTheJobFailed) {
    testsupport::TempDir dir;
    const std::string existing = dir.file("in.txt");
    testsupport::writeText(existing, "data");
    struct Case {
        const char* name;
        JobOutcome outcome;
        std::string text;
        std::string detail;
    };
    const Case cases[] = {
        {"success_names_the_output", Succeeded(kDecrypted, "/some/where/in.txt.dec"),
         "Date decrypted.", "/some/where/in.txt.dec"},
        {"failure_names_the_system_error",
         Failed(kOutputWriteFailed, JobStage::Write, kSystemError), "Unable to write Output file!",
         kSystemErrorText},
        {"failure_with_a_reason", Failed(kInputReadFailed, JobStage::Read, 0, "the input changed"),
         "Unable to read Input file!", "the input changed"},
        {"failure_without_a_cause", Failed(kCipherInitFailed, JobStage::Cipher, 0),
         "Unable to initialize cipher!", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDialog dialog;
        dialog.key = "k";
        dialog.paths = {existing};
        dialog.jobResult = c.outcome;
        RunOkHandler(dialog);
        ASSERT_EQ(dialog.boxes.size(), 1U);
        EXPECT_EQ(dialog.boxes[0].title, "Info");
        EXPECT_EQ(dialog.boxes[0].text, c.text);
        EXPECT_EQ(dialog.boxes[0].detail, c.detail);
        EXPECT_FALSE(dialog.focused.has_value()) << "a job's box leaves the focus alone";
    }
}

TEST(OkHandler, SeveralFilesAreOneCallWithOneBoxAtTheEnd) {
    testsupport::TempDir dir;
    const std::string a = dir.file("a");
    const std::string b = dir.file("b");
    const std::string missing = dir.file("missing");
    testsupport::writeText(a, "data");
    testsupport::writeText(b, "more data");
    testsupport::writeText(a + ".enc", "old");
    struct Case {
        const char* name;
        std::string key;
        std::vector<std::string> paths;
        std::optional<std::size_t> stopDuring;
        std::size_t jobs;
        std::string title;
        std::string text;
        std::string detail;
        std::optional<DialogField> focus;
    };
    const Case cases[] = {
        {"each file checked, an overlap refused",
         "k",
         {a, missing, b, a + ".enc", b},
         std::nullopt,
         2,
         "Info",
         "2 of 5 files succeeded.",
         a + ": Not run. (its output is also selected)\n" + missing + " was not found.\n" + b +
             ": Not run. (it is selected twice)",
         std::nullopt},
        {"a key refused once, before any job",
         "",
         {a, b},
         std::nullopt,
         0,
         "Error",
         kKeyEmpty,
         "",
         DialogField::Key},
        {"stopped during the first job",
         "k",
         {a, b},
         0,
         1,
         "Info",
         kJobInterrupted,
         "0 of 2 files succeeded.\n" + a + ": Job interrupted.\n" + b + ": Not run.",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDialog dialog;
        dialog.key = c.key;
        dialog.paths = c.paths;
        dialog.stopDuring = c.stopDuring;
        RunOkHandler(dialog);
        EXPECT_EQ(dialog.jobs, c.jobs);
        ASSERT_EQ(dialog.boxes.size(), 1U);
        EXPECT_EQ(dialog.boxes[0].title, c.title);
        EXPECT_EQ(dialog.boxes[0].text, c.text);
        EXPECT_EQ(dialog.boxes[0].detail, c.detail);
        EXPECT_EQ(dialog.focused, c.focus);
    }
}

}  // namespace
