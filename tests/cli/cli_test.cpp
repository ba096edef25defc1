// taviencrypt-cli end to end: arguments, key input, results and exit codes.
// Cases that need a pseudo-terminal, signals, fork or /proc run on Linux only;
// the others run on Windows too (under Wine), without a console.
#ifdef _WIN32
#include "windows_process.h"
#else
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include "child_process.h"
#endif
#include "digest_vectors.h"
#include "fuse_mount.h"
#include "job_fixtures.h"
#include "reference_cipher.h"
#include "temp_dir.h"

namespace {

using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;
using Bytes = std::vector<uint8_t>;

#ifdef _WIN32
// Beside the test program: the path the build knows is the build machine's.
const std::string kCli = testsupport::besideThisProgram("taviencrypt-cli.exe");
#else
using testsupport::ChildSetup;
using testsupport::runProgramWith;
const std::string kCli = CLI_PROGRAM;
#endif

std::array<uint8_t, 128> ivForDigest(const char* hex) {
    return testsupport::ivForDigest(testsupport::fromHex(hex));
}

// The output the file job must give, from the independent model of the format.
Bytes expected(const Bytes& plain, const char* digestHex, bool encrypt) {
    return reference::chain(plain, ivForDigest(digestHex), encrypt);
}

const char* const kHorseDigest = testsupport::kDigestVectors[2].digestHex;  // "correct horse"

std::string asText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Bytes asBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

#ifdef _WIN32
// Without a console, as in a scheduled task.
testsupport::ProcessResult runDetached(const std::vector<std::string>& args,
                                       const std::string& input = "") {
    return runProgram(kCli, args, input);
}
#else
// Without a controlling terminal, as in a script run by cron.
testsupport::ProcessResult runDetached(const std::vector<std::string>& args,
                                       const std::string& input = "",
                                       std::function<void()> inChild = {}) {
    ChildSetup setup;
    setup.inChild = std::move(inChild);
    return runProgramWith(kCli, args, input, setup);
}
#endif

TEST(CliArguments, UsageErrorsExitWith2) {
    TempDir dir;
    const std::string file = dir.file("f");
    testsupport::writeText(file, "data");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", file},
        {"encrypt"},
        {"encrypt", "--bogus", file},
        {"decrypt", "--key-file"},
        {"encrypt", "--key-file", "a", "--key-file", "b", file},
        {"encrypt", file},  // no key source and no terminal to ask on
        {"encrypt", "-k", file, "-o", "x", file, file},
        {"encrypt", "-k", file, "--key-fd", "3", file},
        {"encrypt", "-k", "-", "-"},
        {"encrypt", "--key-fd", "0", "-"},
        {"encrypt", "-k", file, "-", "-"},
        {"encrypt", "-k", file, "--code-page", "NO-SUCH-PAGE", file},
        {"encrypt", "--key-fd", "three", file},
        {"encrypt", "-k", file, file, "-o"},
        {"encrypt", "-x", "-k", file, file},
        {"encrypt", "--strip-suffix", "-k", file, file},
        {"decrypt", "--strip-suffix", "-k", file, "-o", "x", file},
        {"encrypt", "-r", "-k", file, "-o", "x", file},
        {"encrypt", "-k", file, "-o", "", file},
        {"encrypt", "-k", file, "-j", "0", file},
        {"encrypt", "-k", file, "--jobs", "65", file},
        {"encrypt", "-k", file, "-j", "two", file},
        {"encrypt", "-k", file, "-j", "-3", file},
    };
    for (const auto& args : cases) {
        const auto result = runDetached(args);
        EXPECT_EQ(result.exitCode, 2) << ::testing::PrintToString(args);
        // One line saying what is wrong, one hint.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
        EXPECT_NE(result.err.find("Try 'taviencrypt-cli --help'"), std::string::npos);
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"f"}));
}

TEST(CliArguments, VersionAndHelp) {
    const auto version = runProgram(kCli, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Taviencrypt ver. 0.64\n");
    const auto help = runProgram(kCli, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--key-file FILE"), std::string::npos);
    EXPECT_NE(help.out.find("keeps nothing secret"), std::string::npos);
}

TEST(CliJobs, EncryptsWithAKeyFileAndDecryptsFromStandardInput) {
    TempDir dir;
    const auto& vector = testsupport::kDigestVectors[3];  // Windows-1252 letters
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, std::string(vector.keyUtf8) + "\r\nsecond line ignored\n");
    const std::string input = dir.file("photo.jpg");
    const Bytes plain = testsupport::patternBytes(5000);
    testsupport::writeFile(input, plain);

    const auto enc = runProgram(kCli, {"encrypt", "--key-file", keyFile, input});
    EXPECT_EQ(enc.exitCode, 0) << enc.err;
    EXPECT_EQ(enc.out, "");  // standard output carries data or nothing
    EXPECT_EQ(enc.err, input + ": Data encrypted.\n");
    EXPECT_EQ(readFile(input + ".enc"),
              reference::chain(plain, ivForDigest(vector.digestHex), true));

    const auto dec = runProgram(kCli, {"decrypt", "--key-file=-", input + ".enc"},
                                std::string(vector.keyUtf8) + "\n");
    EXPECT_EQ(dec.exitCode, 0) << dec.err;
    EXPECT_EQ(dec.err, input + ".enc: Date decrypted.\n");
    EXPECT_EQ(readFile(input + ".enc.dec"), plain);
}

TEST(CliJobs, EachFileIsOneJobAndFailuresSetStatus1) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string a = dir.file("a");
    const std::string b = dir.file("b");
    testsupport::writeText(a, "first");
    testsupport::writeText(b, "second");
    const std::string missing = dir.file("missing");

    const auto result = runProgram(kCli, {"encrypt", "--key-file", keyFile, a, missing, "--", b});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    // The probe's text names the path already.
    EXPECT_EQ(result.err, a + ": Data encrypted.\n" + missing + " was not found.\n" + b +
                              ": Data encrypted.\n");

    const auto quiet = runProgram(kCli, {"encrypt", "-q", "-f", "--key-file", keyFile, a, missing});
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.err, missing + " was not found.\n");

#ifndef _WIN32
    // A line carries the whole path, however long (a message box would cut it).
    std::string longPath = dir.path().string();
    for (int i = 0; i < 12; ++i) {
        longPath += "/" + std::string(200, static_cast<char>('a' + i));
    }
    const auto longLine = runProgram(kCli, {"encrypt", "--key-file", keyFile, longPath});
    EXPECT_EQ(longLine.exitCode, 1);
    EXPECT_EQ(longLine.err, longPath + " contains an incorrect path.\n");
#endif
}

// With a and an older a.enc, the call used to replace a.enc with a's
// output and then encrypt that again, and to run a file named twice twice.
TEST(CliJobs, OverlappingInputsAreRefusedBeforeAnyJob) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string a = dir.file("a");
    testsupport::writeText(a, "first");
    testsupport::writeText(a + ".enc", "older");
    const auto overlap = runProgram(kCli, {"encrypt", "-f", "-k", keyFile, a, a + ".enc"});
    EXPECT_EQ(overlap.exitCode, 1);
    EXPECT_EQ(overlap.err,
              a + ": Not run. (its output is also selected)\n" + a + ".enc: Data encrypted.\n");
    EXPECT_EQ(testsupport::readFile(a + ".enc"), (std::vector<uint8_t>{'o', 'l', 'd', 'e', 'r'}));
    EXPECT_EQ(testsupport::readFile(a + ".enc.enc").size(), 5U);

    std::filesystem::remove(a + ".enc");
    const std::string spelledAgain = dir.path().string() + "/./a";
    const auto twice = runProgram(kCli, {"encrypt", "-f", "-k", keyFile, a, a, spelledAgain});
    EXPECT_EQ(twice.exitCode, 0) << "the file's one job succeeded";
    EXPECT_EQ(twice.err, a + ": Data encrypted.\n" + a + ": Not run. (it is selected twice)\n" +
                             spelledAgain + ": Not run. (it is selected twice)\n");
}

// ASCII text as UTF-16 bytes, without a byte-order mark.
std::string utf16(const std::string& ascii, bool bigEndian) {
    std::string bytes;
    for (const char c : ascii) {
        bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
}

TEST(CliJobs, KeyRefusalsStopBeforeAnyFile) {
    TempDir dir;
    const std::string input = dir.file("in");
    testsupport::writeText(input, "data");
    struct Case {
        const char* name;
        std::string keyLine;
        std::string message;
    };
    const Case cases[] = {
        {"empty", "\n", "Key is empty!"},
        {"not_windows_1252", "\xE2\x84\xA6hm\n", "Key contains unsupported characters!"},
        {"nul", std::string("correct\0horse\n", 14), "Key contains unsupported characters!"},
        // "correct horse" in UTF-16 without its byte-order mark: the cause says so.
        {"utf16le_without_mark", utf16("correct horse\n", false),
         "Key contains unsupported characters! (standard input looks like UTF-16 without a "
         "byte-order mark)"},
        {"utf16be_without_mark", utf16("correct horse\n", true),
         "Key contains unsupported characters! (standard input looks like UTF-16 without a "
         "byte-order mark)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runProgram(kCli, {"encrypt", "--key-file", "-", input}, c.keyLine);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "taviencrypt-cli: " + c.message + "\n");
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"in"}));
}

#ifndef _WIN32
// The program on a pseudo-terminal, as a person at a shell runs it.
struct PtyOptions {
    unsigned short columns = 80;
    // Standard input a pipe (holding this text), as under xargs; the terminal
    // stays the controlling one.
    std::optional<std::string> pipedInput;
    // Standard output to /dev/null, so that stream data stays off the terminal.
    bool outputToNull = false;
    std::string workingDir;
};

class PtySession {
  public:
    explicit PtySession(const std::vector<std::string>& args, const PtyOptions& options = {}) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = options.columns;
        int feed[2] = {-1, -1};
        if (options.pipedInput && pipe(feed) != 0) {
            return;
        }
        m_pid = forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid == 0) {
            if (options.pipedInput) {
                dup2(feed[0], 0);
                close(feed[0]);
                close(feed[1]);
            }
            if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) {
                _exit(126);
            }
            if (options.outputToNull) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                close(null);
            }
            testsupport::execProgram(kCli, args);
        }
        if (options.pipedInput) {
            close(feed[0]);
            const ssize_t ignored =
                write(feed[1], options.pipedInput->data(), options.pipedInput->size());
            (void)ignored;
            close(feed[1]);
        }
    }
    void resize(unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        ioctl(m_master, TIOCSWINSZ, &size);
    }
    void setEcho(bool on) {
        termios t{};
        tcgetattr(m_master, &t);
        if (on) {
            t.c_lflag |= ECHO;
        } else {
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        }
        tcsetattr(m_master, TCSANOW, &t);
    }
    ~PtySession() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_master);
    }

    // Reads until text has appeared (true) or the program ends.
    bool waitFor(const std::string& text) {
        return waitForSeen(
            [&text](const std::string& seen) { return seen.find(text) != std::string::npos; });
    }
    // Reads until done(all that was seen) holds (true) or the program ends.
    template <typename Done>
    bool waitForSeen(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done(m_seen)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            pollfd fd{m_master, POLLIN, 0};
            if (poll(&fd, 1, 100) > 0) {
                char buf[1024];
                const ssize_t got = read(m_master, buf, sizeof buf);
                if (got <= 0) {
                    return false;
                }
                m_seen.append(buf, static_cast<std::size_t>(got));
            }
        }
        return true;
    }
    void type(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            // Keep reading, so that a program echoing or drawing cannot block.
            pollfd fds[2] = {{m_master, POLLOUT, 0}, {m_master, POLLIN, 0}};
            poll(fds, 2, 100);
            if ((fds[1].revents & POLLIN) != 0) {
                char buf[1024];
                const ssize_t got = read(m_master, buf, sizeof buf);
                if (got > 0) {
                    m_seen.append(buf, static_cast<std::size_t>(got));
                }
            }
            if ((fds[0].revents & POLLOUT) != 0) {
                const ssize_t put = write(m_master, text.data() + done,
                                          std::min<std::size_t>(text.size() - done, 256));
                if (put < 0) {
                    return;
                }
                done += static_cast<std::size_t>(put);
            }
        }
    }
    bool echoOn() {
        termios t{};
        tcgetattr(m_master, &t);
        return (t.c_lflag & ECHO) != 0;
    }
    int exitCode() {
        while (waitFor("\x01never")) {
        }
        int status = 0;
        for (int i = 0; i < 50 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (i == 49) {
                kill(m_pid, SIGKILL);  // hung: fail the test instead of the whole run
                waitpid(m_pid, &status, 0);
            }
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t pid() const { return m_pid; }
    const std::string& seen() const { return m_seen; }

  private:
    int m_master = -1;
    pid_t m_pid = -1;
    std::string m_seen;
};

TEST(CliTerminal, AsksTwiceWhenEncryptingWithoutEcho) {
    TempDir dir;
    const std::string input = dir.file("in");
    const Bytes plain = testsupport::patternBytes(700);
    testsupport::writeFile(input, plain);

    PtySession session({"encrypt", input});
    ASSERT_TRUE(session.waitFor("Key: "));
    session.type("correct horse\n");
    ASSERT_TRUE(session.waitFor("Key again: "));
    session.type("correct horse\n");
    EXPECT_EQ(session.exitCode(), 0);
    EXPECT_NE(session.seen().find(input + ": Data encrypted."), std::string::npos);
    EXPECT_EQ(session.seen().find("correct horse"), std::string::npos) << "the key was echoed";
    EXPECT_EQ(readFile(input + ".enc"),
              reference::chain(plain, ivForDigest(testsupport::kDigestVectors[2].digestHex), true));

    PtySession decrypt({"decrypt", input + ".enc"});
    ASSERT_TRUE(decrypt.waitFor("Key: "));
    decrypt.type("correct horse\n");
    EXPECT_EQ(decrypt.exitCode(), 0);
    EXPECT_EQ(decrypt.seen().find("Key again"), std::string::npos) << "decrypting asks once";
    EXPECT_EQ(readFile(input + ".enc.dec"), plain);
}

TEST(CliTerminal, MismatchedKeysDoNothing) {
    TempDir dir;
    const std::string input = dir.file("in");
    testsupport::writeText(input, "data");
    PtySession session({"encrypt", input});
    ASSERT_TRUE(session.waitFor("Key: "));
    session.type("one key\n");
    ASSERT_TRUE(session.waitFor("Key again: "));
    session.type("another\n");
    EXPECT_EQ(session.exitCode(), 1);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"in"}));
}

