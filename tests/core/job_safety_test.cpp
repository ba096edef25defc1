// The job against other users, other jobs and odd files: it never writes
// where it should not, never widens who may read, never reports success for
// the wrong bytes. Built for both platforms; most cases need what only POSIX
// has (users, modes, links, FIFOs, /proc, fork, FUSE) and are marked so.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "core/block_pipeline.h"
#include "core/job_checks.h"
#include "core/litter_sweep.h"
#include "core/pending_output.h"
#include "core/transform_file.h"
#include "faulty_input_system.h"
#include "faulty_output_system.h"
#include "fuse_mount.h"
#include "job_fixtures.h"
#include "quorvel.h"
#include "recording_progress.h"
#include "reference_cipher.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;
using testsupport::encryptedWithJobDigest;
using testsupport::HookProgress;
using testsupport::jobDigest;
using testsupport::readFile;
using testsupport::runFileJob;
using testsupport::TempDir;
using testsupport::writeFile;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

class JobSafety : public ::testing::Test {
  protected:
#ifndef _WIN32
    void SetUp() override {
        signal(SIGXFSZ, SIG_IGN);
    }
#endif
    TempDir m_dir;
};

// Last written that long ago.
void writtenAgo(const std::string& path, std::chrono::seconds ago) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - ago);
}

// A file held as a running job holds its temporary: locked on POSIX, open
// without sharing on Windows.
class HeldLikeAJob {
  public:
    explicit HeldLikeAJob(const std::string& path) {
#ifdef _WIN32
        m_handle = CreateFileW(fs::path(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        flock(m_fd, LOCK_EX);
#endif
    }
    ~HeldLikeAJob() {
#ifdef _WIN32
        CloseHandle(m_handle);
#else
        close(m_fd);
#endif
    }
    HeldLikeAJob(const HeldLikeAJob&) = delete;
    HeldLikeAJob& operator=(const HeldLikeAJob&) = delete;

  private:
#ifdef _WIN32
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
};

#ifndef _WIN32
// POSIX only, from here to the litter: other users, sticky folders, modes,
// two processes at once, FIFOs and devices, /proc, folders that may not be
// written.
using testsupport::modeOf;

constexpr uid_t kOtherUser = 12345;
constexpr gid_t kOtherGroup = 12345;

struct stat statOf(const std::string& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info;
}

#define REQUIRE_ROOT()                                            \
    do {                                                          \
        if (geteuid() != 0) {                                     \
            GTEST_SKIP() << "needs root to act as several users"; \
        }                                                         \
    } while (0)

// A sticky, world-writable folder such as /tmp, where another user has been
// before root.
TEST_F(JobSafety, SharedFolderTrustsOnlyTheCallersAndTheOwnersEntries) {
    REQUIRE_ROOT();
    struct Case {
        const char* name;
        uid_t folderOwner;
        // Prepares dir/x.enc; the victim lies outside the shared folder.
        std::function<void(const std::string& output, const std::string& victim)> plant;
        bool succeeds;
        bool victimWritten;
    };
    auto linkBy = [](uid_t owner) {
        return [owner](const std::string& output, const std::string& victim) {
            ASSERT_EQ(symlink(victim.c_str(), output.c_str()), 0);
            ASSERT_EQ(lchown(output.c_str(), owner, owner), 0);
        };
    };
    auto fileBy = [](uid_t owner) {
        return [owner](const std::string& output, const std::string&) {
            writeFile(output, Bytes(64, 0x11));
            ASSERT_EQ(chown(output.c_str(), owner, owner), 0);
            chmod(output.c_str(), 0666);
        };
    };
    const Case cases[] = {
        {"another_users_link_is_not_followed", 0, linkBy(kOtherUser), false, false},
        {"the_callers_own_link_is_followed", 0, linkBy(0), true, true},
        {"the_folder_owners_link_is_followed", kOtherUser, linkBy(kOtherUser), true, true},
        {"another_users_file_is_not_replaced", 0, fileBy(kOtherUser), false, false},
        {"the_folder_owners_file_is_replaced", kOtherUser, fileBy(kOtherUser), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const std::string shared = scratch.file("shared");
        mkdir(shared.c_str(), 0777);
        ASSERT_EQ(chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        const std::string victim = scratch.file("victim");
        writeFile(victim, Bytes(10, 0x77));
        const std::string input = shared + "/x";
        const Bytes plain = testsupport::patternBytes(1000);
        writeFile(input, plain);
        const std::string output = input + ".enc";
        c.plant(output, victim);
        const Bytes outputBefore = readFile(output);

        HookProgress progress;
        const JobOutcome outcome = runFileJob(input, true, {}, &progress);
        if (c.succeeds) {
            EXPECT_STREQ(outcome.text, "Data encrypted.");
            EXPECT_EQ(readFile(output), encryptedWithJobDigest(plain));
        } else {
            EXPECT_STREQ(outcome.text, "Unable to open Output file!");
            EXPECT_NE(outcome.cause(), "");
            EXPECT_FALSE(progress.rangeSet()) << "refused before any work";
            EXPECT_EQ(readFile(output), outputBefore);
        }
        EXPECT_EQ(readFile(victim) == Bytes(10, 0x77), !c.victimWritten);
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(shared)) {
            names.insert(entry.path().filename().string());
        }
        EXPECT_EQ(names, (std::set<std::string>{"x", "x.enc"}));
    }
}

// Another user flips a link of theirs between a file of their own and the
// victim while root runs job after job: the victim never changes.
TEST_F(JobSafety, AFlippingLinkInASharedFolderNeverReachesTheVictim) {
    REQUIRE_ROOT();
    const std::string shared = m_dir.file("shared");
    mkdir(shared.c_str(), 01777);
    chmod(shared.c_str(), 01777);
    const std::string victim = m_dir.file("victim");
    const Bytes victimBytes(300, 0x42);
    writeFile(victim, victimBytes);
    const std::string own = shared + "/own";
    writeFile(own, Bytes(5, 1));
    chown(own.c_str(), kOtherUser, kOtherUser);
    const std::string input = shared + "/x";
    writeFile(input, testsupport::patternBytes(300));
    const std::string output = input + ".enc";

    symlink(own.c_str(), output.c_str());
    lchown(output.c_str(), kOtherUser, kOtherUser);
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            const std::string next = shared + "/next";
            unlink(next.c_str());
            symlink((i % 2 == 0 ? victim : own).c_str(), next.c_str());
            lchown(next.c_str(), kOtherUser, kOtherUser);
            rename(next.c_str(), output.c_str());
        }
    });
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        refused += runFileJob(input, true).text == std::string("Unable to open Output file!");
    }
    stop.store(true);
    flipper.join();
    EXPECT_EQ(readFile(victim), victimBytes);
    EXPECT_EQ(readFile(own), Bytes(5, 1));
    EXPECT_EQ(refused, 200);
}

