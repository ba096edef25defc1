// The one job over every source and sink: what it writes, what it refuses,
// and what it leaves when a step fails. Built for both platforms; the cases
// that need what only POSIX has (modes, owners, links, /proc) are marked.
#include "core/run_job.h"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/block_pipeline.h"
#include "core/cipher_session.h"
#include "core/folder_flushes.h"
#include "core/input_file.h"
#include "core/output_policy.h"
#include "faulty_output_system.h"
#include "job_fixtures.h"
#include "portable_files.h"
#include "quorvel.h"
#include "recording_progress.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;
using testsupport::encryptedWithJobDigest;
using testsupport::FaultyOutputSystem;
using testsupport::HookProgress;
using testsupport::jobDigest;
#ifndef _WIN32
using testsupport::modeOf;
#endif
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

#ifndef _WIN32
constexpr uid_t kOtherUser = 12345;
#endif

// Where the job's bytes come from, as the command line's cases give them.
enum class Source { InputFile, StandardInputFromFile, StandardInputFromPipe };

const char* nameOf(Source source) {
    switch (source) {
        case Source::InputFile:
            return "input_file";
        case Source::StandardInputFromFile:
            return "standard_input_from_a_file";
        case Source::StandardInputFromPipe:
            return "standard_input_from_a_pipe";
    }
    return "";
}

// A source over path's content; a pipe is fed by a thread of its own.
class SourceFor {
  public:
    SourceFor(Source kind, const std::string& path) : m_kind(kind) {
        if (kind == Source::InputFile) {
            InputOpenError error;
            m_file = InputFile::Open(path, error);
        } else if (kind == Source::StandardInputFromFile) {
            m_fd = testsupport::openForReading(path);
        } else {
            int ends[2];
            if (!testsupport::makePipe(ends)) {
                std::abort();
            }
            m_fd = ends[0];
            m_feeder = std::thread([data = readFile(path), in = ends[1]] {
                std::size_t done = 0;
                while (done < data.size()) {
                    const long long put =
                        testsupport::writeDescriptor(in, data.data() + done, data.size() - done);
                    if (put <= 0) {
                        break;  // the job stopped reading
                    }
                    done += static_cast<std::size_t>(put);
                }
                testsupport::closeDescriptor(in);
            });
        }
    }
    ~SourceFor() {
        if (m_fd >= 0) {
            testsupport::closeDescriptor(m_fd);
        }
        if (m_feeder.joinable()) {
            m_feeder.join();
        }
    }
    std::unique_ptr<JobSource> take() {
        return m_kind == Source::InputFile ? JobSource::File(std::move(m_file))
                                           : JobSource::Stream(m_fd);
    }

  private:
    Source m_kind;
    InputFile m_file;
    int m_fd = -1;
    std::thread m_feeder;
};

JobOutcome runInto(Source source, const std::string& input, std::unique_ptr<JobSink> sink,
                   const JobOptions& options = {}, ProgressSink* progress = nullptr,
                   const CallShares& shares = {}) {
    SourceFor from(source, input);
    NullProgress none;
    return RunJob(from.take(), std::move(sink), jobDigest(), Direction::Encrypt,
                  progress != nullptr ? *progress : none, options, shares);
}

const Source kSources[] = {Source::InputFile, Source::StandardInputFromFile,
                           Source::StandardInputFromPipe};

class RunJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef _WIN32
        signal(SIGXFSZ, SIG_IGN);
        signal(SIGPIPE, SIG_IGN);
#endif
    }
    TempDir m_dir;
};