// Ctrl-C at the prompt stops the program; SIGQUIT (Ctrl-\ on a terminal)
// ends it at once, as it should, without a core. Either way the terminal is
// as it was.
TEST(CliTerminal, InterruptOrQuitAtThePromptRestoresEcho) {
    struct Case {
        const char* name;
        int signalNumber;
        int exitCode;
    };
    const Case cases[] = {
        {"interrupt", SIGINT, 130},
        {"quit", SIGQUIT, 128 + SIGQUIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string input = dir.file("in");
        testsupport::writeText(input, "data");
        PtySession session({"encrypt", input});
        ASSERT_TRUE(session.waitFor("Key: "));
        EXPECT_FALSE(session.echoOn());
        kill(session.pid(), c.signalNumber);
        EXPECT_EQ(session.exitCode(), c.exitCode);
        EXPECT_TRUE(session.echoOn());
        EXPECT_EQ(dir.entries(), std::set<std::string>{"in"});
    }
}

// SIGQUIT during a job on a file system without unnamed temporaries: the
// named temporary goes with the process.
TEST(CliInterrupt, QuitDuringAJobLeavesNoTemporary) {
    if (!testsupport::FuseMount::Available()) {
        GTEST_SKIP() << "needs root, bindfs and /dev/fuse";
    }
    TempDir dir;
    const std::string input = dir.file("big");
    {
        const int fd = open(input.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(ftruncate(fd, off_t{1} << 40), 0);
        close(fd);
    }
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const testsupport::FuseMount fuse(dir.path().string());
    ASSERT_TRUE(fuse.mounted());
    const std::string& mounted = fuse.path();
    const std::string& backing = fuse.backing();

    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(kCli.c_str(), kCli.c_str(), "encrypt", "-k", keyFile.c_str(), "-o",
              (mounted + "/big.enc").c_str(), input.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Once the temporary holds data, the job is under way and knows it.
    bool writing = false;
    for (int i = 0; i < 2000 && !writing; ++i) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(backing, ignored)) {
            writing = writing || entry.file_size(ignored) > 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(writing);
    kill(pid, SIGQUIT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    EXPECT_FALSE(WCOREDUMP(status));
    // The file system releases a removed file that was still open (FUSE
    // keeps it as .fuse_hidden* until then) only after the process is gone.
    std::set<std::string> left;
    for (int i = 0; i < 400; ++i) {
        left.clear();
        for (const auto& entry : std::filesystem::directory_iterator(backing)) {
            left.insert(entry.path().filename().string());
        }
        if (left.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(left, std::set<std::string>{});
}

TEST(CliInterrupt, InterruptedJobLeavesNothingBehind) {
    TempDir dir;
    const std::string input = dir.file("big");
    {
        const int fd = open(input.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);  // sparse: reading it costs no disk
        close(fd);
    }
    testsupport::writeText(input + ".enc", "older output");
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");

    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(kCli.c_str(), kCli.c_str(), "encrypt", "-f", "--key-file", keyFile.c_str(),
              input.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until the job has the input open, then interrupt it.
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    bool reading = false;
    for (int i = 0; i < 2000 && !reading; ++i) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(fdDir, ec)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(entry.path(), linkError) == input) {
                reading = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(reading);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"big", "big.enc", "key"}));
    EXPECT_EQ(readFile(input + ".enc"),
              Bytes({'o', 'l', 'd', 'e', 'r', ' ', 'o', 'u', 't', 'p', 'u', 't'}));
}

// A call of many files reads their folder once, not once per file, and
// that one listing still finds each output's litter. A listing is counted
// where it reaches its end: a read of the folder that returns nothing.
TEST(CliJobs, ACallOfManyFilesListsTheirFolderOnce) {
    const std::string strace = "/usr/bin/strace";
    if (access(strace.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "needs strace";
    }
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    std::filesystem::create_directory(dir.file("files"));
    // The sanitizers' leak check cannot run under a tracer.
    // -y names each descriptor's file: only the folder of the outputs counts.
    std::vector<std::string> args = {"-f",
                                     "-qq",
                                     "-y",
                                     "-e",
                                     "trace=getdents64",
                                     "-E",
                                     "ASAN_OPTIONS=detect_leaks=0",
                                     "-o",
                                     dir.file("trace"),
                                     kCli,
                                     "encrypt",
                                     "--key-file",
                                     keyFile};
    std::vector<std::string> inputs;
    std::vector<std::string> litter;
    for (int i = 0; i < 6; ++i) {
        inputs.push_back(dir.file("files/f" + std::to_string(i)));
        testsupport::writeText(inputs.back(), "file " + std::to_string(i));
        args.push_back(inputs.back());
        litter.push_back(
            dir.file("files/.f" + std::to_string(i) + ".enc.0123456789ab.taviencrypt-part"));
        testsupport::writeText(litter.back(), "killed");
        const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 11 * 60, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, litter.back().c_str(), times, 0), 0);
    }
    const auto result = runProgram(strace, args);
    if (result.exitCode != 0 && result.err.find("strace:") != std::string::npos) {
        GTEST_SKIP() << "strace cannot trace here: " << result.err;
    }
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::ifstream trace(dir.file("trace"));
    int listings = 0;
    for (std::string line; std::getline(trace, line);) {
        if (line.find("getdents64") != std::string::npos &&
            line.find(dir.file("files") + ">") != std::string::npos && line.size() >= 4 &&
            line.compare(line.size() - 4, 4, " = 0") == 0) {
            ++listings;
        }
    }
    EXPECT_EQ(listings, 1);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_FALSE(std::filesystem::exists(litter[i])) << litter[i];
        EXPECT_EQ(readFile(inputs[i] + ".enc"),
                  expected(asBytes("file " + std::to_string(i)), kHorseDigest, true));
    }
}

// A file is reported only once its data and its name are on disk: the
// folder's flush comes between the commit of a file and its line, and a
// call of many files in one folder flushes it for several at once.
TEST(CliJobs, LinesComeAfterTheFlushOfTheirFolderWhichIsShared) {
    const std::string strace = "/usr/bin/strace";
    if (access(strace.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "needs strace";
    }
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string folder = dir.file("files");
    std::filesystem::create_directory(folder);
    std::vector<std::string> args = {
        "-f",
        "-qq",
        "-y",
        "-s",
        "512",
        "-e",
        "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat,write",
        "-E",
        "ASAN_OPTIONS=detect_leaks=0",
        "-o",
        dir.file("trace"),
        kCli,
        "encrypt",
        "--key-file",
        keyFile};
    const int kFiles = 12;
    for (int i = 0; i < kFiles; ++i) {
        const std::string input = folder + "/f" + std::to_string(i);
        testsupport::writeText(input, "file " + std::to_string(i));
        args.push_back(input);
    }
    // A failure at the end: the lines before it come first, flushed.
    args.push_back(folder + "/missing");
    const auto result = runProgram(strace, args);
    if (result.exitCode != 1 && result.err.find("strace:") != std::string::npos) {
        GTEST_SKIP() << "strace cannot trace here: " << result.err;
    }
    ASSERT_EQ(result.exitCode, 1) << result.err;
    std::vector<std::string> trace;
    {
        std::ifstream in(dir.file("trace"));
        for (std::string line; std::getline(in, line);) {
            trace.push_back(line);
        }
    }
    // With -y, strace shows the path behind each descriptor.
    const auto isFolderFlush = [&](const std::string& line) {
        return line.find("fsync(") != std::string::npos &&
               line.find("<" + folder + ">)") != std::string::npos;
    };
    const auto isCommit = [](const std::string& line) {
        return line.find("write(") == std::string::npos &&
               (line.find("link") != std::string::npos || line.find("rename") != std::string::npos);
    };
    const std::size_t flushes =
        static_cast<std::size_t>(std::count_if(trace.begin(), trace.end(), isFolderFlush));
    EXPECT_GE(flushes, 1u);
    EXPECT_LT(flushes, static_cast<std::size_t>(kFiles)) << "one flush per file";
    std::size_t lastLine = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        const std::string output = "\"" + name + ".enc\"";
        const std::string reported = folder + "/" + name + ": Data encrypted.";
        std::size_t committed = trace.size();
        std::size_t printed = trace.size();
        for (std::size_t at = 0; at < trace.size(); ++at) {
            if (committed == trace.size() && isCommit(trace[at]) &&
                trace[at].find(output) != std::string::npos) {
                committed = at;
            }
            if (trace[at].find("write(2") != std::string::npos &&
                trace[at].find(reported) != std::string::npos) {
                printed = at;
            }
        }
        ASSERT_LT(committed, trace.size()) << name;
        ASSERT_LT(printed, trace.size()) << name;
        EXPECT_TRUE(std::any_of(trace.begin() + static_cast<std::ptrdiff_t>(committed),
                                trace.begin() + static_cast<std::ptrdiff_t>(printed),
                                isFolderFlush))
            << name << " was reported before its folder's flush";
        EXPECT_GT(printed, lastLine) << "lines in the order of the files";
        lastLine = printed;
    }
    const std::size_t failure = result.err.find(folder + "/missing was not found.");
    ASSERT_NE(failure, std::string::npos) << result.err;
    EXPECT_GT(failure, result.err.find(folder + "/f" + std::to_string(kFiles - 1) + ":"))
        << result.err;
}

// A folder of the tree that cannot be read is a line and status 1; the
// walk goes on with the rest.
TEST(CliWalk, AFolderThatCannotBeReadIsALineAndTheRestGoesOn) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the program as another user";
    }
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string top = dir.file("top");
    for (const char* folder : {"top", "top/closed", "top/open"}) {
        std::filesystem::create_directory(dir.file(folder));
        chmod(dir.file(folder).c_str(), 0777);
    }
    const Bytes plain = testsupport::patternBytes(500);
    for (const char* file : {"top/closed/hidden", "top/open/seen", "top/z"}) {
        testsupport::writeFile(dir.file(file), plain);
        chmod(dir.file(file).c_str(), 0666);
    }
    chmod(keyFile.c_str(), 0644);
    chmod(dir.file("top/closed").c_str(), 0300);  // may be entered, not listed
    const auto result = runDetached({"encrypt", "-r", "-k", keyFile, top}, "", [] {
        constexpr uid_t kNobody = 65534;
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(99);
        }
    });
    chmod(dir.file("top/closed").c_str(), 0700);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.err, top + "/closed: cannot read the folder (Permission denied)\n" + top +
                              "/open/seen: Data encrypted.\n" + top + "/z: Data encrypted.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("top/closed/hidden.enc")));
    EXPECT_EQ(readFile(dir.file("top/open/seen.enc")), expected(plain, kHorseDigest, true));
    EXPECT_EQ(readFile(dir.file("top/z.enc")), expected(plain, kHorseDigest, true));
}