TEST_F(JobSafety, OutputModesNeverWidenWhoMayRead) {
    REQUIRE_ROOT();
    struct Case {
        const char* name;
        mode_t umask;
        mode_t input;
        gid_t inputGroup;
        int existing;  // -1: no output yet, else its mode
        uid_t existingOwner;
        mode_t expected;
    };
    const Case cases[] = {
        {"private_input_private_output", 022, 0600, 0, -1, 0, 0600},
        {"group_readable_input", 022, 0640, 0, -1, 0, 0640},
        {"world_readable_input", 022, 0644, 0, -1, 0, 0644},
        {"read_only_input_keeps_owner_write", 022, 0444, 0, -1, 0, 0644},
        {"umask_narrows_further", 077, 0644, 0, -1, 0, 0600},
        {"group_bits_only_for_the_same_group", 022, 0660, kOtherGroup, -1, 0, 0600},
        {"set_user_id_never_carried", 022, 04755, 0, -1, 0, 0755},
        {"replaced_output_keeps_its_narrower_bits", 022, 0644, 0, 0600, 0, 0600},
        {"replaced_output_narrowed_to_the_input", 022, 0600, 0, 0666, 0, 0600},
        {"replaced_read_only_output_stays_read_only", 022, 0644, 0, 0444, 0, 0444},
        // The replaced output keeps its owner and group; that group is not the
        // input's, so the group loses its bits.
        {"another_users_set_user_id_output_loses_it", 022, 0755, 0, 04755, kOtherUser, 0705},
    };
    for (const Case& c : cases) {
        for (bool encrypt : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (encrypt ? " encrypt" : " decrypt"));
            TempDir dir;
            const std::string input = dir.file("in");
            writeFile(input, testsupport::patternBytes(700));
            chmod(input.c_str(), c.input);
            chown(input.c_str(), 0, c.inputGroup);
            const std::string output = input + (encrypt ? ".enc" : ".dec");
            if (c.existing >= 0) {
                writeFile(output, Bytes());
                chown(output.c_str(), c.existingOwner, c.existingOwner);
                chmod(output.c_str(), static_cast<mode_t>(c.existing));
            }
            const mode_t saved = umask(c.umask);
            const JobOutcome outcome = runFileJob(input, encrypt);
            umask(saved);
            EXPECT_TRUE(outcome.succeeded()) << outcome.text << " " << outcome.cause();
            EXPECT_EQ(modeOf(output), c.expected) << std::oct << modeOf(output);
            if (c.existing >= 0) {
                EXPECT_EQ(statOf(output).st_uid, c.existingOwner) << "root keeps the owner";
                EXPECT_EQ(statOf(output).st_gid, c.existingOwner) << "and the group";
            }
        }
    }
}