// Every fault the output system can have, for every source: the earlier
// output stays as it was, with -f too, and no other file is left. A folder
// flush fails after the rename: the output has its name, which may not
// last, and the job fails.
TEST_F(RunJobTest, AFailingNamedOutputLeavesTheOldOneWhateverTheSource) {
    struct Case {
        const char* name;
        std::function<void(FaultyOutputSystem&)> arrange;
        bool interrupt;
        const char* text;
        bool renamed = false;
    };
    const std::vector<Case> cases = {
        {"succeeds", [](FaultyOutputSystem&) {}, false, "Data encrypted."},
        {"write_fails_part_way", [](FaultyOutputSystem& s) { s.failWriteAfter = 300 * 1024; },
         false, "Unable to write Output file!"},
        {"flush_fails", [](FaultyOutputSystem& s) { s.failFlush = true; }, false,
         "Unable to write Output file!"},
#ifndef _WIN32
        // POSIX only: Windows has no unnamed temporaries to link.
        {"link_fails", [](FaultyOutputSystem& s) { s.failLink = true; }, false,
         "Unable to write Output file!"},
#endif
        {"rename_fails", [](FaultyOutputSystem& s) { s.failRename = true; }, false,
         "Unable to write Output file!"},
        {"rename_fails_named",
         [](FaultyOutputSystem& s) {
             s.noUnnamedTemporaries = true;
             s.failRename = true;
         },
         false, "Unable to write Output file!"},
        {"folder_flush_fails", [](FaultyOutputSystem& s) { s.failFolderSync = true; }, false,
         "Unable to write Output file!", true},
        {"interrupted", [](FaultyOutputSystem&) {}, true, "Job interrupted."},
        // Told about, not refused: the job made the file.
        {"no_permissions_kept",
         [](FaultyOutputSystem& s) {
             s.fixedMode = 0755;
             s.failSetMode = EPERM;
         },
         false, "Data encrypted."},
    };
    const std::string input = m_dir.file("in");
    const std::string output = m_dir.file("in.enc");
    const Bytes plain = testsupport::patternBytes(700 * 1024);
    const Bytes old(50, 0x55);
    writeFile(input, plain);
    for (const Source source : kSources) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(source)) + " " + c.name);
            writeFile(output, old);
            FaultyOutputSystem system;
            c.arrange(system);
            std::atomic<bool> interrupt{c.interrupt};
            JobOptions options;
            options.outputSystem = &system;
            options.interrupt = &interrupt;
            const JobOutcome outcome = runInto(source, input, JobSink::File(output, true), options);
            EXPECT_STREQ(outcome.text, c.text) << outcome.cause();
            EXPECT_EQ(readFile(output),
                      outcome.succeeded() || c.renamed ? encryptedWithJobDigest(plain) : old);
            EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"in", "in.enc"}));
            EXPECT_EQ(readFile(input), plain);
            EXPECT_EQ(kr_getTavi(), nullptr);
        }
    }
}

// A caller that has just found the output's name free lets the job skip
// looking it up again: a file that took the name since is still never
// written over, and the job fails as one whose output exists; a name that
// stays free is taken as ever. Both kinds of temporary.
TEST_F(RunJobTest, ANameFoundFreeButTakenSinceIsNotWrittenOver) {
    const std::string input = m_dir.file("in");
    const std::string output = m_dir.file("in.enc");
    const Bytes plain = testsupport::patternBytes(1000);
    const Bytes old(50, 0x55);
    writeFile(input, plain);
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        FaultyOutputSystem system;
        system.noUnnamedTemporaries = !unnamed;
        JobOptions options;
        options.outputSystem = &system;
        writeFile(output, old);
        const JobOutcome taken =
            runInto(Source::InputFile, input, JobSink::File(output, false, true), options);
        EXPECT_STREQ(taken.text, "Unable to open Output file!");
        EXPECT_EQ(taken.error, NameExistsError());
        EXPECT_EQ(readFile(output), old);
        EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"in", "in.enc"}));

        fs::remove(output);
        const JobOutcome free =
            runInto(Source::InputFile, input, JobSink::File(output, false, true), options);
        EXPECT_STREQ(free.text, "Data encrypted.") << free.cause();
        EXPECT_EQ(readFile(output), encryptedWithJobDigest(plain));
        EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"in", "in.enc"}));
        fs::remove(output);
    }
}

