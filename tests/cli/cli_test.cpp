// taviencrypt-cli end to end: arguments, key input, results and exit codes.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "child_process.h"
#include "digest_vectors.h"
#include "reference_cipher.h"
#include "temp_dir.h"

namespace {

using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;
using Bytes = std::vector<uint8_t>;

const std::string kCli = CLI_PROGRAM;

std::array<uint8_t, 128> ivForDigest(const char* hex) {
    const auto digest = testsupport::fromHex(hex);
    const Bytes tavi = reference::taviSequence(Bytes(digest.begin(), digest.end()));
    std::array<uint8_t, 128> iv{};
    std::copy(tavi.begin(), tavi.begin() + 128, iv.begin());
    return iv;
}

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
        {"encrypt", file},  // no key file and standard input is no terminal
    };
    for (const auto& args : cases) {
        const auto result = runProgram(kCli, args);
        EXPECT_EQ(result.exitCode, 2) << ::testing::PrintToString(args);
        EXPECT_NE(result.err.find("Usage: taviencrypt-cli"), std::string::npos);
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
    EXPECT_EQ(enc.out, input + ": Data encrypted.\n");
    EXPECT_EQ(enc.err, "");
    EXPECT_EQ(readFile(input + ".enc"),
              reference::chain(plain, ivForDigest(vector.digestHex), true));

    const auto dec = runProgram(kCli, {"decrypt", "--key-file=-", input + ".enc"},
                                std::string(vector.keyUtf8) + "\n");
    EXPECT_EQ(dec.exitCode, 0) << dec.err;
    EXPECT_EQ(dec.out, input + ".enc: Date decrypted.\n");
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
    EXPECT_EQ(result.out, a + ": Data encrypted.\n" + b + ": Data encrypted.\n");
    EXPECT_EQ(result.err, missing + ": " + missing + " was not found.\n");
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runProgram(kCli, {"encrypt", "--key-file", "-", input}, c.keyLine);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "taviencrypt-cli: " + c.message + "\n");
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"in"}));
}

// The program on a pseudo-terminal, as a person at a shell runs it.
class PtySession {
  public:
    explicit PtySession(const std::vector<std::string>& args) {
        m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            testsupport::execProgram(kCli, args);
        }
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_seen.find(text) == std::string::npos) {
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
        const ssize_t ignored = write(m_master, text.data(), text.size());
        (void)ignored;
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

TEST(CliTerminal, InterruptAtThePromptRestoresEcho) {
    TempDir dir;
    const std::string input = dir.file("in");
    testsupport::writeText(input, "data");
    PtySession session({"encrypt", input});
    ASSERT_TRUE(session.waitFor("Key: "));
    EXPECT_FALSE(session.echoOn());
    kill(session.pid(), SIGINT);
    EXPECT_EQ(session.exitCode(), 130);
    EXPECT_TRUE(session.echoOn());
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
        execl(kCli.c_str(), kCli.c_str(), "encrypt", "--key-file", keyFile.c_str(), input.c_str(),
              static_cast<char*>(nullptr));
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

}  // namespace