// While the job runs, its temporary file is never more open than the output
// will be, on a file system without unnamed temporary files too.
TEST_F(JobSafety, TheTemporaryIsNeverWiderThanTheOutput) {
    const std::string input = m_dir.file("in");
    writeFile(input, testsupport::patternBytes(600 * 1024));
    chmod(input.c_str(), 0600);
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        std::vector<mode_t> seen;
        HookProgress progress([&] {
            for (const auto& entry : fs::directory_iterator(m_dir.path())) {
                const std::string name = entry.path().filename().string();
                if (name.find(".taviencrypt-part") != std::string::npos) {
                    seen.push_back(modeOf(entry.path().string()));
                }
            }
        });
        testsupport::FaultyOutputSystem system;
        system.noUnnamedTemporaries = !unnamed;
        JobOptions options;
        options.outputSystem = &system;
        EXPECT_TRUE(runFileJob(input, true, options, &progress).succeeded());
        if (!unnamed) {
            ASSERT_EQ(seen.size(), 1U);
        }
        for (mode_t mode : seen) {
            EXPECT_EQ(mode & 077, 0U) << std::oct << mode;
        }
        EXPECT_EQ(modeOf(input + ".enc"), 0600U);
    }
}

// The same job twice at the same moment: both may read the input, which a
// job locks shared, as a share mode that denies writing lets others read;
// the output's claim runs one of them and refuses the other, never both at
// once.
TEST_F(JobSafety, TheSameJobTwiceRunsOnceAndTheOtherIsRefusedAtTheOutput) {
    const std::string input = m_dir.file("shared-input");
    const Bytes plain = testsupport::patternBytes(512 * 1024);
    writeFile(input, plain);
    const std::string output = input + ".enc";
    const Bytes earlier(99, 9);
    writeFile(output, earlier);
    const std::string marker = m_dir.file("running");

    CheckResult first = CheckJobRequest("key", input);
    ASSERT_TRUE(first.passed());
    CheckResult second = CheckJobRequest("key", input);
    ASSERT_TRUE(second.passed()) << second.errorText;
    std::string secondLine;
    int secondStatus = -1;
    HookProgress progress([&] {
        secondStatus = testsupport::runInChild(
            [&] {
                cfb_Reset();  // this copy of the process inherited the first job's state
                kr_freeAll();
                NullProgress quiet;
                const JobOutcome outcome =
                    TransformFile(std::move(second.input), std::move(second.digest), 1, quiet);
                return outcome.text == std::string(kOutputOpenFailed) &&
                               outcome.cause() ==
                                   "Encountered a sharing violation while accessing the output."
                           ? 0
                           : 1;
            },
            false);
    });
    // The fork comes from the job's own thread, so that no pipeline thread
    // holds a lock that the child would inherit and never get.
    SetThreadStartFailureForTesting(true);
    const JobOutcome outcome =
        TransformFile(std::move(first.input), std::move(first.digest), 1, progress);
    SetThreadStartFailureForTesting(false);
    EXPECT_TRUE(outcome.succeeded()) << outcome.text;
    EXPECT_EQ(secondStatus, 0) << "the second job is refused at the output";
    EXPECT_EQ(fs::file_size(output), plain.size());
    EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"shared-input", "shared-input.enc"}));
    second = CheckResult();
    const Bytes whole = readFile(output);

    // Where no output is there yet, nothing can be claimed before the end:
    // both run, and the one that finishes second is refused at its commit.
    fs::remove(output);
    {
        CheckResult held = CheckJobRequest("key", input);
        ASSERT_TRUE(held.passed());
        int laterStatus = -1;
        HookProgress midway([&] {
            laterStatus = testsupport::runInChild(
                [&] {
                    cfb_Reset();
                    kr_freeAll();
                    CheckResult later = CheckJobRequest("key", input);
                    NullProgress quiet;
                    return later.passed() && TransformFile(std::move(later.input),
                                                           std::move(later.digest), 1, quiet)
                                                 .succeeded()
                               ? 0
                               : 1;
                },
                false);
        });
        SetThreadStartFailureForTesting(true);
        const JobOutcome refused =
            TransformFile(std::move(held.input), std::move(held.digest), 1, midway);
        SetThreadStartFailureForTesting(false);
        EXPECT_EQ(laterStatus, 0) << "the job that finished first made the output";
        EXPECT_STREQ(refused.text, kOutputOpenFailed);
        EXPECT_EQ(refused.cause(), "Encountered a sharing violation while accessing the output.");
        EXPECT_EQ(readFile(output), whole);
        EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"shared-input", "shared-input.enc"}));
    }

    // Started together, over and over: one runs at a time, the other is
    // refused or runs after it.
    int overlaps = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
        pid_t children[2];
        for (pid_t& child : children) {
            child = fork();
            if (child == 0) {
                CheckResult check = CheckJobRequest("key", input);
                if (!check.passed()) {
                    _exit(4);
                }
                HookProgress marking([&] {
                    const int fd = open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                    if (fd < 0) {
                        _exit(5);  // the other job is running at this very moment
                    }
                    close(fd);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    unlink(marker.c_str());
                });
                const JobOutcome done =
                    TransformFile(std::move(check.input), std::move(check.digest), 1, marking);
                if (done.succeeded()) {
                    _exit(0);
                }
                _exit(done.cause().find("sharing violation") != std::string::npos ? 3 : 6);
            }
        }
        int succeeded = 0;
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
            EXPECT_TRUE(code == 0 || code == 3) << "exit " << code;
            overlaps += code == 5;
            succeeded += code == 0;
        }
        EXPECT_GE(succeeded, 1);
    }
    EXPECT_EQ(overlaps, 0);
}

