#include "core/call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "faulty_output_system.h"
#include "job_fixtures.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;
using Kind = FileReport::Kind;
using testsupport::readFile;
using testsupport::writeFile;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The key whose digest is testsupport::kJobDigest.
constexpr const char kKey[] = "abc";

// A front end as the command line is one (force off, whole texts, the jobs
// on the calling thread) or as a dialog is one (the jobs on a thread of
// their own while the caller waits).
struct FakeFrontEnd final : CallFrontEnd {
    bool dialog = false;
    Replace answer = Replace::No;
    // Runs as each job is about to start, with its name.
    std::function<void(const std::string&)> beforeJob;
    // The user asks to stop once this many jobs have run.
    std::optional<std::size_t> stopAfter;
    std::size_t jobs = 0;
    std::vector<FileReport> reports;
    std::vector<std::string> asked;

    Replace mayReplace(const std::string& outputPath) override {
        asked.push_back(outputPath);
        return answer;
    }
    void report(const FileReport& report) override { reports.push_back(report); }
    bool stopRequested() override { return stopAfter && jobs >= *stopAfter; }
    ProgressSink& jobStarting(const std::string& name, std::size_t index,
                              std::optional<uint64_t> blocks, uint64_t before) override {
        if (beforeJob) {
            beforeJob(name);
        }
        return CallFrontEnd::jobStarting(name, index, blocks, before);
    }
    JobOutcome runJob(const std::function<JobOutcome()>& job) override {
        ++jobs;
        if (!dialog) {
            return job();
        }
        JobOutcome outcome;
        std::thread worker([&] { outcome = job(); });
        worker.join();
        return outcome;
    }
};

class CallTest : public ::testing::TestWithParam<bool> {
  protected:
    bool dialog() const { return GetParam(); }

    std::string at(const std::string& name) const { return m_dir.file(name); }

    // Runs the call the way the front end in use makes it.
    CallSummary run(CallRequest request, FakeFrontEnd& frontEnd) {
        frontEnd.dialog = dialog();
        request.wholeErrorTexts = !dialog();
        request.namesStreams = !dialog();
        request.job.outputSystem = &m_system;
        return Call(std::move(request), SecretString(std::string_view(kKey)), frontEnd).run();
    }

    testsupport::TempDir m_dir;
    testsupport::FaultyOutputSystem m_system;
};

// What one row expects of one report: its kind, and its line.
struct Expected {
    Kind kind;
    std::string line;
};

void expectReports(const std::vector<FileReport>& reports, const std::vector<Expected>& expected) {
    ASSERT_EQ(reports.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(reports[i].kind, expected[i].kind) << "report " << i;
        EXPECT_EQ(reports[i].line, expected[i].line) << "report " << i;
    }
}

TEST_P(CallTest, RefusesOverlapsByIdentityAndReportsEveryFileInOrder) {
    const Bytes plain = testsupport::patternBytes(300);
    const Bytes old = testsupport::patternBytes(50, 7);
    const std::string a = at("a");
    const std::string dir = m_dir.path().string();
    fs::create_directory(at("sub"));
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        bool oldOutput;  // a.enc exists before the call, as an older output
        std::vector<Expected> reports;
        bool failed;
        // What a.enc and a.enc.enc hold afterwards: encrypted, old or none.
        enum class Holds { Encrypted, Old, Nothing };
        Holds aEnc;
        Holds aEncEnc;
    };
    using Holds = Case::Holds;
    const Case cases[] = {
        {"one file named three ways runs once",
         {a, dir + "/./a", dir + "/sub/../a"},
         false,
         {{Kind::Job, a + ": Data encrypted."},
          {Kind::Repeated, dir + "/./a: Not run. (it is selected twice)"},
          {Kind::Repeated, dir + "/sub/../a: Not run. (it is selected twice)"}},
         false,
         Holds::Encrypted,
         Holds::Nothing},
        {"an input whose output is another input does not run; that one runs as its own",
         {a, a + ".enc"},
         true,
         {{Kind::Refused, a + ": Not run. (its output is also selected)"},
          {Kind::Job, a + ".enc: Data encrypted."}},
         true,
         Holds::Old,
         Holds::Encrypted},
        {"the other way round too",
         {a + ".enc", a},
         true,
         {{Kind::Job, a + ".enc: Data encrypted."},
          {Kind::Refused, a + ": Not run. (its output is also selected)"}},
         true,
         Holds::Old,
         Holds::Encrypted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(at("a.enc"));
        fs::remove(at("a.enc.enc"));
        writeFile(a, plain);
        if (c.oldOutput) {
            writeFile(at("a.enc"), old);
        }
        CallRequest request;
        request.paths = c.paths;
        request.force = true;
        FakeFrontEnd frontEnd;
        const CallSummary summary = run(request, frontEnd);
        expectReports(frontEnd.reports, c.reports);
        EXPECT_EQ(summary.failed, c.failed);
        EXPECT_TRUE(summary.finished);
        const auto holds = [&](const std::string& path, const Bytes& from) {
            if (!fs::exists(path)) {
                return Holds::Nothing;
            }
            const Bytes bytes = readFile(path);
            return bytes == testsupport::encryptedWithJobDigest(from)
                       ? Holds::Encrypted
                       : (bytes == old ? Holds::Old : Holds::Nothing);
        };
        EXPECT_EQ(holds(at("a.enc"), plain), c.aEnc);
        EXPECT_EQ(holds(at("a.enc.enc"), old), c.aEncEnc);
        EXPECT_EQ(readFile(a), plain);
    }
}

