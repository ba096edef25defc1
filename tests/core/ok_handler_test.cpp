#include "core/ok_handler.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "digest_vectors.h"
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

// The window system as the OK handler sees it, with canned fields.
class FakeDialog final : public OkHandlerPlatform {
  public:
    std::string key;
    std::string path;
    bool decrypt = false;
    JobOutcome jobResult = Succeeded(kEncrypted, "/elsewhere/out.enc");

    struct Box {
        std::string title;
        std::string text;
        std::string detail;
    };
    std::vector<Box> boxes;
    std::optional<DialogField> focused;
    struct Job {
        std::string path;
        std::array<uint8_t, 32> digest;
        Direction direction;
    };
    std::vector<Job> jobs;

    SecretString keyText() override { return SecretString(std::string_view(key)); }
    std::string inputPath() override { return path; }
    bool decryptChecked() override { return decrypt; }
    void messageBox(const std::string& text, const std::string& detail,
                    const char* title) override {
        boxes.push_back({title, text, detail});
    }
    void focusField(DialogField field) override { focused = field; }
    JobOutcome transformFile(const std::string& p, std::unique_ptr<KeyDigest> digest,
                             Direction direction, InputFile) override {
        jobs.push_back({p, digest->bytes, direction});
        return jobResult;
    }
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
        dialog.path = c.path;
        RunOkHandler(dialog);
        ASSERT_EQ(dialog.boxes.size(), 1U);
        EXPECT_EQ(dialog.boxes[0].title, c.title);
        EXPECT_EQ(dialog.boxes[0].text, c.text);
        EXPECT_EQ(dialog.focused, c.focus);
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
    dialog.jobResult = Failed(kOutputOpenFailed, JobStage::Output, EACCES);
    RunOkHandler(dialog);
    RunOkHandler(dialog);  // pressed again: the same job again
    ASSERT_EQ(dialog.jobs.size(), 2U);
    for (const auto& job : dialog.jobs) {
        EXPECT_EQ(job.path, existing);
        EXPECT_EQ(job.direction, Direction::Decrypt) << "Decrypt checked";
        EXPECT_EQ(job.digest, testsupport::fromHex(testsupport::kDigestVectors[1].digestHex))
            << "a key of one blank is the single byte 0x20";
    }
    EXPECT_EQ(dialog.boxes.back().title, "Info") << "a failed job still reports under Info";
    EXPECT_EQ(dialog.boxes.back().text, "Unable to open Output file!");

    dialog.decrypt = false;
    RunOkHandler(dialog);
    EXPECT_EQ(dialog.jobs.back().direction, Direction::Encrypt);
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
        dialog.path = existing;
        dialog.jobResult = c.outcome;
        RunOkHandler(dialog);
        ASSERT_EQ(dialog.boxes.size(), 1U);
        EXPECT_EQ(dialog.boxes[0].title, "Info");
        EXPECT_EQ(dialog.boxes[0].text, c.text);
        EXPECT_EQ(dialog.boxes[0].detail, c.detail);
        EXPECT_FALSE(dialog.focused.has_value()) << "a job's box leaves the focus alone";
    }
}

}  // namespace