TEST_F(JobSafety, OddInputsAreRefusedWithoutBeingOpened) {
    const std::string fifo = m_dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::vector<std::string> watched{fifo};
    if (geteuid() == 0) {
        const std::string device = m_dir.file("null-device");
        ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        watched.push_back(device);
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const std::string& path : watched) {
        ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
    }
    for (const std::string& path : watched) {
        SCOPED_TRACE(path);
        EXPECT_EQ(CheckJobRequest("key", path).errorText, "Access to " + path + " was denied.");
        EXPECT_STREQ(runFileJob(path, true).text, "Unable to open Input file!");
    }
    // A device or FIFO as the output is refused the same way.
    const std::string input = m_dir.file("in");
    writeFile(input, Bytes(10, 1));
    ASSERT_EQ(mkfifo((input + ".enc").c_str(), 0666), 0);
    ASSERT_GE(inotify_add_watch(watch, (input + ".enc").c_str(), IN_OPEN), 0);
    EXPECT_STREQ(runFileJob(input, true).text, "Unable to open Output file!");

    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "something opened a watched node";
    close(watch);
}

TEST_F(JobSafety, AnInputLongerThanItsSizeFails) {
    // /proc files report a size of 0 and yet have content.
    JobOptions options;
    options.outputPath = m_dir.file("cpuinfo.enc");
    const JobOutcome outcome = runFileJob("/proc/cpuinfo", true, options);
    EXPECT_STREQ(outcome.text, "Unable to read Input file!");
    EXPECT_EQ(outcome.cause(), "the input is longer than its size");
    EXPECT_TRUE(m_dir.entries().empty());
}

// The links of /proc name what a process has open, whatever their text
// says: an output named through one goes where the kernel would go, or is
// refused, never where the text points.
TEST_F(JobSafety, AnOutputNamedThroughProcGoesWhereTheKernelGoes) {
    const std::string input = m_dir.file("in");
    const Bytes plain = testsupport::patternBytes(3000);
    writeFile(input, plain);

    // A deleted file's link reads as "NAME (deleted)", which may be another
    // file's name.
    const std::string decoy = m_dir.file("log (deleted)");
    writeFile(decoy, Bytes(10, 0x55));
    const std::string log = m_dir.file("log");
    writeFile(log, {});
    const int open = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(open, 0);
    unlink(log.c_str());
    JobOptions options;
    options.outputPath = "/proc/self/fd/" + std::to_string(open);
    const JobOutcome deleted = runFileJob(input, true, options);
    close(open);
    EXPECT_STREQ(deleted.text, "Unable to open Output file!");
    EXPECT_EQ(deleted.cause(),
              "a link in /proc names a file that is open, not a place to write a new one");
    EXPECT_EQ(readFile(decoy), Bytes(10, 0x55));

    // The root of another mount namespace reads as "/": the output must land
    // in that namespace's folder, not in the one of this name here.
    REQUIRE_ROOT();
    const std::string place = m_dir.file("place");
    mkdir(place.c_str(), 0755);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        close(ready[0]);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", place.c_str(), "tmpfs", 0, "size=1m") != 0) {
            _exit(1);
        }
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    const std::string there = "/proc/" + std::to_string(other) + "/root" + place;
    JobOutcome outcome;
    Bytes written;
    if (started) {
        options.outputPath = there + "/out.enc";
        outcome = runFileJob(input, true, options);
        written = readFile(there + "/out.enc");
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    ASSERT_TRUE(started) << "no mount namespace";
    EXPECT_STREQ(outcome.text, "Data encrypted.") << outcome.cause();
    EXPECT_EQ(written, encryptedWithJobDigest(plain));
    EXPECT_FALSE(fs::exists(place + "/out.enc")) << "written outside the namespace";
}