TEST_P(CallTest, HardLinksWithOutputsOfTheirOwnEachRun) {
    const Bytes plain = testsupport::patternBytes(129);
    writeFile(at("a"), plain);
    fs::create_hard_link(at("a"), at("b"));
    CallRequest request;
    request.paths = {at("a"), at("b")};
    FakeFrontEnd frontEnd;
    const CallSummary summary = run(request, frontEnd);
    expectReports(frontEnd.reports, {{Kind::Job, at("a") + ": Data encrypted."},
                                     {Kind::Job, at("b") + ": Data encrypted."}});
    EXPECT_EQ(summary.succeeded, 2U);
    EXPECT_EQ(readFile(at("b.enc")), testsupport::encryptedWithJobDigest(plain));
}

TEST_P(CallTest, SuccessesWaitForTheirFolderFlushAndFailWithIt) {
    const Bytes plain = testsupport::patternBytes(1000);
    writeFile(at("a"), plain);
    writeFile(at("b"), plain);
    m_system.failFolderSync = true;
    CallRequest request;
    request.paths = {at("a"), at("b")};
    FakeFrontEnd frontEnd;
    // Nothing is reported before the flush that the first success waits for.
    frontEnd.beforeJob = [&](const std::string& name) {
        if (name == at("b")) {
            EXPECT_TRUE(frontEnd.reports.empty());
        }
    };
    const CallSummary summary = run(request, frontEnd);
    const std::string cause = " (" + SystemErrorText(m_system.error) + ")";
    expectReports(frontEnd.reports,
                  {{Kind::Job, at("a") + ": Unable to write Output file!" + cause},
                   {Kind::Job, at("b") + ": Unable to write Output file!" + cause}});
    EXPECT_EQ(m_system.folderSyncs, 1U) << "one flush for the folder of both";
    EXPECT_TRUE(summary.failed);
    EXPECT_EQ(summary.succeeded, 0U);
}

TEST_P(CallTest, AFileReplacedWhileItsFolderWasWalkedIsSkipped) {
    const Bytes plain = testsupport::patternBytes(200);
    fs::create_directory(at("tree"));
    writeFile(at("tree/x"), plain);
    writeFile(at("tree/y"), plain);
    CallRequest request;
    request.paths = {at("tree")};
    request.recursive = true;
    FakeFrontEnd frontEnd;
    frontEnd.beforeJob = [&](const std::string& name) {
        if (name == at("tree/x")) {
            writeFile(at("tree/y.new"), plain);
            fs::rename(at("tree/y.new"), at("tree/y"));
        }
    };
    const CallSummary summary = run(request, frontEnd);
    expectReports(frontEnd.reports,
                  {{Kind::Job, at("tree/x") + ": Data encrypted."},
                   {Kind::Replaced, at("tree/y") + ": " + kFileReplacedDuringWalk}});
    EXPECT_TRUE(summary.failed);
    EXPECT_FALSE(fs::exists(at("tree/y.enc")));
}