// A tree deeper than the descriptors allow: the folder past the limit is one
// line and status 1, and every file above it and beside it is done. The
// program raises its soft limit to the hard one first.
TEST(CliWalk, AFolderDeeperThanTheDescriptorsAllowIsOneLineAndTheRestIsDone) {
    struct Case {
        const char* name;
        rlim_t soft;
        rlim_t hard;
        std::size_t refused;  // the level refused; 0: none
    };
    // The call keeps descriptors for its jobs and its folder flushes; the
    // walk holds the root, its levels and one listing in the rest, so under
    // a hard limit of 128 the walk stops somewhere below that depth.
    const Case cases[] = {
        {"hard_limit_of_128", 128, 128, 128},
        {"soft_limit_of_128_raised", 128, 1024, 0},
    };
    constexpr std::size_t kDepth = 150;
    for (const Case& limitCase : cases) {
        SCOPED_TRACE(limitCase.name);
        TempDir dir;
        const std::string keyFile = dir.file("key");
        testsupport::writeText(keyFile, "correct horse\n");
        const std::string top = dir.file("top");
        std::vector<std::string> levels = {top};
        for (std::size_t level = 1; level <= kDepth; ++level) {
            levels.push_back(levels.back() + "/d");
        }
        std::filesystem::create_directories(levels.back());
        const std::vector<std::size_t> fileLevels = {kDepth, 63, 62, 30, 1};  // deeper first
        std::map<std::string, Bytes> plain;
        for (const std::string& file : {top + "/a", top + "/z"}) {
            plain[file] = testsupport::patternBytes(100 + plain.size() * 50);
            testsupport::writeFile(file, plain[file]);
        }
        for (const std::size_t level : fileLevels) {
            const std::string file = levels[level] + "/f";
            plain[file] = testsupport::patternBytes(100 + plain.size() * 50);
            testsupport::writeFile(file, plain[file]);
        }
        const auto result = runDetached({"encrypt", "-r", "-k", keyFile, top}, "", [&] {
            const struct rlimit limit = {limitCase.soft, limitCase.hard};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                _exit(99);
            }
        });
        // The level refused, as its line tells it.
        std::size_t refused = 0;
        const std::string tooDeep = ": not walked: the folder is ";
        if (const std::size_t at = result.err.find(tooDeep); at != std::string::npos) {
            // Its name may be cut: the depth follows the first such text.
            refused = std::stoul(result.err.substr(at + tooDeep.size()));
        }
        if (limitCase.refused != 0) {
            ASSERT_GT(refused, 64U) << result.err;
            ASSERT_LT(refused, limitCase.refused) << result.err;
        } else {
            ASSERT_EQ(refused, 0U) << result.err;
        }
        // Deeper first: "d" sorts before "f".
        std::vector<std::string> done = {top + "/a"};
        std::vector<std::string> left;
        std::string lines = top + "/a: Data encrypted.\n";
        if (refused != 0) {
            // Named by its first 200 bytes.
            const std::string& deep = levels[refused];
            lines += (deep.size() <= 200 ? deep : deep.substr(0, 200) + "...") + tooDeep +
                     std::to_string(refused) + " levels deep, deeper than the open files allow\n";
        }
        for (const std::size_t level : fileLevels) {
            (refused == 0 || level < refused ? done : left).push_back(levels[level] + "/f");
        }
        done.push_back(top + "/z");
        for (std::size_t i = 1; i < done.size(); ++i) {
            lines += done[i] + ": Data encrypted.\n";
        }
        EXPECT_EQ(result.exitCode, refused != 0 ? 1 : 0);
        EXPECT_EQ(result.err, lines);
        for (const std::string& file : done) {
            EXPECT_EQ(readFile(file + ".enc"), expected(plain[file], kHorseDigest, true)) << file;
        }
        for (const std::string& file : left) {
            EXPECT_FALSE(std::filesystem::exists(file + ".enc")) << file;
        }
    }
}

// In a folder that may not be written, -f writes an existing output where
// it stands; a job that then fails has already written over it, and its
// line says so.
TEST(CliOutput, AFailureInPlaceSaysTheEarlierOutputIsGone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the program as another user";
    }
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    chmod(keyFile.c_str(), 0644);
    const std::string folder = dir.file("ro");
    std::filesystem::create_directory(folder);
    const std::string input = folder + "/in";
    testsupport::writeFile(input, testsupport::patternBytes(200000));
    const std::string output = input + ".enc";
    const Bytes earlier(50000, 0x55);
    testsupport::writeFile(output, earlier);
    constexpr uid_t kNobody = 65534;
    for (const std::string& path : {folder, input, output}) {
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    }
    chmod(input.c_str(), 0644);
    chmod(output.c_str(), 0644);
    chmod(folder.c_str(), 0555);
    const auto result = runDetached({"encrypt", "-f", "-k", keyFile, input}, "", [] {
        // Files of at most 20 KiB, a write past that failing with EFBIG.
        const rlimit small{20 * 1024, 20 * 1024};
        signal(SIGXFSZ, SIG_IGN);
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0 || setrlimit(RLIMIT_FSIZE, &small) != 0) {
            _exit(99);
        }
    });
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.err, input +
                              ": Unable to write Output file! (File too large; the earlier "
                              "output was written over and is left incomplete)\n");
    EXPECT_EQ(std::filesystem::file_size(output), 20u * 1024) << "written where it stands";
}

#ifndef _WIN32
// Jobs side by side: under a guard that ends the program when two threads
// are in the cipher library at once, a tree of files of every length comes
// out as the format's model says, with -j 8 as with -j 1; and back.
TEST(CliSideBySide, ManyFilesComeOutAsTheModelSaysWithTheLibraryTakenInTurns) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    std::filesystem::create_directories(dir.file("tree/sub"));
    // One large file among many small ones, of the lengths around a block.
    std::vector<std::size_t> sizes = {std::size_t{8} << 20};
    for (std::size_t i = 0; i < 40; ++i) {
        sizes.push_back(std::vector<std::size_t>{0, 1, 129, 127, 128, 4096, 300, 77}[i % 8]);
    }
    std::vector<std::string> files;
    std::map<std::size_t, Bytes> model;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        files.push_back(dir.file((i % 2 ? "tree/sub/f" : "tree/f") + std::to_string(i)));
        testsupport::writeFile(files.back(), testsupport::patternBytes(sizes[i]));
        if (model.count(sizes[i]) == 0) {
            model[sizes[i]] = expected(testsupport::patternBytes(sizes[i]), kHorseDigest, true);
        }
    }
    const auto guarded = [](const std::vector<std::string>& args) {
        return runDetached(args, "", [] {
            const char* preloaded = std::getenv("LD_PRELOAD");
            setenv("LD_PRELOAD",
                   (std::string(CIPHER_TURN_GUARD) + " " + (preloaded ? preloaded : "")).c_str(),
                   1);
            const char* sanitizer = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS",
                   (std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0").c_str(),
                   1);
        });
    };
    for (const char* jobs : {"8", "1"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const auto encrypted =
            guarded({"encrypt", "-f", "-q", "-j", jobs, "-k", keyFile, "-r", dir.file("tree")});
        ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
        for (std::size_t i = 0; i < files.size(); ++i) {
            ASSERT_EQ(
                readFile(files[i] + ".enc"),
                expected(testsupport::patternBytes(sizes[i % sizes.size()]), kHorseDigest, true))
                << files[i];
        }
        std::vector<std::string> back = {"decrypt", "-f", "-q", "-j", jobs, "-k", keyFile};
        for (const std::string& file : files) {
            back.push_back(file + ".enc");
        }
        const auto decrypted = guarded(back);
        ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
        for (std::size_t i = 0; i < files.size(); ++i) {
            ASSERT_EQ(readFile(files[i] + ".enc.dec"), testsupport::patternBytes(sizes[i]))
                << files[i];
        }
    }
}

// Under a low limit of open files, the call runs as many jobs as the
// descriptors hold, says so, and every job succeeds: 40 folders, -j 8.
TEST(CliSideBySide, ALowDescriptorLimitRunsFewerJobsAndFailsNone) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    std::vector<std::string> files;
    for (int folder = 0; folder < 40; ++folder) {
        const std::string path = dir.file("tree/d" + std::to_string(folder));
        std::filesystem::create_directories(path);
        for (int i = 0; i < 3; ++i) {
            files.push_back(path + "/f" + std::to_string(i));
            testsupport::writeFile(files.back(), testsupport::patternBytes(500 + i));
        }
    }
    struct Case {
        rlim_t limit;
        const char* said;  // on standard error, or empty
    };
    for (const Case& c :
         {Case{12, "taviencrypt-cli: running 1 job at a time: 12 descriptors\n"}, Case{64, ""}}) {
        SCOPED_TRACE(c.limit);
        const auto result = runDetached(
            {"encrypt", "-f", "-q", "-j", "8", "-k", keyFile, "-r", dir.file("tree")}, "", [&c] {
                const rlimit few{c.limit, c.limit};
                if (setrlimit(RLIMIT_NOFILE, &few) != 0) {
                    _exit(99);
                }
            });
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, c.said);
        for (const std::string& file : files) {
            EXPECT_TRUE(std::filesystem::exists(file + ".enc")) << file;
        }
    }
}

// Another user's flock on the input, held while the program runs: a
// reader's shared lock lets the job read, as a share mode that denies
// writing does; a writer's exclusive lock keeps it out, and the line says
// what goes on without it.
TEST(CliLocks, AnotherUsersLockOnTheInput) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string input = dir.file("report.doc");
    const Bytes plain = testsupport::patternBytes(5000);
    testsupport::writeFile(input, plain);
    chmod(dir.path().c_str(), 0755);
    chmod(input.c_str(), 0644);
    const std::string refused = "Encountered a sharing violation while accessing " + input +
                                ". (another program holds it locked; --ignore-locks goes on "
                                "without the lock)\n";
    struct Case {
        const char* name;
        int lock;
        std::vector<std::string> options;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {"a_readers_shared_lock", LOCK_SH, {}, 0, input + ": Data encrypted.\n"},
        {"a_writers_exclusive_lock", LOCK_EX, {}, 1, refused},
        {"a_writers_exclusive_lock_ignored",
         LOCK_EX,
         {"--ignore-locks"},
         0,
         input + ": Data encrypted.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(input + ".enc");
        int ready[2];
        int release[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
        const pid_t holder = fork();
        if (holder == 0) {
            close(ready[0]);
            close(release[1]);  // the lock goes when the test closes its end
            constexpr uid_t kNobody = 65534;
            if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
                _exit(99);
            }
            const int fd = open(input.c_str(), O_RDONLY);
            if (fd < 0 || flock(fd, c.lock) != 0 || write(ready[1], "x", 1) != 1) {
                _exit(98);
            }
            char end = 0;
            _exit(read(release[0], &end, 1) >= 0 ? 0 : 97);
        }
        close(ready[1]);
        close(release[0]);
        char got = 0;
        ASSERT_EQ(read(ready[0], &got, 1), 1) << "the lock is held";
        std::vector<std::string> args{"encrypt", "-k", keyFile};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(input);
        const auto result = runDetached(args);
        close(release[1]);
        close(ready[0]);
        int status = 0;
        waitpid(holder, &status, 0);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
        if (c.exitCode == 0) {
            EXPECT_EQ(readFile(input + ".enc"), expected(plain, kHorseDigest, true));
        } else {
            EXPECT_FALSE(std::filesystem::exists(input + ".enc"));
        }
    }
}

// A folder and a folder in it: each file runs once.
TEST(CliSideBySide, AFolderAndOneInsideItRunEachFileOnce) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    std::filesystem::create_directories(dir.file("dir/sub"));
    testsupport::writeFile(dir.file("dir/a"), testsupport::patternBytes(10));
    testsupport::writeFile(dir.file("dir/sub/b"), testsupport::patternBytes(20));
    const auto result =
        runDetached({"encrypt", "-r", "-f", "-k", keyFile, dir.file("dir"), dir.file("dir/sub")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, dir.file("dir/a") + ": Data encrypted.\n" + dir.file("dir/sub/b") +
                              ": Data encrypted.\n" + dir.file("dir/sub/b") +
                              ": Not run. (it is selected twice)\n");
}
#endif