// A folder that may not be written, holding an output that may: written in
// place, with every rule still applied and every failure reported, and a
// job that fails or is stopped once the output has lost its earlier content
// says so.
TEST_F(JobSafety, ReadOnlyFolderWithAWritableOutputIsWrittenInPlace) {
    REQUIRE_ROOT();
    const std::string folder = m_dir.file("ro");
    mkdir(folder.c_str(), 0755);
    const std::string input = folder + "/in";
    const Bytes plain = testsupport::patternBytes(5000);
    writeFile(input, plain);
    chmod(input.c_str(), 0644);
    const std::string output = input + ".enc";

    enum class Stop { Never, AtOnce, AfterAWrite };
    struct Case {
        const char* name;
        mode_t outputMode;
        uid_t outputOwner;
        uint64_t failWriteAfter;
        Stop stop;
        const char* text;
        bool replaced;
        bool inPlace;  // told to whoever may stop the job
        bool saysIncomplete;
    };
    const Case cases[] = {
        {"own_writable_output", 0644, 65534, UINT64_MAX, Stop::Never, "Data encrypted.", true, true,
         false},
        {"write_fails_part_way", 0644, 65534, 1000, Stop::Never, "Unable to write Output file!",
         false, true, true},
        {"stopped_before_it_begins", 0644, 65534, UINT64_MAX, Stop::AtOnce, "Job interrupted.",
         false, true, false},
        {"stopped_part_way", 0644, 65534, UINT64_MAX, Stop::AfterAWrite, "Job interrupted.", false,
         true, true},
        {"output_not_writable", 0444, 65534, UINT64_MAX, Stop::Never, "Unable to open Output file!",
         false, false, false},
        {"wider_output_of_another_user", 0666, 0, UINT64_MAX, Stop::Never,
         "Unable to open Output file!", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chmod(folder.c_str(), 0755);
        writeFile(output, Bytes(77, 0x55));
        chown(output.c_str(), c.outputOwner, c.outputOwner);
        chmod(output.c_str(), c.outputMode);
        const ino_t inode = statOf(output).st_ino;
        chmod(folder.c_str(), 0555);
        testsupport::FaultyOutputSystem faults;
        faults.failWriteAfter = c.failWriteAfter;
        std::atomic<bool> stop{c.stop == Stop::AtOnce};
        if (c.stop == Stop::AfterAWrite) {
            faults.afterWrite = [&stop] { stop = true; };
        }
        const int status = testsupport::runInChild([&] {
            JobOptions options;
            options.outputSystem = &faults;
            options.interrupt = &stop;
            std::atomic<bool> inPlace{false};
            options.writingInPlace = &inPlace;
            const JobOutcome outcome = runFileJob(input, true, options);
            if (inPlace.load() != c.inPlace) {
                return 2;
            }
            const bool saysIncomplete =
                outcome.cause().find(kOutputLeftIncomplete) != std::string::npos;
            if (saysIncomplete != c.saysIncomplete) {
                return 3;
            }
            return std::string(outcome.text) == c.text ? 0 : 1;
        });
        chmod(folder.c_str(), 0755);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(statOf(output).st_ino, inode);
        if (c.replaced) {
            EXPECT_EQ(readFile(output), encryptedWithJobDigest(plain));
        } else if (!c.saysIncomplete) {
            EXPECT_EQ(readFile(output), Bytes(77, 0x55)) << "refused before anything changed";
        } else {
            EXPECT_NE(readFile(output), Bytes(77, 0x55)) << "said to be written over";
        }
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        EXPECT_EQ(names, (std::set<std::string>{"in", "in.enc"}));
    }
}

#endif  // _WIN32

// Hidden temporary names: each job its own, litter removed only when it is
// surely the caller's and no job holds it.
TEST_F(JobSafety, TemporaryNamesAreUniqueAndOnlyTrueLitterIsRemoved) {
    const std::string input = m_dir.file("in");
    const Bytes plain = testsupport::patternBytes(3000);
    writeFile(input, plain);
    const std::string litter = m_dir.file(".in.enc.0123456789ab.taviencrypt-part");
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool removed;
    };
    std::unique_ptr<HeldLikeAJob> held;
    // Last written eleven minutes ago: a killed job's, by its age.
    auto age = [](const std::string& path) { writtenAgo(path, std::chrono::minutes(11)); };
    const std::vector<Case> cases = {
        {"callers_unlocked_old_litter",
         [&] {
             writeFile(litter, Bytes(9, 1));
             age(litter);
         },
         true},
        // Unlocked, yet written a minute ago: a live job's temporary seen
        // through another mount of the same share, where locks do not reach.
        {"recently_written",
         [&] {
             writeFile(litter, Bytes(9, 1));
             writtenAgo(litter, std::chrono::minutes(1));
         },
         false},
        {"held_by_a_running_job",
         [&] {
             writeFile(litter, Bytes(9, 1));
             age(litter);
             held = std::make_unique<HeldLikeAJob>(litter);
         },
         false},
        {"another_pattern",
         [&] { writeFile(m_dir.file(".in.enc.0123456789AB.taviencrypt-part"), Bytes(9, 1)); },
         false},
#ifndef _WIN32
        // POSIX only: links, FIFOs and other users' files.
        {"a_link", [&] { symlink(input.c_str(), litter.c_str()); }, false},
        {"a_fifo", [&] { mkfifo(litter.c_str(), 0600); }, false},
        {"another_users",
         [&] {
             writeFile(litter, Bytes(9, 1));
             age(litter);
             if (geteuid() == 0) {
                 chown(litter.c_str(), kOtherUser, kOtherUser);
             } else {
                 chmod(litter.c_str(), 0);  // not enough to be foreign: skip the check below
             }
         },
         geteuid() != 0},
#endif
    };
    for (const Case& c : cases) {
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (unnamed ? " unnamed" : " named"));
            for (const auto& entry : fs::directory_iterator(m_dir.path())) {
                if (entry.path().filename() != "in") {
                    fs::remove(entry.path());
                }
            }
            c.plant();
            const std::set<std::string> planted = m_dir.entries();
            testsupport::FaultyOutputSystem system;
            system.noUnnamedTemporaries = !unnamed;
            JobOptions options;
            options.outputSystem = &system;
            EXPECT_TRUE(runFileJob(input, true, options).succeeded());
            std::set<std::string> expected = planted;
            expected.insert("in.enc");
            if (c.removed) {
                expected.erase(".in.enc.0123456789ab.taviencrypt-part");
            }
            EXPECT_EQ(m_dir.entries(), expected);
            EXPECT_EQ(readFile(input + ".enc"), encryptedWithJobDigest(plain));
            held.reset();
        }
    }
}