// The jobs of one call, from every source, through one object: they start
// the call's writing thread once, and one that fails leaves the next its own
// bytes and nothing of its own.
TEST_F(RunJobTest, TheJobsOfOneCallShareTheirThreadsPastAFailedJob) {
    struct Step {
        const char* name;
        uint64_t failWriteAfter;
        bool interrupt;
        const char* text;
    };
    const Step steps[] = {
        {"succeeds", UINT64_MAX, false, "Data encrypted."},
        {"write_fails_part_way", 300 * 1024, false, "Unable to write Output file!"},
        {"succeeds_after_a_failed_write", UINT64_MAX, false, "Data encrypted."},
        {"interrupted", UINT64_MAX, true, "Job interrupted."},
        {"succeeds_after_an_interruption", UINT64_MAX, false, "Data encrypted."},
    };
    const std::string input = m_dir.file("in");
    const std::string output = m_dir.file("in.enc");
    const Bytes old(50, 0x55);
    const PipelineThreadCount before = PipelineThreadsForTesting();
    {
        PipelineBuffers shared;
        uint32_t seed = 1;
        for (const Source source : kSources) {
            for (const Step& step : steps) {
                SCOPED_TRACE(std::string(nameOf(source)) + " " + step.name);
                const Bytes plain = testsupport::patternBytes(700 * 1024 + seed, seed);
                ++seed;
                writeFile(input, plain);
                writeFile(output, old);
                FaultyOutputSystem system;
                system.failWriteAfter = step.failWriteAfter;
                std::atomic<bool> interrupt{step.interrupt};
                JobOptions options;
                options.outputSystem = &system;
                options.interrupt = &interrupt;
                CallShares shares;
                shares.pipelineBuffers = &shared;
                const JobOutcome outcome =
                    runInto(source, input, JobSink::File(output, true), options, nullptr, shares);
                EXPECT_STREQ(outcome.text, step.text) << outcome.cause();
                EXPECT_EQ(readFile(output),
                          outcome.succeeded() ? encryptedWithJobDigest(plain) : old);
                EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"in", "in.enc"}));
            }
        }
        EXPECT_EQ(PipelineThreadsForTesting().started - before.started, 1U);
    }
    EXPECT_EQ(PipelineThreadsForTesting().running, before.running);
}

#ifndef _WIN32
// POSIX only, from here to the folder flushes: links to the input, /dev/fd,
// a silent stream's keep-alive (Windows lets nobody open a running job's
// temporary), an input cut short while it is read (Windows lets nobody
// write it), permission bits, owners and folders that may not be written.