// On a disk whose folder flushes fail, or where the folder cannot be opened
// for its flush, an output's name may not last: each job that waited for its
// folder's flush is reported failed with the error, quiet or not, and the
// status is 1. A file system that does not flush folders fails nothing.
TEST(CliOutput, AFailedFolderFlushFailsTheJobsThatWaitedForIt) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::vector<std::string> inputs = {dir.file("a"), dir.file("b")};
    for (const std::string& input : inputs) {
        testsupport::writeFile(input, testsupport::patternBytes(700));
    }
    const auto withFailingFlushes = [](const std::vector<std::string>& args, const char* fault) {
        return runDetached(args, "", [fault] {
            setenv("TAVIENCRYPT_FOLDER_FLUSH_FAULT", fault, 1);
            const char* preloaded = std::getenv("LD_PRELOAD");
            setenv("LD_PRELOAD",
                   (std::string(FAILING_FOLDER_FLUSH) + " " + (preloaded ? preloaded : "")).c_str(),
                   1);
            // The sanitizers' runtime would refuse to come second.
            const char* sanitizer = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS",
                   (std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0").c_str(),
                   1);
        });
    };
    struct Case {
        const char* fault;
        const char* error;  // empty where the jobs succeed
    };
    const Case cases[] = {
        {"fsync:EIO", "Input/output error"},
        {"open:EMFILE", "Too many open files"},
        {"open:ENFILE", "Too many open files in system"},
        {"open:ENOMEM", "Cannot allocate memory"},
        {"fsync:EROFS", ""},
        {"fsync:EINVAL", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string failed =
            std::string(": Unable to write Output file! (") + c.error + ")\n";
        const bool fails = *c.error != '\0';
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(quiet ? "quiet" : "not quiet");
            std::vector<std::string> args = {"encrypt", "-f", "-k", keyFile, inputs[0], inputs[1]};
            if (quiet) {
                args.push_back("-q");
            }
            const auto result = withFailingFlushes(args, c.fault);
            EXPECT_EQ(result.exitCode, fails ? 1 : 0);
            const std::string lines =
                fails   ? inputs[0] + failed + inputs[1] + failed
                : quiet ? ""
                        : inputs[0] + ": Data encrypted.\n" + inputs[1] + ": Data encrypted.\n";
            EXPECT_EQ(result.err, lines);
        }
        const auto one = withFailingFlushes({"encrypt", "-f", "-k", keyFile, inputs[0]}, c.fault);
        EXPECT_EQ(one.exitCode, fails ? 1 : 0);
        EXPECT_EQ(one.err, inputs[0] + (fails ? failed : ": Data encrypted.\n"));
    }
    // Without the failing flushes, the same call succeeds.
    const auto again = runDetached({"encrypt", "-f", "-k", keyFile, inputs[0], inputs[1]});
    EXPECT_EQ(again.exitCode, 0) << again.err;
}

// An output name that no job could write over is refused with its cause,
// not said to exist with a hint that -f would help; a name that is .enc
// alone is told apart from one without it.
TEST(CliOutput, NamesNoJobCouldWriteAreRefusedWithTheirCause) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string input = dir.file("in");
    testsupport::writeFile(input, testsupport::patternBytes(300));
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_directory_symlink("folder", dir.file("link-to-folder"));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        const char* output;
        std::string line;
    };
    const Case cases[] = {
        {"folder", "Unable to open Output file! (Is a directory)"},
        {"link-to-folder", "Unable to open Output file! (Is a directory)"},
        {"fifo", "Unable to open Output file! (the output is not a regular file)"},
    };
    for (const Case& c : cases) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(std::string(c.output) + (force ? " with -f" : ""));
            std::vector<std::string> args = {"encrypt",          "-k", keyFile, "-o",
                                             dir.file(c.output), input};
            if (force) {
                args.push_back("-f");
            }
            const auto result = runDetached(args);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, input + ": " + c.line + "\n");
        }
    }
    testsupport::writeFile(dir.file(".enc"), testsupport::patternBytes(300));
    const auto stripped =
        runDetached({"decrypt", "--strip-suffix", "-k", keyFile, dir.file(".enc")});
    EXPECT_EQ(stripped.exitCode, 1);
    EXPECT_EQ(stripped.err,
              dir.file(".enc") + ": not decrypted: the name is .enc alone, which leaves no name\n");
    EXPECT_EQ(dir.entries(),
              (std::set<std::string>{".enc", "fifo", "folder", "in", "key", "link-to-folder"}));
}

#endif  // _WIN32

// -r: every regular file of a tree is one job, its output beside it, in
// bytewise order; what is no file, and what is another file's output, is
// left alone. The bytes of each output are the format's.
TEST(CliWalk, EachFileOfATreeIsOneJobBesideIt) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string top = dir.file("top");
    std::filesystem::create_directories(top + "/sub/deep");
    const std::vector<std::string> files = {"B", "a", "sub/deep/c", "sub/z", "x"};
    std::map<std::string, Bytes> plain;
    for (std::size_t i = 0; i < files.size(); ++i) {
        plain[files[i]] = testsupport::patternBytes(1000 + 300 * i);
        testsupport::writeFile(top + "/" + files[i], plain[files[i]]);
    }
    // x's output exists already: it is not an input, and it is not replaced.
    const Bytes old(40, 0x11);
    testsupport::writeFile(top + "/x.enc", old);
#ifdef _WIN32
    const auto path = [&](const std::string& name) {
        std::string native = top + "\\" + name;
        std::replace(native.begin(), native.end(), '/', '\\');
        return native;
    };
#else
    const auto path = [&](const std::string& name) { return top + "/" + name; };
    plain["new\nline"] = testsupport::patternBytes(77);
    testsupport::writeFile(top + "/new\nline", plain["new\nline"]);
    std::filesystem::create_directory_symlink("sub", top + "/link");
    ASSERT_EQ(mkfifo((top + "/sub/fifo").c_str(), 0600), 0);
#endif

    const auto encrypted = runProgram(kCli, {"encrypt", "-r", "-k", keyFile, top});
    EXPECT_EQ(encrypted.exitCode, 1) << encrypted.err;
    std::string lines = path("B") + ": Data encrypted.\n" + path("a") + ": Data encrypted.\n";
#ifndef _WIN32
    lines += path("link") + ": skipped: a symbolic link\n" + path("new\\012line") +
             ": Data encrypted.\n";
#endif
    lines += path("sub/deep/c") + ": Data encrypted.\n";
#ifndef _WIN32
    lines += path("sub/fifo") + ": skipped: not a regular file or a folder\n";
#endif
    lines += path("sub/z") + ": Data encrypted.\n" + path("x.enc") +
             ": not replaced: the file exists (-f replaces it)\n";
    EXPECT_EQ(encrypted.err, lines);
    for (const auto& [name, bytes] : plain) {
        if (name != "x") {
            EXPECT_EQ(readFile(top + "/" + name + ".enc"), expected(bytes, kHorseDigest, true))
                << name;
        }
    }
    EXPECT_EQ(readFile(top + "/x.enc"), old);
    EXPECT_FALSE(std::filesystem::exists(top + "/x.enc.enc"));

    // Back into the names without .enc, once the plaintexts are gone; only
    // names ending in .enc are taken, and an existing output is kept.
    for (const auto& [name, bytes] : plain) {
        if (name != "x" && name != "a") {
            std::filesystem::remove(top + "/" + name);
        }
    }
    const auto decrypted =
        runProgram(kCli, {"decrypt", "-q", "-r", "--strip-suffix", "-k", keyFile, top});
    EXPECT_EQ(decrypted.exitCode, 1);
    // Quiet: the skipped link is no failure, so only the refusals show.
    EXPECT_EQ(decrypted.err, path("a") + ": not replaced: the file exists (-f replaces it)\n" +
                                 path("x") + ": not replaced: the file exists (-f replaces it)\n");
    for (const auto& [name, bytes] : plain) {
        EXPECT_EQ(readFile(top + "/" + name), bytes) << name;
        EXPECT_FALSE(std::filesystem::exists(top + "/" + name + ".enc.dec")) << name;
    }

    // A name without .enc is refused and left alone; without -r, a folder is
    // refused as before.
    const auto refused = runProgram(
        kCli, {"decrypt", "--strip-suffix", "-k", keyFile, path("a"), path("a.enc"), "-f"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, path("a") + ": not decrypted: the name does not end in .enc\n" +
                               path("a.enc") + ": Date decrypted.\n");
    EXPECT_EQ(readFile(top + "/a"), plain["a"]);
    const auto folder = runProgram(kCli, {"encrypt", "-k", keyFile, top});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_NE(folder.err.find(top), std::string::npos) << folder.err;
    EXPECT_EQ(std::count(folder.err.begin(), folder.err.end(), '\n'), 1) << folder.err;
}

// Where options stand and how they are spelt does not change the job.
TEST(CliArguments, OptionsAnywhereAndShortForms) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string input = dir.file("in");
    const Bytes plain = testsupport::patternBytes(1000);
    testsupport::writeFile(input, plain);
    const Bytes want = expected(plain, kHorseDigest, true);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool keyOnDescriptor3;
    };
    const Case cases[] = {
        {"before_the_command", {"-f", "-k", keyFile, "encrypt", input}, false},
        {"after_the_files", {"encrypt", input, "--key-file=" + keyFile, "--force"}, false},
        {"bundled_short_forms", {"encrypt", "-qfk" + keyFile, input}, false},
        {"long_output",
         {"encrypt", "--key-file", keyFile, "--output", input + ".enc", "-f", input},
         false},
#ifndef _WIN32
        {"key_descriptor", {"encrypt", "--key-fd", "3", "-f", input}, true},
        {"key_descriptor_attached", {"encrypt", "--key-fd=3", input, "-f"}, true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(input + ".enc");
        testsupport::writeText(input + ".enc", "older output");
#ifdef _WIN32
        const auto result = runDetached(c.args);
#else
        const auto result = runDetached(c.args, "", [&] {
            if (c.keyOnDescriptor3) {
                const int fd = open(keyFile.c_str(), O_RDONLY);
                dup2(fd, 3);
            }
        });
#endif
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(readFile(input + ".enc"), want);
    }
}

TEST(CliArguments, HelpEndsWithExamplesAndTheExitStatus) {
    const auto help = runProgram(kCli, {"encrypt", "-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("cannot be rolled back"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status: 0"), std::string::npos);
    EXPECT_NE(help.out.find("tar c dir | taviencrypt-cli encrypt"), std::string::npos);
    EXPECT_EQ(runProgram(kCli, {"-V"}).out, "Taviencrypt ver. 0.64\n");
}

TEST(CliOutput, ChosenNameKeepsTheJobsGuarantees) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string input = dir.file("in.txt");
    const Bytes plain = testsupport::patternBytes(3000);
    testsupport::writeFile(input, plain);
    std::filesystem::create_directory(dir.file("elsewhere"));
#ifndef _WIN32
    // Symbolic links on Windows need a privilege that tests do not have.
    std::filesystem::create_symlink(input, dir.file("link"));
#endif
    struct Case {
        const char* name;
        std::string output;
        bool written;
    };
    const Case cases[] = {
        {"next_to_the_input", dir.file("out.bin"), true},
        {"in_another_folder", dir.file("elsewhere/out.bin"), true},
        {"onto_the_input", input, false},
#ifndef _WIN32
        {"onto_a_link_to_the_input", dir.file("link"), false},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runDetached({"encrypt", "-f", "-k", keyFile, "-o", c.output, input});
        EXPECT_EQ(readFile(input), plain) << "the input was written";
        if (c.written) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(readFile(c.output), expected(plain, kHorseDigest, true));
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err.rfind(input + ": Unable to open Output file!", 0), 0u)
                << result.err;
        }
    }
    std::set<std::string> left = {"key", "in.txt", "elsewhere", "out.bin"};
#ifndef _WIN32
    left.insert("link");
#endif
    EXPECT_EQ(dir.entries(), left);
}

TEST(CliStreams, RoundTripThroughPipesEqualsTheFileJob) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    for (const std::size_t size : {0, 1, 127, 128, 129, 300, 1 << 20}) {
        SCOPED_TRACE(size);
        const Bytes plain = testsupport::patternBytes(size, static_cast<uint32_t>(size));
        const auto enc = runDetached({"encrypt", "-k", keyFile, "-"}, asText(plain));
        EXPECT_EQ(enc.exitCode, 0) << enc.err;
        EXPECT_EQ(asBytes(enc.out), expected(plain, kHorseDigest, true));
        testsupport::writeFile(dir.file("grid"), plain);
        ASSERT_EQ(runDetached({"encrypt", "-f", "-k", keyFile, dir.file("grid")}).exitCode, 0);
        EXPECT_EQ(asBytes(enc.out), readFile(dir.file("grid.enc"))) << "differs from the file job";
        const auto dec = runDetached({"decrypt", "-k", keyFile, "-", "-o", "-"}, enc.out);
        EXPECT_EQ(dec.exitCode, 0) << dec.err;
        EXPECT_EQ(asBytes(dec.out), plain);
    }
    // A file into standard output, and standard input into a named file.
    const std::string input = dir.file("in");
    const Bytes plain = testsupport::patternBytes(5000);
    testsupport::writeFile(input, plain);
    const auto toOut = runDetached({"encrypt", "-k", keyFile, "-o", "-", input});
    EXPECT_EQ(toOut.exitCode, 0) << toOut.err;
    EXPECT_EQ(asBytes(toOut.out), expected(plain, kHorseDigest, true));
    const auto toFile =
        runDetached({"decrypt", "-k", keyFile, "-o", dir.file("back"), "-"}, toOut.out);
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(readFile(dir.file("back")), plain);
}

