#include "core/call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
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

INSTANTIATE_TEST_SUITE_P(FrontEnds, CallTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "DialogLike" : "CommandLineLike";
                         });

}  // namespace