// A job of several chunks writes on a thread of its own where a write can
// wait for the disk, and on its own thread into a file in memory (tmpfs),
// where handing the chunks over costs more than it saves. Both outputs are
// the same bytes.
TEST_F(RunJobTest, OnlyWritesThatCanWaitGoToAThreadOfTheirOwn) {
    const auto inMemory = [](const std::string& folder) {
        struct statfs info {};
        return statfs(folder.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
    };
    if (!inMemory("/dev/shm") || inMemory(m_dir.path().string())) {
        GTEST_SKIP() << "needs a tmpfs at /dev/shm and the test's folder on a disk";
    }
    TempDir memory("/dev/shm");
    const Bytes plain = testsupport::patternBytes(3 * 1024 * 1024 + 5, 7);
    const std::string input = m_dir.file("in");
    writeFile(input, plain);
    for (const bool onDisk : {true, false}) {
        SCOPED_TRACE(onDisk ? "on the disk" : "in memory");
        const std::string output = onDisk ? m_dir.file("in.enc") : memory.file("in.enc");
        const PipelineThreadCount before = PipelineThreadsForTesting();
        const JobOutcome outcome = runInto(Source::InputFile, input, JobSink::File(output, false));
        EXPECT_STREQ(outcome.text, "Data encrypted.") << outcome.cause();
        EXPECT_EQ(readFile(output), encryptedWithJobDigest(plain));
        EXPECT_EQ(PipelineThreadsForTesting().started - before.started, onDisk ? 1U : 0U);
    }
}

// Whatever name or descriptor leads to the input, the job refuses it before
// it writes anything.
TEST_F(RunJobTest, ASinkThatIsTheInputIsRefusedBeforeAnythingIsWritten) {
    const std::string input = m_dir.file("data");
    const Bytes plain = testsupport::patternBytes(5000);
    struct Case {
        const char* name;
        Source source;
        // The sink, made after the input exists.
        std::function<std::unique_ptr<JobSink>(std::vector<int>& open)> sink;
    };
    auto standardOutput = [&](int flags) {
        return [&input, flags](std::vector<int>& fds) {
            fds.push_back(open(input.c_str(), flags | O_CLOEXEC));
            return JobSink::Stream(fds.back());
        };
    };
    auto named = [](const std::string& path) {
        return [path](std::vector<int>&) { return JobSink::File(path, true); };
    };
    const Case cases[] = {
        // encrypt -f -o data - < data
        {"named_output_is_standard_input", Source::StandardInputFromFile, named(input)},
        {"named_output_is_a_hard_link_to_it", Source::StandardInputFromFile,
         named(m_dir.file("hard"))},
        {"named_output_is_a_symbolic_link_to_it", Source::StandardInputFromFile,
         named(m_dir.file("soft"))},
        // encrypt -o - data >> data
        {"standard_output_appends_to_the_input", Source::InputFile,
         standardOutput(O_WRONLY | O_APPEND)},
        // encrypt -o - data 1<>data
        {"standard_output_opens_the_input", Source::InputFile, standardOutput(O_RDWR)},
        {"standard_output_is_standard_input", Source::StandardInputFromFile,
         standardOutput(O_WRONLY | O_APPEND)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_dir.file("hard"));
        fs::remove(m_dir.file("soft"));
        writeFile(input, plain);
        ASSERT_EQ(link(input.c_str(), m_dir.file("hard").c_str()), 0);
        ASSERT_EQ(symlink("data", m_dir.file("soft").c_str()), 0);
        std::vector<int> fds;
        std::unique_ptr<JobSink> sink = c.sink(fds);
        const JobOutcome outcome = runInto(c.source, input, std::move(sink));
        for (int fd : fds) {
            close(fd);
        }
        EXPECT_STREQ(outcome.text, "Unable to open Output file!");
        EXPECT_EQ(outcome.cause(), "the output would be the input itself");
        EXPECT_EQ(readFile(input), plain);
        EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"data", "hard", "soft"}));
    }
}

// A job waiting for a silent source keeps marking its temporary as written,
// so that no other job, on this mount or another, takes it for litter.
TEST_F(RunJobTest, ASilentSourceKeepsItsTemporaryAlive) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::thread late([in = ends[1]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Bytes data = testsupport::patternBytes(300);
        EXPECT_EQ(write(in, data.data(), data.size()), 300);
        close(in);
    });
    FaultyOutputSystem system;
    system.noUnnamedTemporaries = true;
    JobOptions options;
    options.outputSystem = &system;
    options.touchEverySeconds = 0;
    NullProgress progress;
    const JobOutcome outcome = RunJob(JobSource::Stream(ends[0]), JobSink::File(m_dir.file("out")),
                                      jobDigest(), Direction::Encrypt, progress, options);
    late.join();
    close(ends[0]);
    EXPECT_TRUE(outcome.succeeded()) << outcome.text;
    EXPECT_GE(system.touches, 2) << "touched while it waited";
}