#ifndef _WIN32
// A closed pipe or a full device on standard output fails the job, with the
// system's reason, instead of ending the program silently.
TEST(CliStreams, FailedWritesOfStandardOutputExitWith1) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string input = dir.file("in");
    testsupport::writeFile(input, testsupport::patternBytes(1 << 20));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool closedPipe;
        std::string err;
    };
    const Case cases[] = {
        {"full_device",
         {"encrypt", "-k", keyFile, "-o", "-", input},
         false,
         input + ": Unable to write Output file! (No space left on device)\n"},
        {"closed_pipe",
         {"encrypt", "-k", keyFile, "-o", "-", input},
         true,
         input + ": Unable to write Output file! (Broken pipe)\n"},
        {"version_on_full_device",
         {"--version"},
         false,
         "taviencrypt-cli: (standard output): No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runDetached(c.args, "", [&] {
            if (c.closedPipe) {
                int ends[2];
                if (pipe(ends) == 0) {
                    dup2(ends[1], 1);
                    close(ends[0]);
                }
            } else {
                dup2(open("/dev/full", O_WRONLY), 1);
            }
            signal(SIGPIPE, SIG_DFL);  // as a shell leaves it
        });
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, c.err);
    }
}

// Redirections that would make the input its own output are refused
// before anything is written, as cat refuses them; a stream that fails into
// a named output with -f leaves the old one as it was.
TEST(CliStreams, RedirectionsNeverWriteTheInputNorLoseTheOldOutput) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string data = dir.file("data");
    const std::string old = dir.file("old.enc");
    const Bytes plain = testsupport::patternBytes(200 * 1024);
    const Bytes oldBytes(40, 0x66);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> inChild;
        std::string errStart;
    };
    const Case cases[] = {
        {"encrypt -f -o data - < data",
         {"encrypt", "-f", "-k", keyFile, "-o", data, "-"},
         [&] { dup2(open(data.c_str(), O_RDONLY), 0); },
         "(standard input): Unable to open Output file! (the output would be the input itself)"},
        {"encrypt -o - data >> data",
         {"encrypt", "-k", keyFile, "-o", "-", data},
         [&] { dup2(open(data.c_str(), O_WRONLY | O_APPEND), 1); },
         data + ": Unable to open Output file! (the output would be the input itself)"},
        {"encrypt -o - data 1<>data",
         {"encrypt", "-k", keyFile, "-o", "-", data},
         [&] { dup2(open(data.c_str(), O_RDWR), 1); },
         data + ": Unable to open Output file! (the output would be the input itself)"},
        {"encrypt - < data >> data",
         {"encrypt", "-k", keyFile, "-"},
         [&] {
             dup2(open(data.c_str(), O_RDONLY), 0);
             dup2(open(data.c_str(), O_WRONLY | O_APPEND), 1);
         },
         "(standard input): Unable to open Output file! (the output would be the input itself)"},
        {"a stream that fails to read, with -f over an old output",
         {"encrypt", "-f", "-k", keyFile, "-o", old, "-"},
         [&] { dup2(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY), 0); },
         "(standard input): Unable to read Input file! (Is a directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(data, plain);
        testsupport::writeFile(old, oldBytes);
        const auto result = runDetached(c.args, "", c.inChild);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err.rfind(c.errStart, 0), 0U) << result.err;
        EXPECT_EQ(readFile(data), plain);
        EXPECT_EQ(readFile(old), oldBytes);
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"key", "data", "old.enc"}));
    }
}

#endif  // _WIN32

TEST(CliKeyFiles, ByteOrderMarksAndLineEndingsAreDropped) {
    TempDir dir;
    const std::string input = dir.file("in");
    const Bytes plain = testsupport::patternBytes(400);
    testsupport::writeFile(input, plain);
    const std::string key = "correct horse";
    auto utf16 = [&key](bool bigEndian, const std::string& ending) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char c : key + ending) {
            bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        }
        return bytes;
    };
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"utf8_bom_crlf", "\xEF\xBB\xBF" + key + "\r\nignored\r\n"},
        {"utf8_lf", key + "\n"},
        {"no_line_end", key},
        {"utf16le_bom_crlf", utf16(false, "\r\n")},
        {"utf16be_bom_lf", utf16(true, "\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeText(dir.file("key"), c.content);
        const auto result = runDetached({"encrypt", "-f", "-k", dir.file("key"), input});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(readFile(input + ".enc"), expected(plain, kHorseDigest, true));
    }
}

TEST(CliKeyFiles, BadKeySourcesHaveTheirOwnErrors) {
    TempDir dir;
    const std::string input = dir.file("in");
    testsupport::writeText(input, "data");
    struct Case {
        const char* name;
        std::string content;
        std::string err;
    };
    const std::string keyFile = dir.file("key");
    const Case cases[] = {
        {"latin1_bytes",
         "Gr\xFC\xDF"
         "e\n",
         "key file " + keyFile + ": not valid UTF-8"},
        {"odd_utf16", "\xFF\xFE\x41", "key file " + keyFile + ": not valid UTF-16"},
        {"lone_surrogate", std::string("\xFF\xFE\x00\xD8\x41\x00", 6),
         "key file " + keyFile + ": not valid UTF-16"},
        // "\u03A9m" in UTF-16LE without its mark: not UTF-8 either.
        {"utf16_without_mark_beyond_ascii", std::string("\xA9\x03m\0\n\0", 6),
         "key file " + keyFile + ": not valid UTF-8 (key file " + keyFile +
             " looks like UTF-16 without a byte-order mark"},
        // Reading stops at the longest text that any code page could hold
        // within the bound (four bytes of UTF-8 for each byte there).
        {"longer_than_any_key", std::string((256 << 10) + 1, 'k') + "\n",
         "key file " + keyFile + ": Key is longer than 65536 bytes!"},
        // Read whole, then refused by the checks on its bytes.
        {"longer_than_the_bound", std::string((64 << 10) + 1, 'k') + "\n",
         "Key is longer than 65536 bytes!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeText(keyFile, c.content);
        const auto result = runDetached({"encrypt", "-k", keyFile, input});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err.rfind("taviencrypt-cli: " + c.err, 0), 0u) << result.err;
    }
    // The bound itself is allowed.
    testsupport::writeText(keyFile, std::string(64 << 10, 'k') + "\r\n");
    EXPECT_EQ(runDetached({"encrypt", "-k", keyFile, input}).exitCode, 0);
#ifndef _WIN32
    // A key file that never ends stops at the bound, in bounded memory.
    const auto endless = runDetached({"encrypt", "-k", "/dev/zero", input});
    EXPECT_EQ(endless.exitCode, 1);
    EXPECT_EQ(endless.err,
              "taviencrypt-cli: key file /dev/zero: Key is longer than 65536 bytes!\n");
#endif
}

TEST(CliKeyFiles, CodePageChoosesTheKeysBytes) {
    TempDir dir;
    const std::string input = dir.file("in");
    const Bytes plain = testsupport::patternBytes(600);
    testsupport::writeFile(input, plain);
    const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    struct Case {
        const char* name;
        std::string key;
        std::vector<std::string> extra;
        const char* digestHex;  // null: refused
    };
    const Case cases[] = {
        {"western_by_default",
         testsupport::kDigestVectors[3].keyUtf8,
         {},
         testsupport::kDigestVectors[3].digestHex},
        // sha256sum of the CP1251 bytes CF F0 E8 E2 E5 F2.
        {"cyrillic_in_cp1251",
         privet,
         {"--code-page", "CP1251"},
         "103beab85aff4f8b5fbd13298ad26f48d02301d684cce645785f30f07197b310"},
        {"cyrillic_refused_by_default", privet, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeText(dir.file("key"), c.key + "\n");
        std::vector<std::string> args = {"encrypt", "-f", "-k", dir.file("key"), input};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto result = runDetached(args);
        if (c.digestHex == nullptr) {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, "taviencrypt-cli: Key contains unsupported characters!\n");
            continue;
        }
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(readFile(input + ".enc"), expected(plain, c.digestHex, true));
    }
}

// The bound counts the bytes that are hashed: a key of 40,000 "\u00E9" is
// 40,000 bytes in Windows-1252 (80,000 in UTF-8), 70,000 of them are too many.
TEST(CliKeyFiles, KeyBoundCountsTheBytesThatAreHashed) {
    TempDir dir;
    const std::string input = dir.file("in");
    const Bytes plain = testsupport::patternBytes(300);
    testsupport::writeFile(input, plain);
    const std::string keyFile = dir.file("key");
    // The key's line in UTF-8, or in UTF-16LE after its mark: the same text.
    auto keyLine = [](std::size_t count, bool asUtf16) {
        std::string line = asUtf16 ? "\xFF\xFE" : "";
        for (std::size_t i = 0; i < count; ++i) {
            line += asUtf16 ? std::string("\xE9\0", 2) : std::string("\xC3\xA9");
        }
        return line + (asUtf16 ? std::string("\n\0", 2) : std::string("\n"));
    };
    struct Case {
        const char* name;
        std::size_t count;
        std::vector<std::string> extra;
        const char* digestHex;  // null: refused as too long
    };
    const Case cases[] = {
        // sha256sum of 40,000 bytes E9; the default on Linux, and on a
        // Western Windows.
        {"within_by_default",
         40000,
         {},
         "e780eb270a7248e4574a72b4096c3cc7402ec95afcf5adb9e525776d9cc4b80e"},
        {"within_in_windows_1252",
         40000,
         {"--code-page", "CP1252"},
         "e780eb270a7248e4574a72b4096c3cc7402ec95afcf5adb9e525776d9cc4b80e"},
        {"over_in_windows_1252", 70000, {"--code-page", "CP1252"}, nullptr},
        {"over_in_utf8", 40000, {"--code-page", "UTF-8"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool asUtf16 : {false, true}) {
            SCOPED_TRACE(asUtf16 ? "utf16" : "utf8");
            testsupport::writeText(keyFile, keyLine(c.count, asUtf16));
            std::filesystem::remove(input + ".enc");
            std::vector<std::string> args = {"encrypt", "-k", keyFile, input};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            const auto result = runDetached(args);
            if (c.digestHex == nullptr) {
                EXPECT_EQ(result.exitCode, 1);
                EXPECT_EQ(result.err, "taviencrypt-cli: Key is longer than 65536 bytes!\n");
                EXPECT_FALSE(std::filesystem::exists(input + ".enc"));
                continue;
            }
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(readFile(input + ".enc"), expected(plain, c.digestHex, true));
        }
    }
}

#ifdef _WIN32
// Without --code-page the key is hashed in the system's ANSI code page, which
// Wine takes from the locale it runs in; --code-page CP1252 gives the bytes of
// earlier builds whatever that is. ctest runs this once more in a Russian
// locale (code page 1251), with TAVIENCRYPT_EXPECTED_ACP saying so. The
// digests are sha256sum of the bytes noted, from the code pages' tables.
TEST(CliWindows, KeyIsHashedInTheSystemsAnsiCodePage) {
    const UINT acp = GetACP();
    if (const char* wanted = std::getenv("TAVIENCRYPT_EXPECTED_ACP")) {
        ASSERT_EQ(acp, std::stoul(wanted)) << "the locale did not reach Wine";
    }
    if (acp != 1252 && acp != 1251) {
        GTEST_SKIP() << "no table for code page " << acp;
    }
    TempDir dir;
    const std::string input = dir.file("in");
    const Bytes plain = testsupport::patternBytes(300);
    testsupport::writeFile(input, plain);
    const std::string keyFile = dir.file("key");
    struct Case {
        const char* name;
        std::string key;
        const char* in1252;  // digest, null: refused as unsupported
        const char* in1251;
    };
    const Case cases[] = {
        {"ascii", "correct horse", kHorseDigest, kHorseDigest},
        // 47 72 FC DF 65 20 80 75 72 6F in 1252; CP1251 has no u with diaeresis.
        {"windows_1252_letters", testsupport::kDigestVectors[3].keyUtf8,
         testsupport::kDigestVectors[3].digestHex, nullptr},
        // The euro sign: 80 in 1252, 88 in 1251.
        {"euro", "\xE2\x82\xAC", "76be8b528d0075f7aae98d6fa57a6d3c83ae480a8469e668d7b0af968995ac71",
         "4f362f9093bb8e7012f466224ff1237c0746d8c8f660b16699f5036ccba9c64a"},
        // CF F0 E8 E2 E5 F2 in 1251.
        {"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", nullptr,
         "103beab85aff4f8b5fbd13298ad26f48d02301d684cce645785f30f07197b310"},
        // One of 1252's five unassigned positions, byte 81 there; in 1251
        // byte 81 is another letter, and U+0081 has none.
        {"u0081", "\xC2\x81", "591b7cc95037822dec5a4d593a2e2e8b19c07ddd2570e5699003d17f14c440a6",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeText(keyFile, c.key + "\n");
        for (const bool override1252 : {false, true}) {
            SCOPED_TRACE(override1252 ? "--code-page CP1252" : "the system's code page");
            const char* digest = override1252 || acp == 1252 ? c.in1252 : c.in1251;
            std::filesystem::remove(input + ".enc");
            std::vector<std::string> args = {"encrypt", "-k", keyFile, input};
            if (override1252) {
                args.insert(args.end(), {"--code-page", "CP1252"});
            }
            const auto result = runDetached(args);
            if (digest == nullptr) {
                EXPECT_EQ(result.exitCode, 1);
                EXPECT_EQ(result.err, "taviencrypt-cli: Key contains unsupported characters!\n");
                EXPECT_FALSE(std::filesystem::exists(input + ".enc"));
                continue;
            }
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(readFile(input + ".enc"), expected(plain, digest, true));
        }
    }
}
#endif

// Exactly the Windows ANSI code pages and UTF-8; anything else is a usage
// error before any key is read. An ASCII key has the same bytes in each.
TEST(CliKeyFiles, CodePageIsAWindowsAnsiCodePageOrUtf8) {
    TempDir dir;
    const std::string input = dir.file("in");
    const Bytes plain = testsupport::patternBytes(300);
    testsupport::writeFile(input, plain);
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    for (const char* name : {"CP874", "CP932", "CP936", "CP949", "CP950", "CP1250", "cp1258",
                             "WINDOWS-1251", "windows-1257", "UTF-8"}) {
        SCOPED_TRACE(name);
        const auto result =
            runDetached({"encrypt", "-f", "-k", keyFile, "--code-page", name, input});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(readFile(input + ".enc"), expected(plain, kHorseDigest, true));
    }
    std::filesystem::remove(input + ".enc");
    for (const char* name : {"CP1252//TRANSLIT", "CP1252//IGNORE", "", "UTF-16", "UTF-16LE",
                             "UTF-32", "UTF-7", "ISO-8859-1", "SHIFT_JIS", "CP437"}) {
        SCOPED_TRACE(name);
        const auto result = runDetached({"encrypt", "-k", keyFile, "--code-page", name, input});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("unknown code page"), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"in", "key"}));
}

