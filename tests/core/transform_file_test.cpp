/*
 * Runs whole encryption and decryption jobs on real files and checks the returned text, the bytes
 * written and what else is left in the folder. Each test gets its own TempDir, and the expected
 * bytes come from reference::chain. Failures are brought about by limits, permissions, links and a
 * FaultyOutputSystem handed in through JobOptions. The cipher library keeps one key setup and one
 * register for the whole process, so a job must release both; a listener at the end of the file
 * checks that after each test.
 */
#include "core/transform_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <functional>

#include "core/block_pipeline.h"
#include "core/job_checks.h"
#include "core/pending_output.h"
#include "digest_vectors.h"
#include "faulty_output_system.h"
#include "job_fixtures.h"
#include "quorvel.h"
#include "recording_progress.h"
#include "reference_cipher.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
using Bytes = std::vector<uint8_t>;

const auto kDigest = testsupport::fromHex(testsupport::kDigestVectors[0].digestHex);

using testsupport::digestOf;

std::array<uint8_t, 128> referenceIv(const std::array<uint8_t, 32>& digest) {
    return testsupport::ivForDigest(digest);
}

// Tests compare the files written here with a chain under kDigest, so runFileJob has to use that
// same digest.
const char* run(const std::string& input, bool encrypt, const JobOptions& options = {}) {
    return testsupport::runFileJob(input, encrypt, options).text;
}

class TransformFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef _WIN32
        // By default this signal ends the process when a write passes RLIMIT_FSIZE. Ignored, it
        // lets the write fail with an error, which the limit tests need the job to report.
        signal(SIGXFSZ, SIG_IGN);
#endif
    }
    TempDir m_dir;
};

TEST_F(TransformFileTest, SizeGrid) {
    const auto iv = referenceIv(kDigest);
    // Blocks, then the edges of a chunk (512 KiB) and of all chunks in flight
    // (1 MiB), below which a job maps only what its input fills.
    constexpr std::size_t kChunk = 512 * 1024;
    const std::size_t sizes[] = {0,          1,
                                 127,        128,
                                 129,        300,
                                 kChunk - 1, kChunk,
                                 kChunk + 1, 2 * kChunk - 1,
                                 2 * kChunk, 3 * 1024 * 1024 + 17};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string input = m_dir.file("data-" + std::to_string(size));
        const Bytes plain = testsupport::patternBytes(size, static_cast<uint32_t>(size));
        writeFile(input, plain);

        testsupport::RecordingProgress progress;
        // The 1 asks for encryption and the suffix .enc; a 0 decrypts and appends .dec.
        EXPECT_STREQ(TransformFile(input, digestOf(kDigest), 1, progress).text, "Data encrypted.");
        // Rounds up to whole blocks of 128 bytes: 0 gives 0, 1 and 128 give 1, 129 gives 2 and 300
        // gives 3.
        const uint64_t passes = (size + 127) / 128;
        std::vector<std::string> expected = {"range " + std::to_string(passes), "step 1"};
        // The recorder lists a run of steps as one event and counts them in steps. An empty input
        // takes no step, yet its range is still set and reset.
        if (passes > 0) {
            expected.emplace_back("stepIt");
        }
        expected.emplace_back("reset");
        EXPECT_EQ(progress.events, expected);
        EXPECT_EQ(progress.steps, passes);

        const Bytes encrypted = readFile(input + ".enc");
        // The output has exactly the input's length, also when the last block is only partly
        // filled: nothing is padded or added.
        ASSERT_EQ(encrypted.size(), size);
        EXPECT_EQ(encrypted, reference::chain(plain, iv, true));

        EXPECT_STREQ(run(input + ".enc", false), "Date decrypted.");
        EXPECT_EQ(readFile(input + ".enc.dec"), plain);
        EXPECT_EQ(kr_getTavi(), nullptr) << "the job releases the key setup";
    }
}

TEST_F(TransformFileTest, MatchesTheFormatForKeyTexts) {
    const Bytes plain = testsupport::patternBytes(1000, 3);
    const std::string input = m_dir.file("notes.txt");
    writeFile(input, plain);
    for (const auto& vector : testsupport::kDigestVectors) {
        SCOPED_TRACE(vector.name);
        // The check hands over the input and the digest made from the key text, and both are moved
        // into the job. One check therefore serves one job, and each key needs a new one.
        CheckResult check = CheckJobRequest(vector.keyUtf8, input);
        ASSERT_TRUE(check.passed());
        NullProgress progress;
        ASSERT_STREQ(
            TransformFile(std::move(check.input), std::move(check.digest), 1, progress).text,
            "Data encrypted.");
        const auto iv = referenceIv(testsupport::fromHex(vector.digestHex));
        EXPECT_EQ(readFile(input + ".enc"), reference::chain(plain, iv, true));
    }
}