// A named input written to a stream is read through the checked input: a
// change during the job fails it, as it fails a file job.
TEST_F(RunJobTest, ANamedInputThatShrinksWhileItIsStreamedFails) {
    const std::string input = m_dir.file("in");
    writeFile(input, testsupport::patternBytes(3 * 1024 * 1024));
    const int sink = open(m_dir.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    HookProgress progress([&] { ASSERT_EQ(truncate(input.c_str(), 1000), 0); });
    const JobOutcome outcome =
        runInto(Source::InputFile, input, JobSink::Stream(sink), {}, &progress);
    close(sink);
    EXPECT_STREQ(outcome.text, "Unable to read Input file!");
    EXPECT_NE(outcome.cause(), "");
}

// A stream from a file takes that file's bits; one from a pipe counts as a
// private file; the umask narrows both.
TEST_F(RunJobTest, AStreamIntoANamedFileGetsTheModeOfItsSource) {
    struct Case {
        const char* name;
        Source source;
        mode_t inputMode;
        mode_t umask;
        mode_t expected;
    };
    const Case cases[] = {
        {"private_file_on_standard_input", Source::StandardInputFromFile, 0600, 022, 0600},
        {"readable_file_on_standard_input", Source::StandardInputFromFile, 0644, 022, 0644},
        {"read_only_file_keeps_the_owners_write", Source::StandardInputFromFile, 0444, 022, 0644},
        {"pipe", Source::StandardInputFromPipe, 0644, 022, 0600},
        {"pipe_under_a_tight_umask", Source::StandardInputFromPipe, 0644, 0277, 0600},
    };
    const std::string input = m_dir.file("in");
    writeFile(input, testsupport::patternBytes(2000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_dir.file("out"));
        chmod(input.c_str(), c.inputMode);
        const mode_t saved = umask(c.umask);
        const JobOutcome outcome = runInto(c.source, input, JobSink::File(m_dir.file("out")));
        umask(saved);
        EXPECT_TRUE(outcome.succeeded()) << outcome.text << " " << outcome.cause();
        EXPECT_EQ(modeOf(m_dir.file("out")), c.expected) << std::oct << modeOf(m_dir.file("out"));
    }
    chmod(input.c_str(), 0644);
}

// Where the file system keeps no permissions, a file the job makes goes on
// with the mount's bits and the job says so; an existing output written in
// place that would stay wider than it may be is refused.
TEST_F(RunJobTest, AFileSystemWithoutPermissionsIsToldAbout) {
    struct Case {
        const char* name;
        int setModeError;
        bool existing;
        const char* text;
    };
    const Case cases[] = {
        {"change_refused", EPERM, false, "Data encrypted."},
        {"change_unsupported", ENOSYS, false, "Data encrypted."},
        {"change_ignored", 0, false, "Data encrypted."},
        {"replaced_by_a_new_file", EPERM, true, "Data encrypted."},
        {"another_failure", EIO, false, "Unable to open Output file!"},
    };
    const std::string input = m_dir.file("in");
    const Bytes plain = testsupport::patternBytes(3000);
    writeFile(input, plain);
    chmod(input.c_str(), 0600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_dir.file("in.enc"));
        if (c.existing) {
            writeFile(m_dir.file("in.enc"), Bytes(5, 5));
        }
        FaultyOutputSystem system;
        system.fixedMode = 0755;
        system.failSetMode = c.setModeError;
        JobOptions options;
        options.outputSystem = &system;
        const JobOutcome outcome =
            runInto(Source::InputFile, input, JobSink::File(m_dir.file("in.enc")), options);
        EXPECT_STREQ(outcome.text, c.text);
        if (outcome.succeeded()) {
            ASSERT_NE(outcome.note, nullptr);
            EXPECT_NE(std::string(outcome.note).find("keeps no permissions"), std::string::npos);
            EXPECT_EQ(readFile(m_dir.file("in.enc")), encryptedWithJobDigest(plain));
        } else {
            EXPECT_EQ(outcome.cause(), "the output's permissions cannot be narrowed");
        }
    }
    // Where modes are kept, nothing is said.
    fs::remove(m_dir.file("in.enc"));
    const JobOutcome plainJob =
        runInto(Source::InputFile, input, JobSink::File(m_dir.file("in.enc")));
    EXPECT_TRUE(plainJob.succeeded());
    EXPECT_EQ(plainJob.note, nullptr);
}

TEST_F(RunJobTest, AnOutputInPlaceThatKeepsNoPermissionsIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a folder that another user may not write";
    }
    const std::string folder = m_dir.file("ro");
    mkdir(folder.c_str(), 0755);
    const std::string input = folder + "/in";
    writeFile(input, testsupport::patternBytes(3000));
    chmod(input.c_str(), 0600);
    chown(input.c_str(), 65534, 65534);
    const std::string output = folder + "/in.enc";
    const Bytes old(77, 0x55);
    writeFile(output, old);
    chown(output.c_str(), 65534, 65534);
    chmod(output.c_str(), 0644);
    chmod(folder.c_str(), 0555);
    const int status = testsupport::runInChild([&] {
        FaultyOutputSystem system;
        system.fixedMode = 0755;
        system.failSetMode = EPERM;
        JobOptions options;
        options.outputSystem = &system;
        const JobOutcome outcome =
            runInto(Source::InputFile, input, JobSink::File(output, true), options);
        return outcome.text == std::string("Unable to open Output file!") ? 0 : 1;
    });
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(output), old);
}