#ifndef _WIN32
// A key source that stays silent ends at once on SIGINT or SIGTERM.
TEST(CliKeyFiles, InterruptEndsAWaitingRead) {
    TempDir dir;
    const std::string input = dir.file("in");
    testsupport::writeText(input, "data");
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        int silent[2];
        ASSERT_EQ(pipe(silent), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(silent[0], 3);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(kCli.c_str(), kCli.c_str(), "encrypt", "--key-fd", "3", input.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(silent[0]);
        // Once the program catches the signal it is past its start, which
        // takes longer than any fixed wait on a busy machine.
        const auto catches = [pid, sig] {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigCgt:", 0) == 0) {
                    return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0;
                }
            }
            return false;
        };
        for (int wait = 0; wait < 1000 && !catches(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        close(silent[1]);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130);
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"in"}));
}

#endif  // _WIN32

// Names beyond ASCII and beyond the ANSI code page reach the job whole, and
// come back whole in the line (on Windows through the UTF-16 command line).
TEST(CliJobs, NamesBeyondAsciiReachTheJobWhole) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string name =
        "Gr\xC3\xBC\xC3\x9F"
        "e-\xE6\x97\xA5\xE6\x9C\xAC.txt";  // Grüße-日本.txt
    const std::filesystem::path folder = dir.path();
    const auto pathOf = [&folder](const std::string& utf8) {
        return folder / std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    };
    const Bytes plain = testsupport::patternBytes(1000);
    {
        std::ofstream out(pathOf(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(plain.data()),
                  static_cast<std::streamsize>(plain.size()));
    }
    const std::u8string folderText = folder.u8string();
    const std::string input = std::string(folderText.begin(), folderText.end()) +
                              static_cast<char>(std::filesystem::path::preferred_separator) + name;
    const auto result = runDetached({"encrypt", "-k", keyFile, input});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, input + ": Data encrypted.\n");
    std::ifstream in(pathOf(name + ".enc"), std::ios::binary);
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, expected(plain, kHorseDigest, true));
}

#ifdef _WIN32
// A file that another program holds open for writing is refused before the
// job starts, with the sharing violation's text, and nothing is written.
TEST(CliWindows, InputOpenForWritingElsewhereIsASharingViolation) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string input = dir.file("in");
    testsupport::writeText(input, "data being written");
    HANDLE writer = CreateFileW(testsupport::wideFromUtf8(input).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const auto result = runDetached({"encrypt", "-k", keyFile, input});
    CloseHandle(writer);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Encountered a sharing violation while accessing " + input + ".\n");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"key", "in"}));
}

// Names on Windows may hold C1 controls and lone surrogates, which the UTF-16
// command line carries; the lines show them escaped, and the job finds the file.
TEST(CliWindows, LoneSurrogatesAndC1InANameAreEscaped) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::wstring folder = dir.path().wstring();
    std::string folderUtf8;
    taviencrypt::Utf8FromUtf16(std::wstring_view(folder), folderUtf8,
                               taviencrypt::LoneSurrogate::Keep);
    const Bytes plain = testsupport::patternBytes(500);
    struct Case {
        const char* name;
        std::wstring file;
        std::string fileUtf8;  // generalized UTF-8, as the command line passes it on
        std::string shown;
    };
    const Case cases[] = {
        {"c1", std::wstring(L"c1-") + static_cast<wchar_t>(0x9B) + L"2K.txt",
         "c1-\xC2\x9B"
         "2K.txt",
         "c1-\\302\\2332K.txt"},
        {"lone_surrogate", std::wstring(L"lone-") + static_cast<wchar_t>(0xD800) + L".txt",
         "lone-\xED\xA0\x80.txt", "lone-\\uD800.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name that is nowhere: the probe's refusal names it.
        const auto missing =
            runDetached({"encrypt", "-k", keyFile, folderUtf8 + "\\gone-" + c.fileUtf8});
        EXPECT_EQ(missing.exitCode, 1);
        EXPECT_EQ(missing.err.rfind(folderUtf8 + "\\gone-" + c.shown + " ", 0), 0u) << missing.err;
        EXPECT_EQ(missing.err.find(c.fileUtf8), std::string::npos) << "printed raw";

        const std::wstring path = folder + L"\\" + c.file;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            continue;  // Wine's file systems take no lone surrogate
        }
        DWORD put = 0;
        WriteFile(file, plain.data(), static_cast<DWORD>(plain.size()), &put, nullptr);
        CloseHandle(file);
        const auto result = runDetached({"encrypt", "-k", keyFile, folderUtf8 + "\\" + c.fileUtf8});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, folderUtf8 + "\\" + c.shown + ": Data encrypted.\n");
        std::ifstream in(std::filesystem::path(path + L".enc"), std::ios::binary);
        const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written, expected(plain, kHorseDigest, true));
    }
}
#endif

TEST(CliReplacing, NothingIsReplacedWithoutForceOrAYes) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string input = dir.file("in");
    const Bytes plain = testsupport::patternBytes(500);
    testsupport::writeFile(input, plain);
    const Bytes old = asBytes("older output");
    const Bytes fresh = expected(plain, kHorseDigest, true);
    struct Case {
        const char* name;
        bool onTerminal;
        bool force;
        std::string answer;  // typed on the terminal
        int exitCode;
        bool replaced;
    };
    const Case cases[] = {
        {"script_without_force", false, false, "", 1, false},
        {"script_with_force", false, true, "", 0, true},
        {"terminal_answer_no", true, false, "n\n", 1, false},
        {"terminal_answer_empty", true, false, "\n", 1, false},
        {"terminal_answer_yes", true, false, "y\n", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(input + ".enc", old);
        std::vector<std::string> args = {"encrypt", "-k", keyFile, input};
        if (c.force) {
            args.push_back("-f");
        }
        int exitCode = -1;
        std::string err;
        if (c.onTerminal) {
#ifdef _WIN32
            continue;  // a console to type on needs a real Windows
#else
            PtySession session(args);
            ASSERT_TRUE(session.waitFor("Replace it? [y/N] "));
            session.type(c.answer);
            exitCode = session.exitCode();
            err = session.seen();
#endif
        } else {
            const auto result = runDetached(args);
            exitCode = result.exitCode;
            err = result.err;
        }
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_EQ(readFile(input + ".enc"), c.replaced ? fresh : old);
        if (!c.replaced) {
            EXPECT_NE(err.find(input + ".enc: not replaced"), std::string::npos) << err;
        }
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"key", "in", "in.enc"}));
}

#ifndef _WIN32
// A file size limit and a full device show the system's reason beside the text.
TEST(CliCauses, FailedWriteNamesItsCause) {
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string input = dir.file("notes.txt");
    testsupport::writeFile(input, testsupport::patternBytes(100000));
    const auto limited = runDetached({"encrypt", "-k", keyFile, input}, "", [] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_EQ(limited.err, input + ": Unable to write Output file! (File too large)\n");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"key", "notes.txt"}));

    // A full folder: a small file system of its own, where one may be mounted.
    TempDir small;
    if (geteuid() != 0 ||
        std::system(("mount -t tmpfs -o size=64k tmpfs " + small.path().string() + " 2>/dev/null")
                        .c_str()) != 0) {
        GTEST_SKIP() << "no small file system to fill";
    }
    const std::string output = small.file("notes.txt.enc");
    const auto full = runDetached({"encrypt", "-k", keyFile, "-o", output, input});
    const int unmounted = std::system(("umount " + small.path().string()).c_str());
    EXPECT_EQ(unmounted, 0);
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, input + ": Unable to write Output file! (No space left on device)\n");
}

// At an unprivileged user's process limit no thread can be started: the job
// then runs on the program's own thread, with the same bytes, and the
// program neither aborts nor stays silent.
TEST(CliLimits, NoThreadsToBeHadGiveTheSameBytes) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the program as another user";
    }
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string input = dir.file("notes.txt");
    const Bytes plain = testsupport::patternBytes(1024 * 1024 + 300);
    testsupport::writeFile(input, plain);
    chmod(keyFile.c_str(), 0644);
    chmod(input.c_str(), 0644);
    const auto result = runDetached({"encrypt", "-k", keyFile, input}, "", [] {
        // A leak check at exit needs a thread of its own, which this limit
        // forbids; the sanitizer build would then fail for its own sake.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string options =
            std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        constexpr uid_t kNobody = 65534;
        const rlimit one{1, 1};
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0 || setrlimit(RLIMIT_NPROC, &one) != 0) {
            _exit(99);
        }
    });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, input + ": Data encrypted.\n");
    EXPECT_EQ(testsupport::readFile(input + ".enc"), expected(plain, kHorseDigest, true));
}

// What a child runs before the program: an address-space limit of bytes.
std::function<void()> limited(rlim_t bytes) {
    return [bytes] {
        const rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(99);
        }
    };
}

// The lowest address-space limit, to within step, at which --version does as
// accepted says.
rlim_t lowestLimit(rlim_t step, const std::function<bool(int exitCode)>& accepted) {
    rlim_t low = 1 << 20;
    rlim_t high = rlim_t{1} << 32;
    EXPECT_TRUE(accepted(runDetached({"--version"}, "", limited(high)).exitCode));
    while (high - low > step) {
        const rlim_t middle = low + (high - low) / 2;
        (accepted(runDetached({"--version"}, "", limited(middle)).exitCode) ? high : low) = middle;
    }
    return high;
}

// Under an address-space limit just above what the program needs to start,
// the job's pages cannot be had: it says so, and leaves nothing behind.
TEST(CliLimits, MemoryThatRunsOutFailsTheJobWithItsText) {
#ifdef TAVIENCRYPT_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
#endif
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string input = dir.file("notes.txt");
    testsupport::writeFile(input, testsupport::patternBytes(4 * 1024 * 1024));
    // The lowest limit, to 64 KiB, at which the program starts and ends.
    const rlim_t high = lowestLimit(64 << 10, [](int exitCode) { return exitCode == 0; });
    // Half of the pipeline's pages (four chunks of 256 KiB) above it.
    const rlim_t halfThePages = 512 << 10;
    const auto result =
        runDetached({"encrypt", "-k", keyFile, input}, "", limited(high + halfThePages));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.err, input + ": Unable to initialize cipher! (not enough memory)\n");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"key", "notes.txt"}));
}

// Every limit from where the loader gives up to well above where a job can
// start ends in a line and status 1, never in an abort: the libraries'
// initializers, which allocate before main, run out of memory there too.
TEST(CliLimits, EveryLimitNearTheStartEndsInALine) {
#ifdef TAVIENCRYPT_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
#endif
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string input = dir.file("notes.txt");
    testsupport::writeFile(input, testsupport::patternBytes(4 * 1024 * 1024));
    // The lowest limit, to 4 KiB, at which the loader maps the program.
    const rlim_t high = lowestLimit(4 << 10, [](int exitCode) { return exitCode != 127; });
    const std::set<std::string> lines = {
        std::string("taviencrypt-cli: not enough memory\n"),
        input + ": Unable to initialize cipher! (not enough memory)\n",
        // The library's own word on a product table it could not build.
        "Cipher: Unable to build the product table!\n" + input + ": Unable to initialize cipher!\n",
    };
    for (rlim_t limit = high; limit < high + (1 << 20); limit += 8 << 10) {
        SCOPED_TRACE(std::to_string(limit >> 10) + " KiB");
        const auto result = runDetached({"encrypt", "-k", keyFile, input}, "", limited(limit));
        if (result.exitCode == 127) {
            continue;  // the loader's own refusal, before the program
        }
        if (result.exitCode == 0) {
            // Enough for the whole job after all.
            EXPECT_EQ(result.err, input + ": Data encrypted.\n");
            std::filesystem::remove(input + ".enc");
            continue;
        }
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(lines.count(result.err), 1u) << result.err;
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"key", "notes.txt"}));
        if (result.exitCode != 1) {
            break;
        }
    }
}