TEST_P(CallTest, AStopEndsTheCallBeforeTheNextFileAndAnInterruptedJobToo) {
    const Bytes plain = testsupport::patternBytes(400);
    for (const char* name : {"a", "b", "c"}) {
        writeFile(at(name), plain);
    }
    {
        SCOPED_TRACE("the user stops after the first file");
        CallRequest request;
        request.paths = {at("a"), at("b"), at("c")};
        FakeFrontEnd frontEnd;
        frontEnd.stopAfter = 1;
        const CallSummary summary = run(request, frontEnd);
        expectReports(frontEnd.reports, {{Kind::Job, at("a") + ": Data encrypted."},
                                         {Kind::NotRun, at("b") + ": Not run."},
                                         {Kind::NotRun, at("c") + ": Not run."}});
        EXPECT_TRUE(summary.stopped);
        EXPECT_FALSE(summary.finished);
        EXPECT_FALSE(summary.interrupted);
        EXPECT_FALSE(fs::exists(at("b.enc")));
    }
    {
        SCOPED_TRACE("the second job is interrupted");
        std::atomic<bool> interrupt{false};
        CallRequest request;
        request.paths = {at("a"), at("b"), at("c")};
        request.force = true;
        request.job.interrupt = &interrupt;
        FakeFrontEnd frontEnd;
        frontEnd.beforeJob = [&](const std::string& name) { interrupt = name == at("b"); };
        const CallSummary summary = run(request, frontEnd);
        expectReports(frontEnd.reports, {{Kind::Job, at("a") + ": Data encrypted."},
                                         {Kind::Job, at("b") + ": Job interrupted."},
                                         {Kind::NotRun, at("c") + ": Not run."}});
        EXPECT_TRUE(summary.interrupted);
        EXPECT_FALSE(fs::exists(at("b.enc")));
    }
}