// Root streaming into a shared folder follows no other user's link.
TEST_F(RunJobTest, AStreamIntoASharedFolderTrustsNoOtherUsersLink) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as several users";
    }
    const std::string shared = m_dir.file("sticky");
    mkdir(shared.c_str(), 01777);
    chmod(shared.c_str(), 01777);
    const std::string victim = m_dir.file("victim");
    const Bytes victimBytes(10, 0x77);
    writeFile(victim, victimBytes);
    const std::string output = shared + "/x.enc";
    ASSERT_EQ(symlink(victim.c_str(), output.c_str()), 0);
    ASSERT_EQ(lchown(output.c_str(), kOtherUser, kOtherUser), 0);
    const std::string input = m_dir.file("in");
    writeFile(input, testsupport::patternBytes(1000));
    for (const Source source : {Source::StandardInputFromFile, Source::StandardInputFromPipe}) {
        SCOPED_TRACE(nameOf(source));
        const JobOutcome outcome = runInto(source, input, JobSink::File(output, true));
        EXPECT_STREQ(outcome.text, "Unable to open Output file!");
        EXPECT_EQ(readFile(victim), victimBytes);
    }
}

// Two jobs on one output written in place (its folder may not be written):
// the second is refused while the first holds it.
TEST_F(RunJobTest, TwoJobsInPlaceOnOneOutputNeverRunAtOnce) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a folder that another user may not write";
    }
    const std::string folder = m_dir.file("ro");
    mkdir(folder.c_str(), 0755);
    const std::string input = folder + "/in";
    const Bytes plain = testsupport::patternBytes(600 * 1024);
    writeFile(input, plain);
    chmod(input.c_str(), 0644);
    // Another input with the same output: its own lock does not keep it out.
    const std::string other = folder + "/other";
    writeFile(other, Bytes(3000, 1));
    chmod(other.c_str(), 0644);
    const std::string output = folder + "/in.enc";
    writeFile(output, Bytes(77, 0x55));
    chown(output.c_str(), 65534, 65534);
    chmod(output.c_str(), 0644);
    chmod(folder.c_str(), 0555);
    const int status = testsupport::runInChild([&] {
        int second = -1;
        HookProgress progress([&] {
            second = testsupport::runInChild(
                [&] {
                    cfb_Reset();  // this copy of the process inherited the first job's state
                    kr_freeAll();
                    const JobOutcome outcome =
                        runInto(Source::InputFile, other, JobSink::File(output, true));
                    return outcome.text == std::string("Unable to open Output file!") &&
                                   outcome.cause().find("sharing violation") != std::string::npos
                               ? 0
                               : 1;
                },
                false);
        });
        // The fork comes from the job's own thread (see the job safety tests).
        SetThreadStartFailureForTesting(true);
        const JobOutcome first =
            runInto(Source::InputFile, input, JobSink::File(output, true), {}, &progress);
        SetThreadStartFailureForTesting(false);
        return first.succeeded() && second == 0 ? 0 : 10 + second;
    });
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(output), encryptedWithJobDigest(plain));
}

#endif  // _WIN32