// In a mount namespace of its own without /proc (as in a container or a
// chroot without it), every case still works, through names checked against
// the files that were looked at.
TEST(CliLimits, WithoutProcEveryCaseWorks) {
#ifdef TAVIENCRYPT_SANITIZED
    // Their runtime reads its options (ASAN_OPTIONS included) from /proc, and
    // its leak check at exit cannot run without it.
    GTEST_SKIP() << "the sanitizers need /proc";
#endif
    TempDir dir;
    const std::string keyFile = dir.file("key");
    testsupport::writeText(keyFile, "correct horse\n");
    const std::string input = dir.file("notes.txt");
    const Bytes plain = testsupport::patternBytes(300 * 1024);
    testsupport::writeFile(input, plain);
    auto withoutProc = [] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            umount2("/proc", MNT_DETACH) != 0) {
            _exit(77);
        }
        setenv("LD_LIBRARY_PATH", QUORVEL_LIBRARY_DIR, 1);
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string output;
        bool toStandardOutput;
        Bytes expectedBytes;
    };
    const Bytes encrypted = expected(plain, kHorseDigest, true);
    const Case cases[] = {
        {"a_new_output", {"encrypt", "-k", keyFile, input}, input + ".enc", false, encrypted},
        {"replacing_it", {"encrypt", "-f", "-k", keyFile, input}, input + ".enc", false, encrypted},
        {"to_standard_output", {"encrypt", "-k", keyFile, "-o", "-", input}, "", true, encrypted},
        {"and_back",
         {"decrypt", "-k", keyFile, "-o", dir.file("back"), input + ".enc"},
         dir.file("back"),
         false,
         plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runDetached(c.args, "", withoutProc);
        if (result.exitCode == 77) {
            GTEST_SKIP() << "cannot make a mount namespace without /proc here";
        }
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(c.toStandardOutput ? asBytes(result.out) : readFile(c.output), c.expectedBytes);
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"key", "notes.txt", "notes.txt.enc", "back"}));
}

// Stopped (T) or otherwise, from /proc/PID/stat.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

template <typename Condition>
bool waitUntil(Condition condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// As under xargs: standard input is a pipe, the key is asked on the terminal.
TEST(CliTerminal, AsksOnTheTerminalWhenStandardInputIsAPipe) {
    TempDir dir;
    const std::string input = dir.file("in");
    const Bytes plain = testsupport::patternBytes(700);
    testsupport::writeFile(input, plain);
    PtyOptions options;
    options.pipedInput = "some other file\n";
    PtySession session({"encrypt", input}, options);
    ASSERT_TRUE(session.waitFor("Key: "));
    session.type("correct horse\n");
    ASSERT_TRUE(session.waitFor("Key again: "));
    session.type("correct horse\n");
    EXPECT_EQ(session.exitCode(), 0);
    EXPECT_EQ(readFile(input + ".enc"), expected(plain, kHorseDigest, true));
}

// Typed as a person types: erase, kill, a long key, a stop and a restart.
TEST(CliTerminal, EditingKeysAreHandledNotKept) {
    TempDir dir;
    const std::string input = dir.file("in.enc");
    const Bytes plain = testsupport::patternBytes(300);
    testsupport::writeFile(input, expected(plain, kHorseDigest, true));
    struct Case {
        const char* name;
        std::string typed;
    };
    const Case cases[] = {
        {"backspace_inside",
         "correct horsX\x7f"
         "e\n"},
        {"backspace_erases_a_whole_character", "correct horse\xC3\xA9\x7f\n"},
        {"kill_drops_the_line",
         "wrong key\x15"
         "correct horse\n"},
        {"end_of_file_ends_the_line", "correct horse\x04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(input + ".dec");
        PtySession session({"decrypt", input});
        ASSERT_TRUE(session.waitFor("Key: "));
        session.type(c.typed);
        EXPECT_EQ(session.exitCode(), 0) << session.seen();
        EXPECT_EQ(readFile(input + ".dec"), plain);
    }
}

// The typed bytes are decoded from the locale's character set (UTF-8 here,
// as in the C locale of a UTF-8 terminal) before the key is encoded.
TEST(CliTerminal, TypedKeyIsDecodedFromTheTerminalsCharacterSet) {
    // Whatever locale the tests run under, the program gets a UTF-8 one.
    struct Locale {
        Locale() { setenv("LC_ALL", "C.UTF-8", 1); }
        ~Locale() { unsetenv("LC_ALL"); }
    } utf8;
    TempDir dir;
    const auto& western = testsupport::kDigestVectors[3];
    const std::string input = dir.file("in.enc");
    const Bytes plain = testsupport::patternBytes(300);
    testsupport::writeFile(input, expected(plain, western.digestHex, true));
    PtySession session({"decrypt", input});
    ASSERT_TRUE(session.waitFor("Key: "));
    session.type(std::string(western.keyUtf8) + "\n");
    EXPECT_EQ(session.exitCode(), 0) << session.seen();
    EXPECT_EQ(readFile(input + ".dec"), plain);

    PtySession invalid({"decrypt", input});
    ASSERT_TRUE(invalid.waitFor("Key: "));
    invalid.type(
        "Gr\xFC\xDF"
        "e\n");  // Latin-1 bytes from a terminal set up otherwise
    EXPECT_EQ(invalid.exitCode(), 1);
    EXPECT_NE(invalid.seen().find("not valid in the terminal's character set"), std::string::npos)
        << invalid.seen();
}

TEST(CliTerminal, KeyLongerThanTheTerminalsLineIsTakenWhole) {
    TempDir dir;
    const std::string input = dir.file("in");
    const Bytes plain = testsupport::patternBytes(1000);
    testsupport::writeFile(input, plain);
    const std::string key(5000, 'x');
    PtySession session({"encrypt", input});
    ASSERT_TRUE(session.waitFor("Key: "));
    session.type(key + "\n");
    ASSERT_TRUE(session.waitFor("Key again: "));
    session.type(key + "\n");
    EXPECT_EQ(session.exitCode(), 0) << session.seen().substr(0, 200);
    // The same key from a file, which has no line limit, undoes it.
    testsupport::writeText(dir.file("key"), key + "\n");
    const auto dec = runDetached({"decrypt", "-k", dir.file("key"), input + ".enc"});
    EXPECT_EQ(dec.exitCode, 0) << dec.err;
    EXPECT_EQ(readFile(input + ".enc.dec"), plain);
}

TEST(CliTerminal, EchoStaysOffAfterStopAndContinue) {
    TempDir dir;
    const std::string input = dir.file("in.enc");
    const Bytes plain = testsupport::patternBytes(300);
    testsupport::writeFile(input, expected(plain, kHorseDigest, true));
    PtySession session({"decrypt", input});
    ASSERT_TRUE(session.waitFor("Key: "));
    session.type("correct ");
    ASSERT_TRUE(waitUntil([&] { return !session.echoOn(); }));
    // SIGTSTP would be dropped: the session's process group has no parent in
    // it, as no shell runs here. SIGSTOP stops it the same way.
    kill(session.pid(), SIGSTOP);
    ASSERT_TRUE(waitUntil([&] { return processState(session.pid()) == 'T'; }));
    session.setEcho(true);  // what the shell does when the job stops
    kill(session.pid(), SIGCONT);
    EXPECT_TRUE(waitUntil([&] { return !session.echoOn(); })) << "echo came back after fg";
    session.type("horse\n");
    EXPECT_EQ(session.exitCode(), 0);
    EXPECT_EQ(session.seen().find("horse"), std::string::npos) << "the key was echoed";
    EXPECT_EQ(readFile(input + ".dec"), plain);
}

// A terminal given as the key's source is read as the prompt reads it: no
// echo, twice when encrypting.
TEST(CliTerminal, KeyFromANamedTerminalIsAskedForAsThePromptAsks) {
    TempDir dir;
    const std::string input = dir.file("in");
    const Bytes plain = testsupport::patternBytes(700);
    testsupport::writeFile(input, plain);
    struct Case {
        const char* name;
        std::vector<std::string> source;
    };
    const Case cases[] = {
        {"key_fd_0", {"--key-fd", "0"}},
        {"key_file_dash", {"--key-file", "-"}},
        {"key_file_dev_tty", {"--key-file", "/dev/tty"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(input + ".enc");
        std::vector<std::string> args = {"encrypt"};
        args.insert(args.end(), c.source.begin(), c.source.end());
        args.push_back(input);
        PtySession session(args);
        ASSERT_TRUE(session.waitFor("Key: ")) << session.seen();
        EXPECT_TRUE(waitUntil([&] { return !session.echoOn(); }));
        session.type("correct horse\n");
        ASSERT_TRUE(session.waitFor("Key again: ")) << session.seen();
        session.type("correct horse\n");
        EXPECT_EQ(session.exitCode(), 0) << session.seen();
        EXPECT_EQ(session.seen().find("correct horse"), std::string::npos) << "the key was echoed";
        EXPECT_EQ(readFile(input + ".enc"), expected(plain, kHorseDigest, true));
    }
    PtySession decrypt({"decrypt", "--key-fd", "0", input + ".enc"});
    ASSERT_TRUE(decrypt.waitFor("Key: "));
    decrypt.type("correct horse\n");
    EXPECT_EQ(decrypt.exitCode(), 0) << decrypt.seen();
    EXPECT_EQ(decrypt.seen().find("Key again"), std::string::npos) << "decrypting asks once";
    EXPECT_EQ(decrypt.seen().find("correct horse"), std::string::npos) << "the key was echoed";
    EXPECT_EQ(readFile(input + ".enc.dec"), plain);
}

// The segments between carriage returns that drew a bar, and what each shows.
std::vector<std::string> drawnLines(const std::string& seen) {
    std::vector<std::string> lines;
    std::size_t at = seen.find('\r');
    while (at != std::string::npos) {
        const std::size_t next = seen.find('\r', at + 1);
        std::string segment =
            seen.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        const std::size_t clear = segment.find("\x1b[K");
        if (clear != std::string::npos) {
            segment.resize(clear);
        }
        if (!segment.empty()) {
            lines.push_back(segment);
        }
        at = next;
    }
    return lines;
}

TEST(CliProgress, FitsTheTerminalAtEveryRedrawAndIsErased) {
    TempDir dir;
    const std::string name = "a-file-name-of-exactly-forty-characters.";
    ASSERT_EQ(name.size(), 40u);
    {
        const int fd = open(dir.file(name).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(ftruncate(fd, off_t{1} << 40), 0);  // sparse: long enough to draw
        close(fd);
    }
    testsupport::writeText(dir.file("key"), "correct horse\n");
    PtyOptions options;
    options.workingDir = dir.path().string();
    options.outputToNull = true;
    // Its size is known, so every bar shows its percentage.
    PtySession session({"encrypt", "-k", "key", "-o", "-", name}, options);
    ASSERT_TRUE(session.waitFor("%"));
    ASSERT_TRUE(session.waitFor("\r"));
    session.resize(50);
    const std::size_t resizedAt = session.seen().size();
    // Three more draws; the first may have been under way.
    ASSERT_TRUE(session.waitForSeen([resizedAt](const std::string& seen) {
        std::size_t draws = 0;
        for (std::size_t at = seen.find("%", resizedAt); at != std::string::npos;
             at = seen.find("%", at + 1)) {
            ++draws;
        }
        return draws >= 4;
    }));
    kill(session.pid(), SIGINT);
    EXPECT_EQ(session.exitCode(), 130);

    const std::string& seen = session.seen();
    const std::vector<std::string> before = drawnLines(seen.substr(0, resizedAt));
    const std::vector<std::string> after = drawnLines(seen.substr(resizedAt));
    ASSERT_FALSE(before.empty());
    ASSERT_GE(after.size(), 3u) << seen;
    for (const std::string& line : before) {
        EXPECT_LT(line.size(), 80u) << line;
        EXPECT_NE(line.find("%"), std::string::npos) << line;
        // How much of it fits depends on the rate and the time left.
        EXPECT_NE(line.find("ters. ["), std::string::npos) << "keeps the name's end: " << line;
    }
    // The first one may have been drawn before the program saw the new width.
    for (std::size_t i = 1; i < after.size(); ++i) {
        if (after[i].find("%") == std::string::npos) {
            continue;  // not a bar: the interruption's line
        }
        EXPECT_LT(after[i].size(), 50u) << after[i];
        EXPECT_NE(after[i].find("..."), std::string::npos) << after[i];
        EXPECT_NE(after[i].find("characters."), std::string::npos) << "keeps the name's end";
    }
    // The last bar is erased before the result line.
    const std::size_t lastBar = seen.rfind("%");
    const std::size_t result = seen.find("Job interrupted.");
    ASSERT_NE(result, std::string::npos);
    EXPECT_NE(seen.substr(lastBar, result - lastBar).find("\r\x1b[K"), std::string::npos);
}

TEST(CliProgress, CountsFilesWhenThereAreSeveral) {
    TempDir dir;
    for (const char* file : {"one", "two"}) {
        const int fd = open(dir.file(file).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(ftruncate(fd, off_t{3} << 30), 0);
        close(fd);
    }
    testsupport::writeText(dir.file("key"), "correct horse\n");
    PtyOptions options;
    options.workingDir = dir.path().string();
    PtySession session({"encrypt", "-k", "key", "one", "two"}, options);
    ASSERT_TRUE(session.waitFor("[1/2] one"));
    kill(session.pid(), SIGINT);
    EXPECT_EQ(session.exitCode(), 130);
}

// The bar of a call counts the bytes of all its files: in the first of two
// files of one size the call is at most half done, in the second at least,
// when they run one after the other.
TEST(CliProgress, TheBarCountsTheWholeCall) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("tree"));
    for (const char* file : {"tree/one", "tree/two"}) {
        const int fd = open(dir.file(file).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(ftruncate(fd, off_t{512} << 20), 0);
        close(fd);
    }
    testsupport::writeText(dir.file("key"), "correct horse\n");
    PtyOptions options;
    options.workingDir = dir.path().string();
    options.columns = 120;
    options.outputToNull = true;
    PtySession session({"encrypt", "-j", "1", "-r", "-f", "-k", "key", "tree"}, options);
    const auto percentOf = [](const std::string& line) -> std::optional<int> {
        const std::size_t percent = line.find('%');
        if (percent == std::string::npos || percent < 3) {
            return std::nullopt;
        }
        return std::atoi(line.substr(percent - 3, 3).c_str());
    };
    ASSERT_TRUE(session.waitForSeen([&](const std::string& seen) {
        for (const std::string& line : drawnLines(seen)) {
            if (line.find("[2/2] tree/two") != std::string::npos && percentOf(line)) {
                return true;
            }
        }
        return false;
    })) << session.seen();
    kill(session.pid(), SIGINT);
    EXPECT_EQ(session.exitCode(), 130);
    for (const std::string& line : drawnLines(session.seen())) {
        const std::optional<int> shown = percentOf(line);
        if (!shown) {
            continue;
        }
        if (line.find("[1/2]") != std::string::npos) {
            EXPECT_LE(*shown, 50) << line;
        } else if (line.find("[2/2]") != std::string::npos) {
            EXPECT_GE(*shown, 50) << line;
        }
    }
}

// Names as the program must print them: every control character (the
// bidirectional ones included) and every byte that is no UTF-8 as \ and
// three octal digits, the rest as it is.
struct PrintedName {
    const char* name;
    std::string file;
    std::string shown;
};
const PrintedName kPrintedNames[] = {
    {"escape", "a\x1b[1A\x1b[2Kb.bin", "a\\033[1A\\033[2Kb.bin"},
    {"carriage_return", "report.pdf: Data encrypted.\rx.bin",
     "report.pdf: Data encrypted.\\015x.bin"},
    {"newline", "x\nreport.pdf: Data encrypted.bin", "x\\012report.pdf: Data encrypted.bin"},
    {"delete", "del\x7F.bin", "del\\177.bin"},
    {"c1_control",
     "c1\xC2\x9B"
     "2Kx.bin",
     "c1\\302\\2332Kx.bin"},
    {"invalid_utf8", "bad\xFF\xC3(.bin", "bad\\377\\303(.bin"},
    // A right-to-left override would show "evil" then "exe.pdf": a PDF to the eye.
    {"bidi_override",
     "evil\xE2\x80\xAE"
     "fdp.exe",
     "evil\\342\\200\\256fdp.exe"},
    {"bidi_isolate",
     "a\xE2\x81\xA7"
     "b.bin",
     "a\\342\\201\\247b.bin"},
    // The line and paragraph separators break the line on some terminals.
    {"line_separator",
     "a\xE2\x80\xA8"
     "b.bin",
     "a\\342\\200\\250b.bin"},
    {"paragraph_separator",
     "a\xE2\x80\xA9"
     "b.bin",
     "a\\342\\200\\251b.bin"},
    // 日本語のファイル名前.bin: ten double-width characters, shown as they are.
    {"double_width",
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82"
     "\xA4\xE3\x83\xAB\xE5\x90\x8D\xE5\x89\x8D.bin",
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82"
     "\xA4\xE3\x83\xAB\xE5\x90\x8D\xE5\x89\x8D.bin"},
};

// Whether text holds a C0, DEL or C1 control (as UTF-8).
bool holdsControls(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
            return true;
        }
    }
    return false;
}

// Columns on a terminal: two for the CJK characters above (three-byte forms
// led by E3 to E9), one for every other character.
std::size_t columnsOf(const std::string& text) {
    std::size_t columns = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0U) != 0x80U) {
            columns += byte >= 0xE3 && byte <= 0xE9 ? 2 : 1;
        }
    }
    return columns;
}