TEST_P(CallTest, AnExistingOutputIsReplacedOnlyWhereTheFrontEndSaysSo) {
    const Bytes plain = testsupport::patternBytes(130);
    const Bytes old = testsupport::patternBytes(20, 3);
    writeFile(at("a"), plain);
    struct Case {
        const char* name;
        bool force;
        CallFrontEnd::Replace answer;
        std::vector<Expected> reports;
        bool asked;
        bool replaced;
        bool interrupted;
    };
    const Case cases[] = {
        {"kept",
         false,
         CallFrontEnd::Replace::No,
         {{Kind::NotReplaced, at("a.enc") + ": not replaced: the file exists"}},
         true,
         false,
         false},
        {"replaced when the answer is yes",
         false,
         CallFrontEnd::Replace::Yes,
         {{Kind::Job, at("a") + ": Data encrypted."}},
         true,
         true,
         false},
        {"replaced without a question when forced",
         true,
         CallFrontEnd::Replace::No,
         {{Kind::Job, at("a") + ": Data encrypted."}},
         false,
         true,
         false},
        {"a question broken off ends the call",
         false,
         CallFrontEnd::Replace::Stop,
         {},
         true,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(at("a.enc"), old);
        CallRequest request;
        request.paths = {at("a")};
        request.force = c.force;
        FakeFrontEnd frontEnd;
        frontEnd.answer = c.answer;
        const CallSummary summary = run(request, frontEnd);
        expectReports(frontEnd.reports, c.reports);
        EXPECT_EQ(frontEnd.asked.size(), c.asked ? 1U : 0U);
        EXPECT_EQ(readFile(at("a.enc")),
                  c.replaced ? testsupport::encryptedWithJobDigest(plain) : old);
        EXPECT_EQ(summary.interrupted, c.interrupted);
    }
}

TEST_P(CallTest, ARefusedKeyEndsTheCallAtTheFirstFile) {
    writeFile(at("a"), testsupport::patternBytes(10));
    writeFile(at("b"), testsupport::patternBytes(10));
    CallRequest request;
    request.paths = {at("a"), at("b")};
    FakeFrontEnd frontEnd;
    frontEnd.dialog = dialog();
    request.job.outputSystem = &m_system;
    const CallSummary summary = Call(std::move(request), SecretString(), frontEnd).run();
    expectReports(frontEnd.reports,
                  {{Kind::KeyRejected, kKeyEmpty}, {Kind::NotRun, at("b") + ": Not run."}});
    EXPECT_TRUE(summary.keyRejected);
    EXPECT_TRUE(summary.failed);
    EXPECT_FALSE(fs::exists(at("a.enc")));
}

// Jobs side by side: the command line's front end, with the call's own
// threads. What it saw, in the order it saw it.
struct SideBySideFrontEnd final : CallFrontEnd {
    std::vector<FileReport> reports;
    std::atomic<bool>* interrupt = nullptr;
    std::function<void(const FileReport&)> onReport;

    // Answers in turn; No once they run out. Each question is noted among
    // the reports' names as "asked OUTPUT".
    std::deque<Replace> answers;
    std::vector<std::string> seen;
    Replace mayReplace(const std::string& output) override {
        seen.push_back("asked " + output);
        if (answers.empty()) {
            return Replace::No;
        }
        const Replace answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void report(const FileReport& report) override {
        seen.push_back(report.name);
        reports.push_back(report);
        if (onReport) {
            onReport(report);
        }
    }
    bool stopRequested() override { return interrupt != nullptr && interrupt->load(); }
};

// The platform's output system with a fault for some outputs only, by the
// first letters of their names: "w-" fails its writes, "f-" its flush, "r-"
// the rename or link that names it. It keeps the order of what it was asked
// to do, with the threads' calls in one log.
class NamedFaults final : public OutputSystem {
  public:
    OutputSystem& real = PlatformOutputSystem();
    const int error = 5;
    // Runs after each write, on the writing thread.
    std::function<void()> afterWrite;

    std::vector<std::string> events() {
        const std::lock_guard<std::mutex> held(m_lock);
        return m_events;
    }
    void note(const std::string& event) {
        const std::lock_guard<std::mutex> held(m_lock);
        m_events.push_back(event);
    }

    bool resolve(const std::string& path, OutputPlace& place, OutputError& e) override {
        return real.resolve(path, place, e);
    }
    NativeFile openExisting(const OutputPlace& place, int& e) override {
        return real.openExisting(place, e);
    }
    CreateResult createTemporary(const OutputPlace& place, const std::string& name, uint32_t mode,
                                 NativeFile& file, int& e) override {
        const CreateResult made = real.createTemporary(place, name, mode, file, e);
        if (made == CreateResult::Created) {
            const std::lock_guard<std::mutex> held(m_lock);
            m_names[file] = place.name;
        }
        return made;
    }
    LockResult lock(NativeFile file) override { return real.lock(file); }
    LockResult claim(NativeFile file) override { return real.claim(file); }
    void settleOwner(const OutputPlace& place, NativeFile file,
                     const OutputPolicy& policy) override {
        real.settleOwner(place, file, policy);
    }
    bool keepsModes() const override { return real.keepsModes(); }
    uint32_t umask() override { return real.umask(); }
    bool modeOf(NativeFile file, uint32_t& mode, uint32_t& group, int& e) override {
        return real.modeOf(file, mode, group, e);
    }
    int setMode(NativeFile file, uint32_t mode) override { return real.setMode(file, mode); }
    int truncate(NativeFile file) override { return real.truncate(file); }
    int write(NativeFile file, const uint8_t* data, std::size_t size) override {
        if (faulty(file, "w-")) {
            return error;
        }
        const int written = real.write(file, data, size);
        if (afterWrite) {
            afterWrite();
        }
        return written;
    }
    void writeBack(NativeFile file, uint64_t start, uint64_t length) override {
        real.writeBack(file, start, length);
    }
    int flush(NativeFile file) override { return faulty(file, "f-") ? error : real.flush(file); }
    void touch(NativeFile file) override { real.touch(file); }
    int link(const OutputPlace& place, NativeFile file, const std::string& name,
             bool& exists) override {
        if (place.name.rfind("r-", 0) == 0) {
            return error;
        }
        const int linked = real.link(place, file, name, exists);
        note("named " + place.name);
        return linked;
    }
    bool stillNamed(const OutputPlace& place, NativeFile file, const std::string& name) override {
        return real.stillNamed(place, file, name);
    }
    int rename(const OutputPlace& place, NativeFile& file, const std::string& temporaryName,
               bool replace, bool& exists) override {
        if (place.name.rfind("r-", 0) == 0) {
            return error;
        }
        const int renamed = real.rename(place, file, temporaryName, replace, exists);
        note("named " + place.name);
        return renamed;
    }
    int syncFolder(const OutputPlace& place) override {
        const int synced = real.syncFolder(place);
        note("folder flushed");
        return synced;
    }
    void discard(const OutputPlace& place, NativeFile file, const std::string& name) override {
        real.discard(place, file, name);
    }
    void close(NativeFile file) override {
        {
            const std::lock_guard<std::mutex> held(m_lock);
            m_names.erase(file);
        }
        real.close(file);
    }
    std::vector<std::string> list(const OutputPlace& place, const std::string& prefix) override {
        return real.list(place, prefix);
    }
    NativeFile examine(const OutputPlace& place, const std::string& name,
                       LitterFacts& facts) override {
        return real.examine(place, name, facts);
    }
    void removeExamined(const OutputPlace& place, const std::string& name,
                        NativeFile file) override {
        real.removeExamined(place, name, file);
    }

  private:
    bool faulty(NativeFile file, const char* prefix) {
        const std::lock_guard<std::mutex> held(m_lock);
        const auto found = m_names.find(file);
        return found != m_names.end() && found->second.rfind(prefix, 0) == 0;
    }

    std::mutex m_lock;
    std::map<NativeFile, std::string> m_names;
    std::vector<std::string> m_events;
};

class SideBySideCallTest : public ::testing::Test {
  protected:
    std::string at(const std::string& name) const { return m_dir.file(name); }

    CallSummary run(CallRequest request, CallFrontEnd& frontEnd, std::size_t jobs,
                    OutputSystem* system = nullptr) {
        request.jobs = jobs;
        request.wholeErrorTexts = true;
        request.job.outputSystem = system;
        return Call(std::move(request), SecretString(std::string_view(kKey)), frontEnd).run();
    }

    testsupport::TempDir m_dir;
};

TEST_F(SideBySideCallTest, EveryOutputIsTheOneOfItsFileAndTheLinesComeInOrder) {
    const std::vector<std::size_t> sizes = {0, 1, 129, std::size_t{64} << 20, 128, 5000, 1, 0};
    CallRequest request;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = at("f" + std::to_string(i));
        writeFile(name, testsupport::patternBytes(sizes[i]));
        request.paths.push_back(name);
    }
    SideBySideFrontEnd frontEnd;
    const CallSummary summary = run(request, frontEnd, 8);
    ASSERT_EQ(frontEnd.reports.size(), sizes.size());
    EXPECT_EQ(summary.succeeded, sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = at("f" + std::to_string(i));
        EXPECT_EQ(frontEnd.reports[i].line, name + ": Data encrypted.");
        EXPECT_EQ(readFile(name + ".enc"),
                  testsupport::encryptedWithJobDigest(testsupport::patternBytes(sizes[i])))
            << name;
    }
    // And back, side by side too.
    CallRequest back;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        back.paths.push_back(at("f" + std::to_string(i)) + ".enc");
    }
    back.rule.direction = Direction::Decrypt;
    SideBySideFrontEnd again;
    EXPECT_EQ(run(back, again, 8).succeeded, sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(readFile(at("f" + std::to_string(i)) + ".enc.dec"),
                  testsupport::patternBytes(sizes[i]));
    }
}