TEST_F(TransformFileTest, AppendsTheSuffixAndReplacesAnOldOutput) {
    const std::string input = m_dir.file("notes.txt");
    writeFile(input, testsupport::patternBytes(500));
    // The old output is longer than the new one, so a size of 500 afterwards shows that no tail of
    // it remained.
    writeFile(input + ".enc", Bytes(5000, 0xEE));
#ifndef _WIN32
    chmod((input + ".enc").c_str(), 0600);
#endif

    EXPECT_STREQ(run(input, true), "Data encrypted.");
    EXPECT_EQ(readFile(input + ".enc").size(), 500U);
#ifndef _WIN32
    struct stat info {};
    stat((input + ".enc").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600U) << "the replaced output's permissions stay";
#endif

    EXPECT_STREQ(run(input + ".enc", false), "Date decrypted.");
    EXPECT_EQ(m_dir.entries(),
              (std::set<std::string>{"notes.txt", "notes.txt.enc", "notes.txt.enc.dec"}));
    // The suffix goes after the whole name; the existing extensions stay.
    EXPECT_EQ(OutputPathFor("a.tar.gz", Direction::Encrypt), "a.tar.gz.enc");
}

#ifndef _WIN32
TEST_F(TransformFileTest, AnOutputLinkWritesThroughToItsTarget) {
    const std::string input = m_dir.file("in");
    const Bytes plain = testsupport::patternBytes(300);
    writeFile(input, plain);
    writeFile(m_dir.file("elsewhere"), Bytes(10, 1));
    // The link's target is relative, so it is resolved from the folder that holds the link, not
    // from the working directory.
    symlink("elsewhere", (input + ".enc").c_str());

    EXPECT_STREQ(run(input, true), "Data encrypted.");
    struct stat link {};
    // Looks at the link itself, where stat would follow it. A job that put a new file in the
    // link's place would fail the check below.
    lstat((input + ".enc").c_str(), &link);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(readFile(m_dir.file("elsewhere")),
              reference::chain(plain, referenceIv(kDigest), true));
}

#endif

// A failing job leaves an older output as it was and no other file.
class JobFailure : public TransformFileTest, public ::testing::WithParamInterface<bool> {
  protected:
    // The parameter true lets the job use an unnamed temporary, false forces one with a hidden
    // name. The options point at m_system, so they must not outlive the test.
    JobOptions options() const {
        m_system.noUnnamedTemporaries = !GetParam();
        JobOptions o;
        o.outputSystem = &m_system;
        return o;
    }
    // The names are compared as a complete set, so a temporary left behind shows up as one entry
    // too many.
    void expectUntouched(const std::set<std::string>& names) {
        EXPECT_EQ(readFile(m_output), m_oldOutput);
        EXPECT_EQ(m_dir.entries(), names);
        EXPECT_EQ(readFile(m_input), m_plain) << "the input is never modified";
    }
    void prepare(std::size_t size = 256 * 1024) {
        m_plain = testsupport::patternBytes(size);
        writeFile(m_input, m_plain);
        writeFile(m_output, m_oldOutput);
    }

    // The paths are built from m_dir, which belongs to the base class and therefore exists before
    // these members are initialized.
    std::string m_input = m_dir.file("in.bin");
    std::string m_output = m_dir.file("in.bin.enc");
    Bytes m_plain;
    Bytes m_oldOutput = Bytes(100, 0x55);
    // Mutable because options is const and still sets the kind of temporary here.
    mutable testsupport::FaultyOutputSystem m_system;
};

#ifndef _WIN32
TEST_P(JobFailure, FileSizeLimitDuringTheWrite) {
    prepare();
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Lower than the 256 KiB of input, so the limit is met part way through the output. Only the
    // soft limit is lowered; a process may raise that again up to its hard limit without
    // privileges.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    NullProgress progress;
    const char* result = TransformFile(m_input, digestOf(kDigest), 1, progress, options()).text;
    // Restored before anything is checked, as the limit holds for the whole process and would hit
    // later writes as well.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_STREQ(result, "Unable to write Output file!");
    expectUntouched({"in.bin", "in.bin.enc"});
    EXPECT_EQ(kr_getTavi(), nullptr);
}