#ifndef _WIN32
// POSIX only, from here to the commit: flock, fork, a temporary that another
// program can rename over (Windows lets nobody open it), lock errors, FUSE.

// The jobs of one call share their folders' listings: each folder is read
// once, and that one listing still finds every output's litter and nothing
// that a live job holds or has just written.
TEST_F(JobSafety, ACallListsEachFolderOnceAndSweepsEveryOutputsLitter) {
    const std::vector<std::string> inputs = {"a", "sub/b", "c", "sub/d", "e"};
    auto temporary = [&](const std::string& input, const char* random) {
        const fs::path path = m_dir.file(input);
        return (path.parent_path() /
                ("." + path.filename().string() + ".enc." + random + ".taviencrypt-part"))
            .string();
    };
    auto aged = [](const std::string& path) {
        writeFile(path, Bytes(9, 1));
        const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 11 * 60, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    auto plainOf = [](std::size_t i) {
        return testsupport::patternBytes(1000 + i, static_cast<uint32_t>(i));
    };
    struct Case {
        const char* name;
        bool shared;
        int listings;
    };
    const Case cases[] = {
        {"one call", true, 2},
        // A single job, as the dialogs run it, lists its folder itself.
        {"single jobs", false, static_cast<int>(inputs.size())},
    };
    for (const Case& c : cases) {
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (unnamed ? " unnamed" : " named"));
            fs::remove_all(m_dir.path());
            fs::create_directories(m_dir.file("sub"));
            std::vector<int> locks;
            std::vector<std::string> swept;
            std::vector<std::string> kept;
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                writeFile(m_dir.file(inputs[i]), plainOf(i));
                swept.push_back(temporary(inputs[i], "0123456789ab"));
                aged(swept.back());
                kept.push_back(temporary(inputs[i], "fresh0000000"));
                writeFile(kept.back(), Bytes(9, 1));
                kept.push_back(temporary(inputs[i], "held00000000"));
                aged(kept.back());
                locks.push_back(open(kept.back().c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_EQ(flock(locks.back(), LOCK_EX), 0);
            }
            testsupport::FaultyOutputSystem system;
            system.noUnnamedTemporaries = !unnamed;
            LitterSweep sweep;
            JobOptions options;
            options.outputSystem = &system;
            CallShares shares;
            shares.litterSweep = c.shared ? &sweep : nullptr;
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                const std::string input = m_dir.file(inputs[i]);
                EXPECT_TRUE(runFileJob(input, true, options, nullptr, shares).succeeded()) << input;
                EXPECT_EQ(readFile(input + ".enc"), encryptedWithJobDigest(plainOf(i)));
            }
            EXPECT_EQ(system.listings, c.listings);
            for (const std::string& path : swept) {
                EXPECT_FALSE(fs::exists(path)) << path;
            }
            for (const std::string& path : kept) {
                EXPECT_TRUE(fs::exists(path)) << path;
            }
            // Outputs, inputs, what was kept, and the folder: nothing else.
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& entry :
                 fs::recursive_directory_iterator(m_dir.path())) {
                ++entries;
            }
            EXPECT_EQ(entries, 2 * inputs.size() + kept.size() + 1);
            for (const int lock : locks) {
                close(lock);
            }
        }
    }
}

// Two jobs whose output names agree far beyond the cut of the temporary's
// name each write their own bytes.
TEST_F(JobSafety, JobsWithLongSimilarNamesKeepTheirOwnTemporaries) {
    const std::string stem(240, 'n');
    const std::string first = m_dir.file(stem + "1");
    const std::string second = m_dir.file(stem + "2");
    const Bytes firstPlain = testsupport::patternBytes(400 * 1024, 1);
    const Bytes secondPlain = testsupport::patternBytes(300 * 1024, 2);
    writeFile(first, firstPlain);
    writeFile(second, secondPlain);
    testsupport::FaultyOutputSystem named;
    named.noUnnamedTemporaries = true;
    JobOptions options;
    options.outputSystem = &named;
    int childStatus = -1;
    HookProgress progress([&] {
        // The second job runs to its end while the first holds its temporary.
        childStatus = testsupport::runInChild(
            [&] {
                cfb_Reset();  // this copy of the process inherited the first job's state
                kr_freeAll();
                return runFileJob(second, true, options).succeeded() ? 0 : 1;
            },
            false);
    });
    // The fork comes from the job's own thread: with the pipeline's threads
    // running, the child could inherit an allocator lock that one of them
    // held and never get it (seen under AddressSanitizer).
    SetThreadStartFailureForTesting(true);
    EXPECT_TRUE(runFileJob(first, true, options, &progress).succeeded());
    SetThreadStartFailureForTesting(false);
    EXPECT_EQ(childStatus, 0);
    EXPECT_EQ(readFile(first + ".enc"), encryptedWithJobDigest(firstPlain));
    EXPECT_EQ(readFile(second + ".enc"), encryptedWithJobDigest(secondPlain));
    EXPECT_EQ(m_dir.entries().size(), 4U);
}