// The C locale and a UTF-8 one treat names alike.
class LocaleScope {
  public:
    explicit LocaleScope(const char* name) { setenv("LC_ALL", name, 1); }
    ~LocaleScope() { unsetenv("LC_ALL"); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;
};

TEST(CliPrinting, NamesAreEscapedInEveryLineOnATerminalOrNot) {
    TempDir dir;
    testsupport::writeText(dir.file("key"), "correct horse\n");
    const Bytes plain = testsupport::patternBytes(200);
    for (const char* locale : {"C.UTF-8", "C"}) {
        const LocaleScope scope(locale);
        for (const PrintedName& row : kPrintedNames) {
            SCOPED_TRACE(std::string(locale) + " " + row.name);
            testsupport::writeFile(dir.file(row.file), plain);
            // Off a terminal: the result line, and a probe's refusal.
            const auto result = runDetached({"encrypt", "-f", "-k", dir.file("key"),
                                             dir.file(row.file), dir.file("gone-" + row.file)});
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, dir.file(row.shown) + ": Data encrypted.\n" +
                                      dir.file("gone-" + row.shown) + " was not found.\n");
            EXPECT_EQ(readFile(dir.file(row.file) + ".enc"), expected(plain, kHorseDigest, true));
            std::filesystem::remove(dir.file(row.file));
            std::filesystem::remove(dir.file(row.file) + ".enc");
        }
    }
}

// In a locale of another character set, what is valid there is shown as it
// is and what is a control there is escaped. The locale is made for the test.
TEST(CliPrinting, OtherCharacterSetsKeepTheirOwnLetters) {
    TempDir locales;
    const std::string made = locales.file("en_US.ISO-8859-1");
    const std::string command =
        "localedef -c -i en_US -f ISO-8859-1 '" + made + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) < 0 || !std::filesystem::exists(made)) {
        GTEST_SKIP() << "no localedef or no locale sources here";
    }
    setenv("LOCPATH", locales.path().c_str(), 1);
    const LocaleScope scope("en_US.ISO-8859-1");
    TempDir dir;
    testsupport::writeText(dir.file("key"), "correct horse\n");
    struct Case {
        const char* name;
        std::string file;
        std::string shown;
    };
    const Case cases[] = {
        {"latin1_letter", "caf\xE9.txt", "caf\xE9.txt"},
        {"c1_control",
         "c1\x9B"
         "2K.txt",
         "c1\\2332K.txt"},
        {"escape", "esc\x1B[2K.txt", "esc\\033[2K.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeText(dir.file(c.file), "data");
        const auto result = runDetached({"encrypt", "-k", dir.file("key"), dir.file(c.file)});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, dir.file(c.shown) + ": Data encrypted.\n");
    }
    unsetenv("LOCPATH");
}

// The bar shows the escaped name and keeps to the terminal's columns, a
// name of double-width characters included; the line after it is escaped too.
TEST(CliPrinting, BarShowsEscapedNamesWithinTheTerminalsColumns) {
    const LocaleScope scope("C.UTF-8");
    TempDir dir;
    testsupport::writeText(dir.file("key"), "correct horse\n");
    for (const PrintedName& row : kPrintedNames) {
        SCOPED_TRACE(row.name);
        {
            const int fd = open(dir.file(row.file).c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_EQ(ftruncate(fd, off_t{1} << 40), 0);  // sparse: long enough to draw
            close(fd);
        }
        // Narrow enough that the double-width name, counted in characters,
        // would seem to fit where its columns do not.
        PtyOptions options;
        options.columns = 50;
        options.workingDir = dir.path().string();
        options.outputToNull = true;
        // Its size is known, so every bar shows its percentage.
        PtySession session({"encrypt", "-k", "key", "-o", "-", row.file}, options);
        ASSERT_TRUE(session.waitForSeen([](const std::string& seen) {
            const std::size_t first = seen.find("%");
            return first != std::string::npos && seen.find("%", first + 1) != std::string::npos;
        })) << session.seen();
        kill(session.pid(), SIGINT);
        EXPECT_EQ(session.exitCode(), 130);
        const std::string& seen = session.seen();
        std::size_t bars = 0;
        for (const std::string& line : drawnLines(seen)) {
            if (line.find("%") == std::string::npos) {
                continue;
            }
            ++bars;
            EXPECT_FALSE(holdsControls(line)) << line;
            EXPECT_LT(columnsOf(line), 50u) << line;
            const bool whole = line.find(row.shown) != std::string::npos;
            const bool cut = line.rfind("...", 0) == 0 && line.find(".bin ") != std::string::npos;
            EXPECT_TRUE(whole || cut) << line;
        }
        EXPECT_GE(bars, 2u);
        EXPECT_NE(seen.find(row.shown + ": Job interrupted."), std::string::npos) << seen;
        if (row.shown != row.file) {
            EXPECT_EQ(seen.find(row.file), std::string::npos) << "printed raw";
        }
        std::filesystem::remove(dir.file(row.file));
    }
}

// During a one-file job, nothing in the process's memory holds the key text
// or its digest. Reading another process's memory needs root.
TEST(CliMemory, OneFileJobHoldsNeitherKeyTextNorDigest) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "reading /proc/PID/mem of a non-dumpable process needs root";
    }
    TempDir dir;
    const std::string key = "Zebra-Quartz-7391-unique";
    // sha256sum of the key text.
    const auto digest =
        testsupport::fromHex("d13d17ca6b4ac55dd2c13076eb7fea97400212a9711d385bee8d78b0f0004ab6");
    const std::string keyFile = dir.file("key-file-name-to-find");
    testsupport::writeText(keyFile, key + "\n");
    const std::string input = dir.file("big");
    {
        const int fd = open(input.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(ftruncate(fd, off_t{2} << 30), 0);
        close(fd);
    }
    // A sink that never reads holds the job in the middle.
    int sink[2];
    ASSERT_EQ(pipe(sink), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(sink[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(kCli.c_str(), kCli.c_str(), "encrypt", "-k", keyFile.c_str(), "-o", "-",
              input.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sink[1]);
    int queued = 0;
    ASSERT_TRUE(waitUntil([&] {
        ioctl(sink[0], FIONREAD, &queued);
        return queued >= 65536;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const std::string digestText(digest.begin(), digest.end());
    const std::vector<std::string> needles = {"key-file-name-to-find", key, digestText};
    std::vector<bool> found(needles.size(), false);
    {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
        ASSERT_GE(mem, 0);
        // Chunks that overlap by more than a needle, so none is missed at a seam.
        constexpr std::size_t kChunk = std::size_t{1} << 20;
        constexpr std::size_t kOverlap = 64;
        // Larger regions are a sanitizer's shadow, which holds no data of the program.
        constexpr unsigned long kLargestRegion = 1UL << 32;
        std::string chunk(kChunk + kOverlap, '\0');
        std::string line;
        while (std::getline(maps, line)) {
            unsigned long start = 0;
            unsigned long end = 0;
            char perms[5] = {};
            if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 ||
                perms[0] != 'r' || end - start > kLargestRegion) {
                continue;
            }
            for (unsigned long at = start; at < end; at += kChunk) {
                const std::size_t size = std::min<unsigned long>(kChunk + kOverlap, end - at);
                const ssize_t got = pread(mem, chunk.data(), size, static_cast<off_t>(at));
                if (got <= 0) {
                    break;
                }
                const std::string_view seen(chunk.data(), static_cast<std::size_t>(got));
                for (std::size_t i = 0; i < needles.size(); ++i) {
                    found[i] = found[i] || seen.find(needles[i]) != std::string_view::npos;
                }
            }
        }
        close(mem);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(sink[0]);

    ASSERT_TRUE(found[0]) << "the scan sees the program's memory";
    EXPECT_FALSE(found[1]) << "the key text is in memory";
    EXPECT_FALSE(found[2]) << "the digest is in memory";
}

#endif  // _WIN32

}  // namespace