TEST_P(JobFailure, InputChangedWhileRead) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"grows", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }},
        {"shrinks", [](const std::string& p) { truncate(p.c_str(), 1000); }},
        {"rewritten_in_place",
         [](const std::string& p) {
             const int fd = open(p.c_str(), O_WRONLY);
             // One byte is overwritten, so the size stays and only the times can tell. The access
             // time is left alone and the modification time set to a fixed old value, which makes
             // the difference certain however coarse the file system's clock is.
             const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ASSERT_EQ(pwrite(fd, "X", 1, 0), 1);
             futimens(fd, times);
             close(fd);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round writes the input and the old output anew. At 3 MiB the input is larger than
        // the 1 MiB in flight, so there is still something to read when the change happens.
        prepare(3 * 1024 * 1024);
        // Changes the input once the first chunk has been written.
        testsupport::HookProgress progress([&] { c.change(m_input); });
        EXPECT_STREQ(TransformFile(m_input, digestOf(kDigest), 1, progress, options()).text,
                     "Unable to read Input file!");
        EXPECT_EQ(readFile(m_output), m_oldOutput);
        EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"in.bin", "in.bin.enc"}));
    }
}

TEST_P(JobFailure, OutputThatIsTheInputOrNoFile) {
    prepare();
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"symlink_to_input", [&] { symlink("in.bin", m_output.c_str()); }},
        {"hard_link_to_input", [&] { link(m_input.c_str(), m_output.c_str()); }},
        {"folder", [&] { mkdir(m_output.c_str(), 0755); }},
        {"dangling_symlink", [&] { symlink("nowhere/x", m_output.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, be it a link or a folder. For a symbolic link this
        // takes the link and not its target, and for a hard link only that one name, so the input
        // survives.
        std::filesystem::remove_all(m_output);
        c.arrange();
        EXPECT_STREQ(run(m_input, true, options()), "Unable to open Output file!");
        EXPECT_EQ(readFile(m_input), m_plain);
        EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"in.bin", "in.bin.enc"}));
    }
}

TEST_P(JobFailure, UnprivilegedUserMeetsPermissions) {
    prepare();
    const std::string locked = m_dir.file("locked");
    mkdir(locked.c_str(), 0755);
    const std::string lockedInput = locked + "/in.bin";
    writeFile(lockedInput, m_plain);
    writeFile(lockedInput + ".enc", m_oldOutput);
    chmod((lockedInput + ".enc").c_str(), 0666);
    chmod(lockedInput.c_str(), 0644);
    // Without write permission on the folder no file can be made in it. The old output itself is
    // open to all with 0666, so the refusal comes from the folder and not from the file.
    chmod(locked.c_str(), 0555);
    chmod(m_input.c_str(), 0600);  // unreadable for anyone else
    const JobOptions opts = options();

    // Root would pass these permission checks, hence the child. Expectations that fail in a child
    // do not reach this process, so it counts the failures and returns them as its status.
    const int status = testsupport::runInChild([&] {
        int failures = 0;
        failures += std::string(run(lockedInput, true, opts)) != "Unable to open Output file!";
        failures += std::string(run(m_input, true, opts)) != "Unable to open Input file!";
        return failures;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(lockedInput + ".enc"), m_oldOutput);
    std::set<std::string> lockedEntries;
    for (const auto& entry : std::filesystem::directory_iterator(locked)) {
        lockedEntries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(lockedEntries, (std::set<std::string>{"in.bin", "in.bin.enc"}));
    expectUntouched({"in.bin", "in.bin.enc", "locked"});
    // A plain user cannot remove entries from a folder without write permission, so it is given
    // back before the TempDir goes away.
    chmod(locked.c_str(), 0755);
}

#endif

TEST_P(JobFailure, CipherThatCannotBeSetUp) {
    prepare();
    // Another user of the library holds its key setup, then its register.
    const uint8_t otherKey[32] = {7};
    // The library holds one key setup at a time, so the job's own kr_Init has to fail while this
    // one is in place.
    ASSERT_EQ(kr_Init(otherKey, sizeof otherKey), 1);
    EXPECT_STREQ(run(m_input, true, options()), "Unable to initialize cipher!");
    expectUntouched({"in.bin", "in.bin.enc"});
    EXPECT_NE(kr_getTavi(), nullptr) << "the other user's key setup is left alone";
    kr_freeAll();

    const uint8_t otherRegister[128] = {1};
    // Now the key setup is free and only the register is taken. The job gets one step further,
    // fails there and must undo the key setup it has just made.
    ASSERT_EQ(cfb_Init(otherRegister, sizeof otherRegister), 1);
    EXPECT_STREQ(run(m_input, true, options()), "Unable to initalize blockmode!");
    expectUntouched({"in.bin", "in.bin.enc"});
    EXPECT_EQ(kr_getTavi(), nullptr) << "the job released its own key setup";
    // Without this the listener at the end of the file would find a loaded register and abort the
    // run.
    cfb_Reset();
}

TEST_P(JobFailure, InterruptionLeavesNothingBehind) {
    prepare();
    // Raised before the job starts, so the job has to notice it by itself, with no help from a
    // signal.
    std::atomic<bool> interrupt{true};
    JobOptions opts = options();
    opts.interrupt = &interrupt;
    EXPECT_STREQ(run(m_input, true, opts), kJobInterrupted);
    expectUntouched({"in.bin", "in.bin.enc"});
    EXPECT_EQ(kr_getTavi(), nullptr);
}

TEST_P(JobFailure, StaleTemporaryFromAKilledRunIsReplaced) {
    prepare();
    // Litter of a killed run of this output: its pattern, the caller's, unlocked.
    const std::string litter = m_dir.file(".in.bin.enc.0123456789ab.taviencrypt-part");
    writeFile(litter, Bytes(77, 1));
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(litter);
    // The new time is reckoned from the file's own stamp, which avoids converting between the
    // system clock and the file clock.
    std::filesystem::last_write_time(litter, written - std::chrono::minutes(11));
    EXPECT_STREQ(run(m_input, true, options()), "Data encrypted.");
    EXPECT_EQ(readFile(m_output).size(), m_plain.size());
    // The complete set of names shows that the litter is gone as well as the job's own temporary.
    EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"in.bin", "in.bin.enc"}));
}