// A call's jobs may share their folders' flushes: each output's data is on
// disk before its name, its name lasts once flush() has run, and no more
// than the most folders wait at once.
TEST_F(RunJobTest, FolderFlushesAreSharedByTheJobsOfACall) {
    const Bytes plain = testsupport::patternBytes(5000);
    const std::size_t kFolders = FolderFlushes::kMostFolders + 1;
    for (std::size_t folder = 0; folder < kFolders; ++folder) {
        fs::create_directory(m_dir.file("d" + std::to_string(folder)));
        for (int file = 0; file < 3; ++file) {
            writeFile(m_dir.file("d" + std::to_string(folder) + "/f" + std::to_string(file)),
                      plain);
        }
    }
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        FaultyOutputSystem system;
        system.noUnnamedTemporaries = named;
        FolderFlushes flushes;
        JobOptions options;
        options.outputSystem = &system;
        CallShares shares;
        shares.folderFlushes = &flushes;
        for (std::size_t folder = 0; folder < FolderFlushes::kMostFolders; ++folder) {
            for (int file = 0; file < 3; ++file) {
                const std::string input =
                    m_dir.file("d" + std::to_string(folder) + "/f" + std::to_string(file));
                const JobOutcome outcome =
                    runInto(Source::InputFile, input, JobSink::File(input + ".enc", true), options,
                            nullptr, shares);
                ASSERT_TRUE(outcome.succeeded()) << outcome.cause();
                EXPECT_TRUE(outcome.awaitsFolderFlush);
                EXPECT_EQ(readFile(input + ".enc"), encryptedWithJobDigest(plain));
            }
        }
        EXPECT_EQ(system.folderSyncs, 0u);
        EXPECT_EQ(flushes.folders(), FolderFlushes::kMostFolders);
        // One folder more: those that wait are flushed first, once each.
        const std::string last = m_dir.file("d" + std::to_string(kFolders - 1) + "/f0");
        ASSERT_TRUE(runInto(Source::InputFile, last, JobSink::File(last + ".enc", true), options,
                            nullptr, shares)
                        .succeeded());
        EXPECT_EQ(system.folderSyncs, FolderFlushes::kMostFolders);
        EXPECT_EQ(flushes.folders(), 1u);
        flushes.flush();
        EXPECT_EQ(system.folderSyncs, kFolders);
        EXPECT_TRUE(flushes.empty());

        // Without them, and for a failed job, nothing waits.
        const JobOutcome alone =
            runInto(Source::InputFile, last, JobSink::File(last + ".enc", true), [&] {
                JobOptions own;
                own.outputSystem = &system;
                return own;
            }());
        EXPECT_FALSE(alone.awaitsFolderFlush);
        EXPECT_EQ(system.folderSyncs, kFolders + 1);
        system.failRename = true;
        const JobOutcome failed = runInto(
            Source::InputFile, last, JobSink::File(last + ".enc", true), options, nullptr, shares);
        EXPECT_FALSE(failed.succeeded());
        EXPECT_FALSE(failed.awaitsFolderFlush);
        EXPECT_TRUE(flushes.empty());
        for (std::size_t folder = 0; folder < kFolders; ++folder) {
            for (int file = 0; file < 3; ++file) {
                fs::remove(m_dir.file("d" + std::to_string(folder) + "/f" + std::to_string(file) +
                                      ".enc"));
            }
        }
    }
}