// A write, a flush and a naming failing in one worker each, among
// successes: every line in order, each success only after a flush of the
// folder that came after its name, and the first failure after every
// earlier success.
TEST_F(SideBySideCallTest, FaultsInSomeWorkersLeaveTheOthersAndTheOrder) {
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i) {
        names.push_back("ok-" + std::to_string(i));
    }
    names[5] = "w-5";
    names[11] = "f-11";
    names[17] = "r-17";
    CallRequest request;
    for (const std::string& name : names) {
        writeFile(at(name), testsupport::patternBytes(3000));
        request.paths.push_back(at(name));
    }
    NamedFaults system;
    SideBySideFrontEnd frontEnd;
    frontEnd.onReport = [&](const FileReport& report) { system.note("reported " + report.name); };
    const CallSummary summary = run(request, frontEnd, 4, &system);
    EXPECT_TRUE(summary.failed);
    EXPECT_EQ(summary.succeeded, names.size() - 3);
    ASSERT_EQ(frontEnd.reports.size(), names.size());
    const std::string cause = " (" + SystemErrorText(system.error) + ")";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string expected = name.rfind("ok-", 0) == 0
                                         ? ": Data encrypted."
                                         : ": Unable to write Output file!" + cause;
        EXPECT_EQ(frontEnd.reports[i].line, at(name) + expected);
        EXPECT_EQ(fs::exists(at(name) + ".enc"), name.rfind("ok-", 0) == 0) << name;
    }
    const std::vector<std::string> events = system.events();
    for (const std::string& name : names) {
        if (name.rfind("ok-", 0) != 0) {
            continue;
        }
        const auto named = std::find(events.begin(), events.end(), "named " + name + ".enc");
        const auto reported = std::find(events.begin(), events.end(), "reported " + at(name));
        ASSERT_NE(named, events.end()) << name;
        ASSERT_NE(reported, events.end()) << name;
        EXPECT_NE(std::find(named, reported, "folder flushed"), reported)
            << name << " was reported before a flush of its folder";
    }
}