TEST_P(JobFailure, InputThatIsNoRegularFile) {
    std::set<std::string> names;
#ifndef _WIN32
    const std::string fifo = m_dir.file("pipe");
    // Opening a pipe for reading normally waits for a writer, and there is none here. A job that
    // opened it that way would never return.
    mkfifo(fifo.c_str(), 0644);
    EXPECT_STREQ(run(fifo, true, options()), "Unable to open Input file!") << "and does not hang";
    names.insert("pipe");
#endif
    EXPECT_STREQ(run(m_dir.path().string(), true, options()), "Unable to open Input file!");
    EXPECT_STREQ(run(m_dir.file("absent"), true, options()), "Unable to open Input file!");
    EXPECT_EQ(m_dir.entries(), names);
}

// Runs each JobFailure test twice, once for each kind of temporary.
INSTANTIATE_TEST_SUITE_P(TemporaryKinds, JobFailure, ::testing::Values(true, false),
                         [](const auto& param) { return param.param ? "Unnamed" : "HiddenName"; });

}  // namespace

namespace {

#ifndef _WIN32
// Every failure carries its cause beside the fixed text.
TEST_F(TransformFileTest, FailuresCarryTheirCause) {
    const std::string input = m_dir.file("in");
    writeFile(input, testsupport::patternBytes(300 * 1024));
    struct Case {
        const char* name;
        std::function<JobOutcome()> run;
        const char* text;
        std::string cause;
    };
    // The causes are the system's own messages for EFBIG, ENOENT and EISDIR. The cases share one
    // input, and the last one makes a folder where the decrypted output would go.
    const Case cases[] = {
        {"file_size_limit",
         [&] {
             rlimit saved{};
             getrlimit(RLIMIT_FSIZE, &saved);
             rlimit small = saved;
             small.rlim_cur = 64 * 1024;
             setrlimit(RLIMIT_FSIZE, &small);
             NullProgress progress;
             JobOutcome outcome = TransformFile(input, digestOf(kDigest), 1, progress);
             setrlimit(RLIMIT_FSIZE, &saved);
             return outcome;
         },
         "Unable to write Output file!", "File too large"},
        {"missing_input",
         [&] {
             NullProgress progress;
             return TransformFile(m_dir.file("absent"), digestOf(kDigest), 1, progress);
         },
         "Unable to open Input file!", "No such file or directory"},
        {"output_is_a_folder",
         [&] {
             mkdir((input + ".dec").c_str(), 0755);
             NullProgress progress;
             return TransformFile(input, digestOf(kDigest), 0, progress);
         },
         "Unable to open Output file!", "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JobOutcome outcome = c.run();
        EXPECT_STREQ(outcome.text, c.text);
        EXPECT_EQ(outcome.cause(), c.cause);
    }
}

TEST_F(TransformFileTest, AFullFolderIsReportedAsSuch) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    // The file system holds 256 KiB and the input takes 150 of them. At most 106 KiB remain for an
    // output of the same size as the input, so the write has to run out of space.
    const std::string small = m_dir.file("small");
    mkdir(small.c_str(), 0755);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k"), 0);
    const std::string input = small + "/in";
    writeFile(input, testsupport::patternBytes(150 * 1024));
    NullProgress progress;
    const JobOutcome outcome = TransformFile(input, digestOf(kDigest), 1, progress);
    EXPECT_STREQ(outcome.text, "Unable to write Output file!");
    EXPECT_EQ(outcome.cause(), "No space left on device");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(small)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::set<std::string>{"in"});
    // The checks after the mount are expectations, not assertions, so that a failure still gets
    // here and the folder is not left mounted.
    umount(small.c_str());
}