// A folder whose flush fails may lose the output's name: a job flushed at
// once fails with the flush's error, and a call's flushes name the folder
// whose outputs waited for it, those flushed early included.
TEST_F(RunJobTest, AFailedFolderFlushIsAFailedJob) {
    const Bytes plain = testsupport::patternBytes(3000);
    for (const char* folder : {"a", "b"}) {
        fs::create_directory(m_dir.file(folder));
        writeFile(m_dir.file(folder) + "/in", plain);
    }
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        FaultyOutputSystem system;
        system.noUnnamedTemporaries = named;
        system.failFolderSync = true;
        const std::string a = m_dir.file("a") + "/in";
        JobOptions alone;
        alone.outputSystem = &system;
        const JobOutcome failed = runInto(Source::InputFile, a, JobSink::File(a + ".enc"), alone);
        EXPECT_STREQ(failed.text, "Unable to write Output file!");
        EXPECT_EQ(failed.error, system.error);
        EXPECT_EQ(system.folderSyncs, 1u);

        FolderFlushes flushes;
        CallShares shared;
        shared.folderFlushes = &flushes;
        std::vector<std::string> waiting;
        for (const char* folder : {"a", "b"}) {
            const std::string input = m_dir.file(folder) + "/in";
            const JobOutcome outcome = runInto(
                Source::InputFile, input, JobSink::File(input + ".enc"), alone, nullptr, shared);
            ASSERT_TRUE(outcome.succeeded()) << outcome.cause();
            ASSERT_TRUE(outcome.awaitsFolderFlush);
            waiting.push_back(outcome.flushFolder);
        }
        EXPECT_NE(waiting[0], waiting[1]);
        const std::vector<FolderFlushes::Failure> failures = flushes.flush();
        ASSERT_EQ(failures.size(), 2u);
        for (std::size_t i = 0; i < failures.size(); ++i) {
            EXPECT_EQ(failures[i].folder, waiting[i]);
            EXPECT_EQ(failures[i].error, system.error);
        }
        EXPECT_TRUE(flushes.flush().empty()) << "told once";
        system.failFolderSync = false;
        EXPECT_TRUE(runInto(Source::InputFile, a, JobSink::File(a + ".enc"), alone, nullptr, shared)
                        .succeeded());
        EXPECT_TRUE(flushes.flush().empty());
        for (const char* folder : {"a", "b"}) {
            fs::remove(m_dir.file(folder) + "/in.enc");
        }
    }
}

#ifndef _WIN32
// POSIX only: on Windows no handle of the folder is held, and the open
// input keeps its folder in place instead.
// A job the walk found must land in the folder it was found in.
TEST_F(RunJobTest, AnOutputFolderOtherThanTheOneAskedForIsRefused) {
    const std::string input = m_dir.file("in");
    writeFile(input, testsupport::patternBytes(300));
    struct stat folder {};
    ASSERT_EQ(stat(m_dir.path().c_str(), &folder), 0);
    JobOptions options;
    options.outputFolder = FileIdentity{static_cast<uint64_t>(folder.st_dev),
                                        static_cast<uint64_t>(folder.st_ino) + 1};
    const JobOutcome refused =
        runInto(Source::InputFile, input, JobSink::File(input + ".enc", true), options);
    EXPECT_STREQ(refused.text, "Unable to open Output file!");
    EXPECT_NE(refused.cause().find("leads out of the folder walked"), std::string::npos)
        << refused.cause();
    EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"in"}));

    options.outputFolder =
        FileIdentity{static_cast<uint64_t>(folder.st_dev), static_cast<uint64_t>(folder.st_ino)};
    EXPECT_TRUE(runInto(Source::InputFile, input, JobSink::File(input + ".enc", true), options)
                    .succeeded());
}
#endif  // _WIN32

// The jobs of a call share the key setup while their digest stays the same:
// each output is still the format's for its own key, and the library holds
// nothing once the call's key setup is gone.
TEST_F(RunJobTest, TheJobsOfACallShareTheKeySetupOfTheirDigest) {
    const std::string input = m_dir.file("in");
    const Bytes plain = testsupport::patternBytes(5000);
    writeFile(input, plain);
    const auto& other = testsupport::kDigestVectors[1];
    const std::array<uint8_t, 32> otherDigest = testsupport::fromHex(other.digestHex);
    {
        CallKeySetup keySetup;
        CallShares shares;
        shares.keySetup = &keySetup;
        // The job's key, another, and the job's again.
        for (const bool jobKey : {true, true, false, true}) {
            SourceFor from(Source::InputFile, input);
            NullProgress none;
            const JobOutcome outcome =
                RunJob(from.take(), JobSink::File(input + ".enc", true),
                       jobKey ? jobDigest() : testsupport::digestOf(otherDigest),
                       Direction::Encrypt, none, {}, shares);
            ASSERT_TRUE(outcome.succeeded()) << outcome.cause();
            EXPECT_EQ(readFile(input + ".enc"),
                      jobKey ? encryptedWithJobDigest(plain)
                             : testsupport::transformedWith(plain, otherDigest, true));
            // Held for the next job.
            EXPECT_NE(kr_getTavi(), nullptr);
        }
    }
    EXPECT_EQ(kr_getTavi(), nullptr);
}

}  // namespace