// A stop while several jobs run: each file reported once, no temporary
// left, nothing half-written under an output's name.
TEST_F(SideBySideCallTest, AStopWithSeveralJobsRunningLeavesNothingHalfDone) {
    CallRequest request;
    for (int i = 0; i < 12; ++i) {
        const std::string name = at("big" + std::to_string(i));
        writeFile(name, testsupport::patternBytes(std::size_t{6} << 20));
        request.paths.push_back(name);
    }
    std::atomic<bool> interrupt{false};
    request.job.interrupt = &interrupt;
    SideBySideFrontEnd frontEnd;
    frontEnd.interrupt = &interrupt;
    // The stop comes once the workers have written a few chunks each.
    NamedFaults system;
    std::atomic<int> writes{0};
    system.afterWrite = [&] {
        if (++writes == 12) {
            interrupt = true;
        }
    };
    const CallSummary summary = run(request, frontEnd, 4, &system);
    EXPECT_TRUE(summary.stopped);
    ASSERT_EQ(frontEnd.reports.size(), request.paths.size());
    for (std::size_t i = 0; i < request.paths.size(); ++i) {
        const FileReport& report = frontEnd.reports[i];
        EXPECT_EQ(report.name, request.paths[i]);
        const std::string output = request.paths[i] + ".enc";
        if (report.kind == Kind::Job && report.outcome.succeeded()) {
            EXPECT_EQ(fs::file_size(output), std::size_t{6} << 20) << output;
        } else {
            EXPECT_TRUE(report.kind == Kind::NotRun || report.outcome.interrupted()) << report.line;
            EXPECT_FALSE(fs::exists(output)) << output;
        }
    }
    for (const auto& entry : fs::directory_iterator(m_dir.path())) {
        EXPECT_EQ(entry.path().string().find("taviencrypt-part"), std::string::npos)
            << entry.path();
    }
}

// Existing outputs among jobs side by side: each question comes in its
// file's turn, after the lines of the files before it, and its answer holds.
TEST_F(SideBySideCallTest, QuestionsComeInTheFilesOrder) {
    CallRequest request;
    for (int i = 0; i < 8; ++i) {
        const std::string name = at("f" + std::to_string(i));
        writeFile(name, testsupport::patternBytes(static_cast<std::size_t>(1000 + i)));
        request.paths.push_back(name);
    }
    writeFile(at("f2.enc"), testsupport::patternBytes(5));
    writeFile(at("f5.enc"), testsupport::patternBytes(5));
    SideBySideFrontEnd frontEnd;
    frontEnd.answers = {CallFrontEnd::Replace::Yes, CallFrontEnd::Replace::No};
    run(request, frontEnd, 4);
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        const std::string name = at("f" + std::to_string(i));
        if (i == 2 || i == 5) {
            expected.push_back("asked " + name + ".enc");
        }
        expected.push_back(i == 5 ? name + ".enc" : name);
    }
    EXPECT_EQ(frontEnd.seen, expected);
    EXPECT_EQ(readFile(at("f2.enc")),
              testsupport::encryptedWithJobDigest(testsupport::patternBytes(1002)));
    EXPECT_EQ(readFile(at("f5.enc")), testsupport::patternBytes(5));
    EXPECT_EQ(frontEnd.reports[5].kind, Kind::NotReplaced);
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, CallTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "DialogLike" : "CommandLineLike";
                         });

}  // namespace