#endif

// A signal that lands while the output is flushed no longer stops the job:
// the output is then committed whole, and the job says so.
TEST_F(TransformFileTest, AnInterruptionDuringTheFinalFlushIsNoFailure) {
    const std::string input = m_dir.file("in");
    const Bytes plain = testsupport::patternBytes(100 * 1024);
    writeFile(input, plain);
    std::atomic<bool> interrupt{false};
    testsupport::FaultyOutputSystem faults;
    // The flag is down while the data is written and goes up inside the flush, after the last
    // point at which the job may still give up.
    faults.duringFlush = [&] { interrupt.store(true); };
    JobOptions options;
    options.interrupt = &interrupt;
    options.outputSystem = &faults;
    NullProgress progress;
    const JobOutcome outcome = TransformFile(input, digestOf(kDigest), 1, progress, options);
    EXPECT_STREQ(outcome.text, "Data encrypted.");
    EXPECT_EQ(readFile(input + ".enc"), reference::chain(plain, referenceIv(kDigest), true));
}

// Where no thread can be started, the job runs on the calling thread and
// gives the same bytes.
TEST_F(TransformFileTest, WithoutThreadsTheSameBytes) {
    const std::string input = m_dir.file("in");
    // More than two chunks of 512 KiB, with a last block of 77 bytes, so both the hand-over
    // between chunks and the short end are covered.
    const Bytes plain = testsupport::patternBytes(1024 * 1024 + 77);
    writeFile(input, plain);
    const Bytes expected = reference::chain(plain, referenceIv(kDigest), true);

    SetThreadStartFailureForTesting(true);
    EXPECT_STREQ(run(input, true), "Data encrypted.");
    // The switch outlasts the call, so it is turned off before the results are checked and before
    // other tests run.
    SetThreadStartFailureForTesting(false);
    EXPECT_EQ(readFile(input + ".enc"), expected);

#ifndef _WIN32
    // And for real, at an unprivileged user's process limit of one.
    if (geteuid() == 0) {
        // Without the old file gone, the comparison below could pass on what the first half of the
        // test wrote.
        std::filesystem::remove(input + ".enc");
        const int status = testsupport::runInChild([&] {
            // The limit counts the user's processes and threads together. The child uses up the
            // one allowed, so a further thread cannot start.
            const rlimit one{1, 1};
            if (setrlimit(RLIMIT_NPROC, &one) != 0) {
                // A status of 2 tells a limit that could not be set from a job that failed, which
                // gives 1.
                return 2;
            }
            std::string text = run(input, true);
            return text == "Data encrypted." ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile(input + ".enc"), expected);
    }
#endif
}

// After every test of this suite, the library holds no key setup and no
// loaded register: each job released what it took.
class LibraryLeftClean : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        uint8_t block[128] = {};
        const bool keyHeld = kr_getTavi() != nullptr;
        // Tries to encrypt a scratch block: a result other than 0 means that a register is loaded.
        const bool registerLoaded = cfb_Encrypt(block, sizeof block) != 0;
        if (keyHeld || registerLoaded) {
            std::fprintf(stderr, "%s.%s left the cipher library %s\n", test.test_suite_name(),
                         test.name(), keyHeld ? "with a key setup" : "with a loaded register");
            // Ends the whole run, because a leftover key setup or register would make later jobs
            // fail in tests that have nothing to do with it.
            std::abort();
        }
    }
};

// Runs while the program's globals are initialized, so the listener is in place before the first
// test starts. Append takes ownership of it, and the value returned only gives the variable
// something to hold.
const bool g_libraryChecked = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LibraryLeftClean);
    return true;
}();

}  // namespace
