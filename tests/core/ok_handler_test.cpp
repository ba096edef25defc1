#include "core/ok_handler.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/call.h"
#include "core/folder_survey.h"
#include "core/job_checks.h"
#include "core/output_policy.h"
#include "core/selection.h"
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
    // The paths came from outside: folders are walked, .enc names guarded.
    bool fromOutside = false;
    // Answers to the questions in turn; the question's default once they
    // run out.
    std::deque<bool> answers;
    std::size_t keyConfirmations = 0;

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
        defaults.push_back(byDefault);
        if (answers.empty()) {
            return byDefault == DefaultAnswer::Yes;
        }
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    std::vector<DefaultAnswer> defaults;
    bool walksFolders() override { return fromOutside; }
    bool guardsDecryptNames() override { return fromOutside; }
    bool keyConfirmed(const SecretString&) override {
        ++keyConfirmations;
        return true;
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

// A box names the first lines of a long selection's failures and counts
// the rest, so that it stays on the screen.
TEST(OkHandler, ABoxNamesTheFirstFailuresAndCountsTheRest) {
    testsupport::TempDir dir;
    for (const std::size_t missing : {kMostNamedLines, kMostNamedLines + 3}) {
        SCOPED_TRACE(missing);
        FakeDialog dialog;
        dialog.key = "k";
        dialog.paths.clear();
        std::string named;
        for (std::size_t i = 0; i < missing; ++i) {
            dialog.paths.push_back(dir.file("missing" + std::to_string(i)));
            if (i < kMostNamedLines) {
                named += (named.empty() ? "" : "\n") + dialog.paths.back() + " was not found.";
            }
        }
        if (missing > kMostNamedLines) {
            named += "\nand 3 more";
        }
        RunOkHandler(dialog);
        ASSERT_EQ(dialog.boxes.size(), 1U);
        EXPECT_EQ(dialog.boxes[0].text, Call::CountText(0, missing));
        EXPECT_EQ(dialog.boxes[0].detail, named);
    }
}

// A path under root as the walk spells it, from one with '/'.
std::string native(const std::string& root, const std::string& relative) {
#ifdef _WIN32
    constexpr char kSeparator = '\\';
#else
    constexpr char kSeparator = '/';
#endif
    std::string path = root;
    for (const char c : "/" + relative) {
        path += c == '/' ? kSeparator : c;
    }
    return path;
}

// Every file and folder under root, by its path from there with '/'.
std::set<std::string> treeOf(const std::filesystem::path& root) {
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        entries.insert(std::filesystem::relative(entry.path(), root).generic_string());
    }
    return entries;
}

