#include "core/dialog_controller.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/result_texts.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;

constexpr ControlId kOk = 1;
constexpr ControlId kClose = 2;
constexpr ControlId kKeyField = 1000;
constexpr ControlId kInputField = 1001;

// The widgets as the controller sees them. The focus moves as in both
// dialogs: busy puts it on Close, a field or control takes it when told.
class FakeView final : public DialogView {
  public:
    std::string key = "abc";
    std::string field;  // the input field's text
    std::string note;
    std::string about;  // empty: the template's own
    bool decrypt = false;
    bool busy = false;
    ControlId focus = kKeyField;
    bool threadsAvailable = true;
    // The user's doing while a job runs, before the job reaches its first
    // look at the stop flag.
    std::function<void()> duringJob;
    // Answers to the questions in turn; the question's default once they
    // run out.
    std::deque<bool> answers;
    std::vector<DefaultAnswer> defaults;
    DialogController* controller = nullptr;

    struct Box {
        std::string title;
        std::string text;
        std::string detail;
        ControlId focus;
        bool busy;
    };
    std::vector<Box> boxes;
    std::vector<std::string> questions;
    // What Close pressed again while a question is open gave.
    std::vector<bool> closeDuringQuestion;
    bool inQuestion = false;
    struct Job {
        ControlId focus;
        bool busy;
        bool onAThread;
    };
    std::vector<Job> jobs;