TEST_F(JobSafety, ATemporaryNameTakenOverBeforeTheRenameFailsTheJob) {
    const std::string input = m_dir.file("in");
    writeFile(input, testsupport::patternBytes(2000));
    writeFile(input + ".enc", Bytes(3, 3));
    testsupport::FaultyOutputSystem faults;
    faults.noUnnamedTemporaries = true;
    faults.duringFlush = [&] {
        for (const auto& entry : fs::directory_iterator(m_dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.find(".taviencrypt-part") != std::string::npos) {
                writeFile(m_dir.file("impostor"), Bytes(4, 4));
                rename(m_dir.file("impostor").c_str(), entry.path().c_str());
            }
        }
    };
    JobOptions options;
    options.outputSystem = &faults;
    const JobOutcome outcome = runFileJob(input, true, options);
    EXPECT_STREQ(outcome.text, "Unable to write Output file!");
    EXPECT_EQ(readFile(input + ".enc"), Bytes(3, 3));
}

TEST_F(JobSafety, AFileSystemThatCannotLockStillWorks) {
    const std::string input = m_dir.file("in");
    const Bytes plain = testsupport::patternBytes(1000);
    writeFile(input, plain);
    struct Case {
        const char* name;
        int lockError;
        const char* text;
    };
    const Case cases[] = {
        {"nfs_read_only_descriptor", EBADF, "Data encrypted."},
        {"no_locks_at_all", ENOLCK, "Data encrypted."},
        {"held_by_another_job", EWOULDBLOCK, "Unable to open Input file!"},
        {"another_lock_failure", EIO, "Unable to open Input file!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::FaultyInputSystem system;
        system.lockError = c.lockError;
        JobOptions options;
        options.inputSystem = &system;
        const JobOutcome outcome = runFileJob(input, true, options);
        EXPECT_STREQ(outcome.text, c.text);
    }
    EXPECT_EQ(readFile(input + ".enc"), encryptedWithJobDigest(plain));
}

// A FUSE mount has no unnamed temporary files: the named ones carry the job.
TEST_F(JobSafety, OnAFileSystemWithoutUnnamedTemporaries) {
    if (!testsupport::FuseMount::Available()) {
        GTEST_SKIP() << "needs root, bindfs and /dev/fuse";
    }
    const testsupport::FuseMount fuse(m_dir.path().string());
    ASSERT_TRUE(fuse.mounted());
    const std::string& mounted = fuse.path();
    const int probe = open(mounted.c_str(), O_TMPFILE | O_WRONLY, 0600);
    EXPECT_LT(probe, 0) << "this mount offers unnamed temporaries after all";

    const std::string input = mounted + "/notes.txt";
    const Bytes plain = testsupport::patternBytes(200 * 1024);
    writeFile(input, plain);
    chmod(input.c_str(), 0600);
    writeFile(input + ".enc", Bytes(10, 1));
    chmod((input + ".enc").c_str(), 0600);
    std::vector<mode_t> seen;
    HookProgress progress([&] {
        for (const auto& entry : fs::directory_iterator(mounted)) {
            if (entry.path().filename().string().find(".taviencrypt-part") != std::string::npos) {
                seen.push_back(modeOf(entry.path().string()));
            }
        }
    });
    const JobOutcome outcome = runFileJob(input, true, {}, &progress);
    EXPECT_TRUE(outcome.succeeded()) << outcome.text << " " << outcome.cause();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0] & 077, 0U);
    EXPECT_EQ(readFile(input + ".enc"), encryptedWithJobDigest(plain));
    EXPECT_EQ(modeOf(input + ".enc"), 0600U);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(mounted)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"notes.txt", "notes.txt.enc"}));
}