// Folders that arrive from outside are walked as the command line's -r
// walks them, with what they hold counted in the box; outputs that only a
// walk reaches and that exist are replaced only after one question, No the
// default; a walk with nothing in it runs nothing and says so.
TEST(OkHandler, FoldersFromOutsideAreWalked) {
    const std::vector<uint8_t> top = testsupport::patternBytes(300, 1);
    const std::vector<uint8_t> deep = testsupport::patternBytes(129, 2);
    const std::vector<uint8_t> named = testsupport::patternBytes(5, 3);
    const std::vector<uint8_t> oldOutput = testsupport::patternBytes(7, 4);
    const auto digest = testsupport::fromHex(testsupport::kDigestVectors[0].digestHex);
    // Each output the walk may write, and what it must hold by the model.
    const std::map<std::string, std::vector<uint8_t>> model = {
        {"d/top.txt.enc", testsupport::transformedWith(top, digest, true)},
        {"d/sub/deep.bin.enc", testsupport::transformedWith(deep, digest, true)},
        {"named.txt.enc", testsupport::transformedWith(named, digest, true)},
        {"d/sub/deep.bin.enc.dec", testsupport::transformedWith(oldOutput, digest, false)},
    };
    struct Case {
        const char* name;
        std::vector<std::string> selected;  // under the temporary folder
        bool decrypt;
        bool existingOutput;  // d/sub/deep.bin.enc is there before OK
        std::deque<bool> answers;
        std::vector<std::string> questions;
        std::string text;
        // The box's lines; "@/" starts a path under the temporary folder.
        std::vector<std::string> detail;
        std::size_t keyConfirmations;
        std::set<std::string> written;
    };
    const std::string oneExists = ReplaceOutputsQuestion(1);
    const std::string counts = "2 done, 0 failed, 0 not run, 2 skipped";
    const std::string besideEnc = "Outputs: each beside its input, as NAME.enc";
    const Case cases[] = {
        {"a tree walked",
         {"d"},
         false,
         false,
         {},
         {},
         "2 of 2 files succeeded.",
         {counts, besideEnc},
         1,
         {"d/top.txt.enc", "d/sub/deep.bin.enc"}},
        {"a file and a folder",
         {"named.txt", "d"},
         false,
         false,
         {},
         {},
         "3 of 3 files succeeded.",
         {"3 done, 0 failed, 0 not run, 2 skipped", besideEnc},
         1,
         {"named.txt.enc", "d/top.txt.enc", "d/sub/deep.bin.enc"}},
        {"an existing output kept, the default",
         {"d"},
         false,
         true,
         {},
         {oneExists},
         "1 of 2 files succeeded.",
         {"1 done, 0 failed, 1 not run, 2 skipped", besideEnc,
          "@/d/sub/deep.bin: Not run. (output exists)"},
         1,
         {"d/top.txt.enc"}},
        {"an existing output replaced after Yes",
         {"d"},
         false,
         true,
         {true},
         {oneExists},
         "2 of 2 files succeeded.",
         {counts, besideEnc},
         1,
         {"d/top.txt.enc", "d/sub/deep.bin.enc"}},
        {"a named file's output replaced without a question",
         {"d/sub/deep.bin"},
         false,
         true,
         {},
         {},
         kEncrypted,
         {"@/d/sub/deep.bin.enc"},
         0,
         {"d/sub/deep.bin.enc"}},
        {"decrypting a folder beside a plain name: only the name is asked about",
         {"named.txt", "d"},
         true,
         true,
         {},
         {SomeNotEncryptedQuestion(1, 1)},
         "1 of 2 files succeeded.",
         {"1 done, 0 failed, 1 not run, 2 skipped", "Outputs: each beside its input, as NAME.dec",
          "@/named.txt: Not run. (not an encrypted file's name)"},
         0,
         {"d/sub/deep.bin.enc.dec"}},
        {"a folder with nothing to do",
         {"empty"},
         false,
         false,
         {},
         {},
         kNothingToEncrypt,
         {"1 folder, 0 files, 0 bytes"},
         0,
         {}},
        {"nothing to decrypt",
         {"d"},
         true,
         false,
         {},
         {},
         kNothingToDecrypt,
         {"2 folders, 0 files, 0 bytes"},
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string root = dir.path().string();
        std::filesystem::create_directories(dir.path() / "d" / "sub");
        std::filesystem::create_directories(dir.path() / "empty");
        testsupport::writeFile(native(root, "d/top.txt"), top);
        testsupport::writeFile(native(root, "d/sub/deep.bin"), deep);
        testsupport::writeFile(native(root, "named.txt"), named);
        // Left alone by the walk: a killed job's temporary, and a link.
        testsupport::writeText(native(root, "d/" + TemporaryName("top.txt.enc")), "litter");
        std::error_code linkError;
        std::filesystem::create_symlink("top.txt", dir.path() / "d" / "link", linkError);
        if (linkError) {
            // Windows lets only some accounts make links: a second temporary
            // stands in for it in the count.
            testsupport::writeText(native(root, "d/" + TemporaryName("x")), "litter");
        }
        const std::string existing = native(root, "d/sub/deep.bin.enc");
        if (c.existingOutput) {
            testsupport::writeFile(existing, oldOutput);
        }
        const std::set<std::string> before = treeOf(dir.path());

        FakeDialog dialog;
        dialog.key = "abc";
        dialog.jobResult.reset();
        dialog.decrypt = c.decrypt;
        dialog.fromOutside = true;
        dialog.answers = c.answers;
        dialog.paths.clear();
        for (const std::string& name : c.selected) {
            dialog.paths.push_back(native(root, name));
        }
        RunOkHandler(dialog);

        EXPECT_EQ(dialog.questions, c.questions);
        for (std::size_t i = 0; i < dialog.questions.size(); ++i) {
            if (dialog.questions[i] == oneExists) {
                EXPECT_EQ(dialog.defaults[i], DefaultAnswer::No);
            }
        }
        EXPECT_EQ(dialog.keyConfirmations, c.keyConfirmations);
        ASSERT_EQ(dialog.boxes.size(), 1U);
        EXPECT_EQ(dialog.boxes[0].title, "Info");
        EXPECT_EQ(dialog.boxes[0].text, c.text);
        std::string detail;
        for (const std::string& line : c.detail) {
            std::string told = line;
            if (line.rfind("@/", 0) == 0) {
                const std::size_t colon = std::min(line.find(':'), line.size());
                told = native(root, line.substr(2, colon - 2)) + line.substr(colon);
            }
            detail += (detail.empty() ? "" : "\n") + told;
        }
        EXPECT_EQ(dialog.boxes[0].detail, detail);

        std::set<std::string> expected = before;
        for (const std::string& output : c.written) {
            expected.insert(output);
            EXPECT_EQ(testsupport::readFile(native(root, output)), model.at(output)) << output;
        }
        EXPECT_EQ(treeOf(dir.path()), expected) << "no other file written, no temporary left";
        if (c.existingOutput && c.written.count("d/sub/deep.bin.enc") == 0) {
            EXPECT_EQ(testsupport::readFile(existing), oldOutput) << "kept as it was";
        }
    }
}

}  // namespace