    SecretString keyText() override { return SecretString(std::string_view(key)); }
    std::string inputText() override { return field; }
    void setInputText(const std::string& path) override { field = path; }
    void setInputNote(const std::string& text) override { note = text; }
    bool decryptChecked() override { return decrypt; }
    void setAboutLine(const std::string& text) override { about = text; }
    void showBusy(bool on) override {
        busy = on;
        if (on) {
            focus = kClose;
        }
    }
    void drawProgress() override {}
    void messageBox(const std::string& text, const std::string& detail,
                    const char* title) override {
        boxes.push_back({title, text, detail, focus, busy});
    }
    void selectDirection(Direction direction) override {
        decrypt = direction == Direction::Decrypt;
    }
    bool askYesNo(const std::string& text, const char* /*title*/,
                  DefaultAnswer byDefault) override {
        questions.push_back(text);
        defaults.push_back(byDefault);
        if (!inQuestion) {
            inQuestion = true;
            closeDuringQuestion.push_back(controller->OnClose());
            inQuestion = false;
        }
        if (answers.empty()) {
            return byDefault == DefaultAnswer::Yes;
        }
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    // What is typed into the key box in turn (nothing: Cancel); the key
    // field's text once they run out.
    std::deque<std::optional<std::string>> keysAgain;
    std::vector<std::string> keyPrompts;
    std::optional<SecretString> askKeyAgain(const char* prompt, const char* /*title*/) override {
        keyPrompts.push_back(prompt);
        if (keysAgain.empty()) {
            return SecretString(std::string_view(key));
        }
        if (!keysAgain.front()) {
            keysAgain.pop_front();
            return std::nullopt;
        }
        SecretString typed(std::string_view(*keysAgain.front()));
        keysAgain.pop_front();
        return typed;
    }
    void focusField(DialogField f) override {
        focus = f == DialogField::Key ? kKeyField : kInputField;
    }
    ControlId focusedControl() override { return focus; }
    // Jobs of a selection side by side: one after another unless set.
    std::size_t sideBySide = 1;
    std::size_t jobsSideBySide() override { return sideBySide; }
    void focusControl(ControlId control) override { focus = control; }
    bool runOnThread(const std::function<void()>& work,
                     const std::function<void()>& tick) override {
        jobs.push_back({focus, busy, threadsAvailable});
        if (!threadsAvailable) {
            return false;
        }
        if (duringJob) {
            duringJob();
        }
        std::thread job(work);
        tick();
        job.join();
        return true;
    }
};

// A view wired to its controller, as each dialog is.
struct Dialog {
    FakeView view;
    SharedProgress bar;
    DialogController controller{view, bar, DialogController::Percentage::OnBar};
    Dialog() { view.controller = &controller; }
};

std::string fileWith(const testsupport::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    testsupport::writeText(path, "data");
    return path;
}

// Close during a job asks whether to stop, with the words for an output
// written in place once the job says so; a second Close while the question
// is open asks nothing, and once Yes is given nothing is asked again.
TEST(DialogController, CloseDuringAJobAsksToStop) {
    struct Case {
        const char* name;
        bool inPlace;
        std::deque<bool> answers;
        int closes;
        std::size_t questions;
        const char* text;
    };
    const Case cases[] = {
        {"no lets the job finish", false, {false, false}, 2, 2, kEncrypted},
        {"yes stops it, then no more questions", false, {false, true}, 3, 2, kJobInterrupted},
        {"written in place", true, {true}, 2, 1, kJobInterrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        Dialog dialog;
        dialog.view.field = fileWith(dir, "in.txt");
        dialog.view.answers = c.answers;
        std::vector<bool> ended;
        dialog.view.duringJob = [&] {
            if (c.inPlace) {
                dialog.controller.jobOptions().writingInPlace->store(true);
            }
            for (int i = 0; i < c.closes; ++i) {
                ended.push_back(dialog.controller.OnClose());
            }
        };
        dialog.controller.OnOk();

        EXPECT_EQ(ended, std::vector<bool>(c.closes, false)) << "a job never ends the dialog";
        ASSERT_EQ(dialog.view.questions.size(), c.questions);
        for (const std::string& question : dialog.view.questions) {
            EXPECT_EQ(question, c.inPlace ? kStopQuestionInPlace : kStopQuestion);
        }
        EXPECT_EQ(dialog.view.closeDuringQuestion, std::vector<bool>(c.questions, false));
        ASSERT_EQ(dialog.view.boxes.size(), 1U);
        EXPECT_EQ(dialog.view.boxes[0].text, c.text);
        EXPECT_TRUE(dialog.controller.OnClose()) << "idle again: Close ends the dialog";
        EXPECT_EQ(dialog.view.questions.size(), c.questions) << "and asks nothing";
    }
}

// While a job runs, OK starts nothing and a drop is refused; once its box
// is shown, both work again and Close ends the dialog without a question.
TEST(DialogController, OkAndDropsWaitForTheJob) {
    testsupport::TempDir dir;
    const std::string input = fileWith(dir, "in.txt");
    const std::string other = fileWith(dir, "other.txt");
    Dialog dialog;
    EXPECT_TRUE(dialog.controller.takesDrops());
    dialog.view.field = input;
    bool taken = true;
    bool takesDrops = true;
    dialog.view.duringJob = [&] {
        dialog.controller.OnOk();
        takesDrops = dialog.controller.takesDrops();
        taken = dialog.controller.OnDropFiles({other});
        dialog.view.duringJob = nullptr;
    };
    dialog.controller.OnOk();
    EXPECT_EQ(dialog.view.jobs.size(), 1U);
    ASSERT_EQ(dialog.view.boxes.size(), 1U);
    EXPECT_EQ(dialog.view.boxes[0].text, kEncrypted);
    EXPECT_FALSE(takesDrops);
    EXPECT_FALSE(taken);
    EXPECT_TRUE(dialog.controller.selection().empty());
    EXPECT_EQ(dialog.view.field, input);
    EXPECT_TRUE(dialog.view.questions.empty());

    EXPECT_TRUE(dialog.controller.OnDropFiles({other}));
    dialog.controller.OnOk();
    EXPECT_EQ(dialog.view.jobs.size(), 2U);
    EXPECT_EQ(dir.entries(),
              (std::set<std::string>{"in.txt", "in.txt.enc", "other.txt", "other.txt.enc"}));
    EXPECT_TRUE(dialog.controller.OnClose());
    EXPECT_TRUE(dialog.view.questions.empty());
}

// A drop of several files runs them all while the field still shows the
// first; typing in the field, or a field that no longer shows it, runs the
// field's file alone.
TEST(DialogController, TheSelectionRunsWhileTheFieldShowsIt) {
    enum class Then { Nothing, Typing, FieldSetByTheProgram };
    struct Case {
        const char* name;
        std::vector<std::string> dropped;
        Then then;
        std::string note;
        std::string about;
        std::string text;
        std::set<std::string> entries;
    };
    const std::set<std::string> inputs = {"a", "b", "c"};
    const Case cases[] = {
        {"two dropped",
         {"a", "b"},
         Then::Nothing,
         "and 1 more",
         "2 files: the one in Input File and 1 more",
         "2 of 2 files succeeded.",
         {"a", "b", "c", "a.enc", "b.enc"}},
        {"one dropped", {"a"}, Then::Nothing, "", "", kEncrypted, {"a", "b", "c", "a.enc"}},
        {"typed after a drop",
         {"a", "b"},
         Then::Typing,
         "",
         "",
         kEncrypted,
         {"a", "b", "c", "c.enc"}},
        {"field set after a drop",
         {"a", "b"},
         Then::FieldSetByTheProgram,
         "and 1 more",
         "2 files: the one in Input File and 1 more",
         kEncrypted,
         {"a", "b", "c", "c.enc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        for (const std::string& name : inputs) {
            fileWith(dir, name);
        }
        Dialog dialog;
        std::vector<std::string> dropped;
        for (const std::string& name : c.dropped) {
            dropped.push_back(dir.file(name));
        }
        ASSERT_TRUE(dialog.controller.OnDropFiles(dropped));
        EXPECT_EQ(dialog.view.field, dropped.front());
        if (c.then != Then::Nothing) {
            dialog.view.field = dir.file("c");
        }
        if (c.then == Then::Typing) {
            dialog.controller.OnInputEdited();
            EXPECT_TRUE(dialog.controller.selection().empty());
        }
        EXPECT_EQ(dialog.view.note, c.note);
        EXPECT_EQ(dialog.view.about, c.about);
        dialog.controller.OnOk();
        ASSERT_EQ(dialog.view.boxes.size(), 1U);
        EXPECT_EQ(dialog.view.boxes[0].text, c.text);
        EXPECT_EQ(dir.entries(), c.entries);
        EXPECT_EQ(dialog.view.about, c.about) << "the foot line after the job";
    }
}

// Started on files without a direction, the dialog starts in Decrypt only
// when every name ends in .enc; a direction asked for is kept.
TEST(DialogController, TheStartingDirectionFollowsTheNames) {
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::optional<Direction> asked;
        bool decrypt;
    };
    const Case cases[] = {
        {"only .enc files", {"a.enc", "b.enc"}, std::nullopt, true},
        {"one .enc file", {"a.enc"}, std::nullopt, true},
        {"one without", {"a.enc", "b.txt"}, std::nullopt, false},
        {".enc inside the name", {"a.enc.txt"}, std::nullopt, false},
        {"no files", {}, std::nullopt, false},
        {"encrypt asked on .enc files", {"a.enc"}, Direction::Encrypt, false},
        {"decrypt asked on plain files", {"a.txt"}, Direction::Decrypt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog dialog;
        dialog.controller.Start(c.paths, c.asked);
        EXPECT_EQ(dialog.view.decrypt, c.decrypt);
        EXPECT_EQ(dialog.controller.selection(), c.paths);
    }
}

// Decrypting files from outside of which some names do not end in .enc
// asks once before any job: Yes, the default, runs the .enc files and lists
// the others; No runs nothing. When none ends in .enc, No is the default.
// A file picked with Search or typed is not asked about.
TEST(DialogController, DecryptingNamesWithoutEncAsksFirst) {
    enum class From { CommandLine, Drop, Search, Typed };
    struct Case {
        const char* name;
        From from;
        std::vector<std::string> files;
        std::deque<bool> answers;  // empty: Enter, the default
        std::string question;
        DefaultAnswer byDefault;
        std::string text;  // the box; empty for none
        std::set<std::string> outputs;
    };
    const std::string some =
        "2 of the selected files do not end in .enc. Decrypt only the 1 that do?";
    const Case cases[] = {
        {"some, Enter",
         From::CommandLine,
         {"p1", "p2", "d.enc"},
         {},
         some,
         DefaultAnswer::Yes,
         "1 of 3 files succeeded.",
         {"d.enc.dec"}},
        {"some, No",
         From::CommandLine,
         {"p1", "p2", "d.enc"},
         {false},
         some,
         DefaultAnswer::Yes,
         "",
         {}},
        {"dropped, Enter",
         From::Drop,
         {"p1", "d.enc", "p2"},
         {},
         some,
         DefaultAnswer::Yes,
         "1 of 3 files succeeded.",
         {"d.enc.dec"}},
        {"none, Enter",
         From::CommandLine,
         {"p1", "p2"},
         {},
         kNoneEncryptedQuestion,
         DefaultAnswer::No,
         "",
         {}},
        {"none, Yes",
         From::CommandLine,
         {"p1", "p2"},
         {true},
         kNoneEncryptedQuestion,
         DefaultAnswer::No,
         "2 of 2 files succeeded.",
         {"p1.dec", "p2.dec"}},
        {"one, Enter",
         From::CommandLine,
         {"p1"},
         {},
         kNoneEncryptedQuestion,
         DefaultAnswer::No,
         "",
         {}},
        {"every one .enc",
         From::CommandLine,
         {"d.enc", "e.enc"},
         {},
         "",
         DefaultAnswer::No,
         "2 of 2 files succeeded.",
         {"d.enc.dec", "e.enc.dec"}},
        {"picked with Search",
         From::Search,
         {"p1"},
         {},
         "",
         DefaultAnswer::No,
         kDecrypted,
         {"p1.dec"}},
        {"typed", From::Typed, {"p1"}, {}, "", DefaultAnswer::No, kDecrypted, {"p1.dec"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::vector<std::string> paths;
        std::set<std::string> entries;
        for (const std::string& name : c.files) {
            paths.push_back(fileWith(dir, name));
            entries.insert(name);
        }
        Dialog dialog;
        switch (c.from) {
            case From::CommandLine:
                dialog.controller.Start(paths, Direction::Decrypt);
                break;
            case From::Drop:
                dialog.view.decrypt = true;
                ASSERT_TRUE(dialog.controller.OnDropFiles(paths));
                break;
            case From::Search:
                dialog.view.decrypt = true;
                dialog.controller.OnFileChosen(paths.front());
                break;
            case From::Typed:
                dialog.view.decrypt = true;
                dialog.view.field = paths.front();
                dialog.controller.OnInputEdited();
                break;
        }
        dialog.view.answers = c.answers;
        dialog.controller.OnOk();

        if (c.question.empty()) {
            EXPECT_TRUE(dialog.view.questions.empty());
        } else {
            ASSERT_EQ(dialog.view.questions, std::vector<std::string>{c.question});
            EXPECT_EQ(dialog.view.defaults, std::vector<DefaultAnswer>{c.byDefault});
        }
        if (c.text.empty()) {
            EXPECT_TRUE(dialog.view.boxes.empty());
            EXPECT_TRUE(dialog.view.jobs.empty()) << "no job ran";
        } else {
            ASSERT_EQ(dialog.view.boxes.size(), 1U);
            EXPECT_EQ(dialog.view.boxes[0].text, c.text);
        }
        std::string notRun = "Outputs: each beside its input, as NAME.dec";
        if (c.question == some && !c.text.empty()) {
            for (const std::string& name : c.files) {
                if (!EndsInEncryptedSuffix(name)) {
                    notRun += (notRun.empty() ? "" : "\n") + dir.file(name) +
                              ": Not run. (not an encrypted file's name)";
                }
            }
            EXPECT_EQ(dialog.view.boxes[0].detail, notRun);
        }
        entries.insert(c.outputs.begin(), c.outputs.end());
        EXPECT_EQ(dir.entries(), entries);
    }
}

// Encrypting two or more files asks for the key again before the first
// job, once per key text; a mismatch runs nothing. One file, a decryption
// and an empty key are not asked.
TEST(DialogController, SeveralFilesToEncryptConfirmTheKey) {
    struct Press {
        std::string key;
        std::vector<std::optional<std::string>> typedAgain;  // nullopt: Cancel
    };
    struct Case {
        const char* name;
        int files;
        bool decrypt;
        std::vector<Press> presses;
        std::size_t prompts;
        std::vector<std::string> boxes;
        std::size_t outputs;
    };
    const std::string both = "2 of 2 files succeeded.";
    const Case cases[] = {
        {"a match", 2, false, {{"abc", {"abc"}}}, 1, {both}, 2},
        {"a mismatch", 2, false, {{"abc", {"abd"}}}, 1, {kKeysDoNotMatch}, 0},
        {"a longer key again", 3, false, {{"abc", {"abcd"}}}, 1, {kKeysDoNotMatch}, 0},
        {"cancelled", 2, false, {{"abc", {std::nullopt}}}, 1, {}, 0},
        {"a mismatch, then a match",
         2,
         false,
         {{"abc", {"ab"}}, {"abc", {"abc"}}},
         2,
         {kKeysDoNotMatch, both},
         2},
        {"rerun under the same key", 2, false, {{"abc", {"abc"}}, {"abc", {}}}, 1, {both, both}, 2},
        {"rerun under another key",
         2,
         false,
         {{"abc", {"abc"}}, {"xyz", {"xyz"}}},
         2,
         {both, both},
         2},
        {"one file", 1, false, {{"abc", {}}}, 0, {kEncrypted}, 1},
        {"decrypting", 2, true, {{"abc", {}}}, 0, {both}, 2},
        {"an empty key", 2, false, {{"", {}}}, 0, {"Key is empty!"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::vector<std::string> paths;
        for (int i = 0; i < c.files; ++i) {
            paths.push_back(fileWith(dir, "f" + std::to_string(i) + ".enc"));
        }
        Dialog dialog;
        dialog.controller.Start(paths, c.decrypt ? Direction::Decrypt : Direction::Encrypt);
        for (const Press& press : c.presses) {
            dialog.view.key = press.key;
            dialog.view.keysAgain.assign(press.typedAgain.begin(), press.typedAgain.end());
            dialog.controller.OnOk();
        }
        EXPECT_EQ(dialog.view.keyPrompts, std::vector<std::string>(c.prompts, kKeyAgainPrompt));
        std::vector<std::string> texts;
        for (const FakeView::Box& box : dialog.view.boxes) {
            texts.push_back(box.text);
            if (box.text == kKeysDoNotMatch) {
                EXPECT_EQ(box.title, "Error");
            }
        }
        EXPECT_EQ(texts, c.boxes);
        if (!c.boxes.empty() && c.boxes.back() == kKeysDoNotMatch) {
            EXPECT_EQ(dialog.view.focus, kKeyField) << "back to the key";
            EXPECT_TRUE(dialog.view.jobs.empty()) << "nothing ran";
        }
        EXPECT_EQ(dir.entries().size(), paths.size() + c.outputs);
    }
}

// A folder from outside (the command line, a drop) is walked: the foot line
// tells what it holds for the direction chosen, OK asks for the key again
// and runs every file in it. A folder typed into the field or picked with
// Search is refused, as any input that is no file.
TEST(DialogController, AFolderFromOutsideIsWalkedAndATypedOneRefused) {
    enum class From { CommandLine, Drop, Typed, Search };
    struct Case {
        const char* name;
        From from;
        std::string encryptLine;  // the foot line before OK
        std::string decryptLine;  // after choosing Decrypt
        std::size_t prompts;
        std::string title;
        std::string text;
        std::size_t outputs;
    };
    const char* const tree = "2 folders, 2 files, 8 bytes";
    const Case cases[] = {
        {"the command line", From::CommandLine, tree, "2 folders, 0 files, 0 bytes", 1, "Info",
         "2 of 2 files succeeded.", 2},
        {"a drop", From::Drop, tree, "2 folders, 0 files, 0 bytes", 1, "Info",
         "2 of 2 files succeeded.", 2},
        {"typed", From::Typed, "", "", 0, "Error", "", 0},
        {"picked with Search", From::Search, "", "", 0, "Error", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir.path() / "d" / "sub");
        const std::string folder = (dir.path() / "d").string();
        fileWith(dir, (std::filesystem::path("d") / "a").string());
        fileWith(dir, (std::filesystem::path("d") / "sub" / "b").string());
        Dialog dialog;
        switch (c.from) {
            case From::CommandLine:
                dialog.controller.Start({folder}, std::nullopt);
                break;
            case From::Drop:
                ASSERT_TRUE(dialog.controller.OnDropFiles({folder}));
                break;
            case From::Typed:
                dialog.view.field = folder;
                dialog.controller.OnInputEdited();
                break;
            case From::Search:
                dialog.controller.OnFileChosen(folder);
                break;
        }
        EXPECT_FALSE(dialog.view.decrypt) << "a folder's name does not end in .enc";
        EXPECT_EQ(dialog.view.about, c.encryptLine);
        dialog.view.decrypt = true;
        dialog.controller.OnDirectionChanged();
        EXPECT_EQ(dialog.view.about, c.decryptLine);
        dialog.view.decrypt = false;
        dialog.controller.OnDirectionChanged();
        EXPECT_EQ(dialog.view.about, c.encryptLine);

        dialog.controller.OnOk();
        EXPECT_EQ(dialog.view.keyPrompts.size(), c.prompts);
        ASSERT_EQ(dialog.view.boxes.size(), 1U);
        EXPECT_EQ(dialog.view.boxes[0].title, c.title);
        EXPECT_EQ(dialog.view.boxes[0].text,
                  c.text.empty() ? "Access to " + folder + " was denied." : c.text);
        EXPECT_EQ(dialog.view.about, c.encryptLine) << "the foot line after the job";
        std::size_t outputs = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            outputs += entry.path().extension() == ".enc" ? 1 : 0;
        }
        EXPECT_EQ(outputs, c.outputs);
        if (c.outputs == 0) {
            continue;
        }
        // And back: the walk now takes the .enc files and nothing else.
        dialog.view.decrypt = true;
        dialog.controller.OnDirectionChanged();
        EXPECT_EQ(dialog.view.about, "2 folders, 2 files, 8 bytes");
        dialog.controller.OnOk();
        ASSERT_EQ(dialog.view.boxes.size(), 2U);
        EXPECT_EQ(dialog.view.boxes[1].text, "2 of 2 files succeeded.");
        EXPECT_EQ(dialog.view.keyPrompts.size(), c.prompts) << "decrypting asks nothing again";
        for (const auto* name : {"a", "sub/b"}) {
            const std::string back = (dir.path() / "d" / name).string() + ".enc.dec";
            EXPECT_EQ(testsupport::readFile(back),
                      testsupport::readFile((dir.path() / "d" / name).string()))
                << name;
        }
    }
}

// Without a thread the job runs on the caller's and gives the same box and
// the same bytes.
TEST(DialogController, AJobWithoutAThreadEndsTheSame) {
    testsupport::TempDir dir;
    const std::string input = dir.file("in.txt");
    testsupport::writeFile(input, testsupport::patternBytes(300000));
    std::vector<std::vector<uint8_t>> outputs;
    std::vector<FakeView::Box> boxes;
    for (const bool threads : {true, false}) {
        SCOPED_TRACE(threads ? "on a thread" : "without one");
        Dialog dialog;
        dialog.view.threadsAvailable = threads;
        dialog.view.field = input;
        dialog.controller.OnOk();
        ASSERT_EQ(dialog.view.jobs.size(), 1U);
        ASSERT_EQ(dialog.view.boxes.size(), 1U);
        boxes.push_back(dialog.view.boxes[0]);
        outputs.push_back(testsupport::readFile(input + ".enc"));
        std::filesystem::remove(input + ".enc");
        EXPECT_FALSE(dialog.controller.busy());
        EXPECT_FALSE(dialog.view.busy);
    }
    EXPECT_EQ(boxes[0].text, kEncrypted);
    EXPECT_EQ(boxes[1].text, boxes[0].text);
    EXPECT_EQ(boxes[1].detail, boxes[0].detail);
    EXPECT_EQ(outputs[0].size(), 300000U);
    EXPECT_TRUE(outputs[1] == outputs[0]);
}

// Busy puts the focus on Close for the whole of an OK, every job of a
// selection included; before the box it goes back where it was, so that
// Enter then runs the job again. A refused check sends it to the field to
// fix instead, without any busy state.
TEST(DialogController, TheFocusComesBackAfterTheJobs) {
    struct Case {
        const char* name;
        ControlId before;
        std::vector<std::string> files;
        std::size_t jobs;
        ControlId after;
    };
    const Case cases[] = {
        {"from the key field", kKeyField, {"a"}, 1, kKeyField},
        {"from the input field", kInputField, {"a"}, 1, kInputField},
        {"from OK", kOk, {"a"}, 1, kOk},
        {"a selection", kKeyField, {"a", "b"}, 2, kKeyField},
        {"a selection with a missing file", kInputField, {"a", "missing", "b"}, 2, kInputField},
        {"a selection side by side", kInputField, {"a", "b"}, 0, kInputField},
        {"a missing file", kKeyField, {"missing"}, 0, kInputField},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        fileWith(dir, "a");
        fileWith(dir, "b");
        Dialog dialog;
        std::vector<std::string> paths;
        for (const std::string& name : c.files) {
            paths.push_back(dir.file(name));
        }
        dialog.controller.SetSelection(paths);
        dialog.view.focus = c.before;
        // Side by side, the window waits for the jobs as often as it must.
        dialog.view.sideBySide = c.jobs == 0 && c.files.size() > 1 ? 4 : 1;
        dialog.controller.OnOk();
        if (dialog.view.sideBySide > 1) {
            EXPECT_FALSE(dialog.view.jobs.empty());
            EXPECT_EQ(dialog.view.boxes.at(0).text, "2 of 2 files succeeded.");
        } else {
            ASSERT_EQ(dialog.view.jobs.size(), c.jobs);
        }
        for (const FakeView::Job& job : dialog.view.jobs) {
            EXPECT_EQ(job.focus, kClose);
            EXPECT_TRUE(job.busy);
        }
        ASSERT_EQ(dialog.view.boxes.size(), 1U);
        EXPECT_FALSE(dialog.view.boxes[0].busy);
        if (c.jobs > 0) {
            EXPECT_EQ(dialog.view.boxes[0].focus, c.before) << "before the box";
        }
        EXPECT_EQ(dialog.view.focus, c.after);
    }
}

}  // namespace