// FAT keeps no owners and no modes: every file shows the mount's bits, and
// a change of them fails. A job there goes on and says so, whatever the
// input's group. A FUSE mount that forces the bits and refuses changes is
// such a file system without a kernel module for FAT.
TEST_F(JobSafety, OnAFileSystemWithoutPermissions) {
    if (!testsupport::FuseMount::Available()) {
        GTEST_SKIP() << "needs root, bindfs and /dev/fuse";
    }
    const testsupport::FuseMount fuse(
        m_dir.path().string(),
        "--chmod-deny --perms=0755 --force-group=" + std::to_string(kOtherGroup));
    ASSERT_TRUE(fuse.mounted());
    const std::string& mounted = fuse.path();

    // An input there, of the mount's group and bits, goes as it is.
    const Bytes plain = testsupport::patternBytes(100 * 1024);
    const std::string there = mounted + "/notes.txt";
    writeFile(there, plain);
    ASSERT_EQ(modeOf(there), 0755U) << "the mount gives its own bits";
    JobOutcome outcome = runFileJob(there, true);
    EXPECT_STREQ(outcome.text, "Data encrypted.") << outcome.cause();
    EXPECT_EQ(outcome.note, nullptr) << "nothing is wider than the input";
    EXPECT_EQ(readFile(there + ".enc"), encryptedWithJobDigest(plain));

    // A private input elsewhere cannot stay private there: said so.
    const std::string privateInput = m_dir.file("private");
    writeFile(privateInput, plain);
    chmod(privateInput.c_str(), 0600);
    JobOptions options;
    options.outputPath = mounted + "/private.enc";
    outcome = runFileJob(privateInput, true, options);
    EXPECT_STREQ(outcome.text, "Data encrypted.") << outcome.cause();
    ASSERT_NE(outcome.note, nullptr);
    EXPECT_EQ(readFile(mounted + "/private.enc"), encryptedWithJobDigest(plain));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(mounted)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"notes.txt", "notes.txt.enc", "private.enc"}));
}

#endif  // _WIN32

// An output that appears while the job runs is kept, whether or not the
// job may replace one: only what was there at the start is replaced. With
// replacing allowed it is most often the same job run twice at once.
TEST_F(JobSafety, AnOutputThatAppearsDuringTheJobIsKept) {
    const std::string input = m_dir.file("in");
    writeFile(input, testsupport::patternBytes(1000));
    for (bool replace : {false, true}) {
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(replace ? "-f, " : "") + (unnamed ? "unnamed" : "named"));
            fs::remove(input + ".enc");
            testsupport::FaultyOutputSystem faults;
            faults.noUnnamedTemporaries = !unnamed;
            faults.duringFlush = [&] { writeFile(input + ".enc", Bytes(6, 6)); };
            JobOptions options;
            options.replaceExisting = replace;
            options.outputSystem = &faults;
            const JobOutcome appeared = runFileJob(input, true, options);
            EXPECT_STREQ(appeared.text, "Unable to open Output file!");
            if (replace) {
                EXPECT_EQ(appeared.cause(),
                          "Encountered a sharing violation while accessing the output.");
            } else {
                EXPECT_EQ(appeared.error, NameExistsError());
            }
            EXPECT_EQ(readFile(input + ".enc"), Bytes(6, 6));
            EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"in", "in.enc"}));

            faults.duringFlush = nullptr;
            const JobOutcome again = runFileJob(input, true, options);
            if (replace) {
                EXPECT_STREQ(again.text, "Data encrypted.") << "one there at the start is replaced";
                EXPECT_EQ(readFile(input + ".enc"),
                          encryptedWithJobDigest(testsupport::patternBytes(1000)));
            } else {
                EXPECT_STREQ(again.text, "Unable to open Output file!")
                    << "an output that is there at the start is kept too";
            }
        }
    }

#ifndef _WIN32
    // Replaced between the look at it and its open, as the same job run
    // twice at once does with its rename: kept, and the job refused so.
    testsupport::FaultyOutputSystem faults;
    faults.beforeOpenExisting = [&] {
        writeFile(m_dir.file("other"), Bytes(7, 7));
        fs::rename(m_dir.file("other"), input + ".enc");
    };
    JobOptions options;
    options.outputSystem = &faults;
    const JobOutcome replaced = runFileJob(input, true, options);
    EXPECT_STREQ(replaced.text, "Unable to open Output file!");
    EXPECT_EQ(replaced.cause(), "Encountered a sharing violation while accessing the output.");
    EXPECT_EQ(readFile(input + ".enc"), Bytes(7, 7));
    EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"in", "in.enc"}));
#endif
}

// Where the file system cannot refuse an existing name, -f makes a new
// output by replacing: the job succeeds with its whole output and leaves no
// temporary.
TEST_F(JobSafety, WithoutARefusingRenameForceStillMakesANewOutput) {
    const std::string input = m_dir.file("in");
    writeFile(input, testsupport::patternBytes(300000));
    testsupport::FaultyOutputSystem faults;
    faults.noUnnamedTemporaries = true;
    faults.cannotRefuseNames = true;
    JobOptions options;
    options.replaceExisting = true;
    options.outputSystem = &faults;
    const JobOutcome made = runFileJob(input, true, options);
    EXPECT_STREQ(made.text, "Data encrypted.") << made.cause();
    EXPECT_EQ(readFile(input + ".enc"), encryptedWithJobDigest(testsupport::patternBytes(300000)));
    EXPECT_EQ(m_dir.entries(), (std::set<std::string>{"in", "in.enc"}));
}

}  // namespace
