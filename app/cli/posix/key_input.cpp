#include "cli/key_input.h"
#include "cli/posix/terminal_restore.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "cli/key_source.h"
#include "core/code_page.h"
#include "core/job_checks.h"
#include "core/job_outcome.h"
#include "core/text_codec.h"

namespace taviencrypt::cli {

namespace {

constexpr int kInterruptCheckMs = 100;
constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7F;

std::atomic<bool> g_continued{false};

extern "C" void onContinue(int) {
    g_continued.store(true);
}

// One byte at a time, so nothing past the key's line is consumed. Waits in
// short slices: a signal that lands just before read() would not interrupt
// it, and the read would hang. onWake runs whenever the wait was cut short.
template <typename OnWake>
ByteStatus readByte(int fd, char& c, const std::atomic<bool>& interrupted, OnWake onWake) {
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, kInterruptCheckMs);
        if (interrupted.load()) {
            return ByteStatus::Interrupted;
        }
        onWake();
        if (polled == 0 || (polled < 0 && errno == EINTR)) {
            continue;
        }
        const ssize_t got = read(fd, &c, 1);
        if (got == 1) {
            return ByteStatus::Byte;
        }
        if (got == 0) {
            return ByteStatus::End;
        }
        if (errno != EINTR && errno != EAGAIN) {
            return ByteStatus::Failed;
        }
    }
}

ByteStatus readByte(int fd, char& c, const std::atomic<bool>& interrupted) {
    return readByte(fd, c, interrupted, [] {});
}

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

// A descriptor's bytes, for key files and --key-fd.
class DescriptorSource final : public ByteSource {
  public:
    DescriptorSource(int fd, const std::atomic<bool>& interrupted)
        : m_fd(fd), m_interrupted(interrupted) {}
    ByteStatus next(char& c) override {
        const ByteStatus status = readByte(m_fd, c, m_interrupted);
        m_error = errno;
        return status;
    }
    std::string failure() const override { return SystemErrorText(m_error); }

  private:
    int m_fd;
    const std::atomic<bool>& m_interrupted;
    int m_error = 0;
};

// The locale's character set, as the terminal is expected to send it.
std::string terminalCharset() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr ? codeset : "";
}

bool sendsUtf8(const std::string& charset) {
    // Without a locale the character set is ASCII, which UTF-8 extends; a
    // terminal there almost always sends UTF-8.
    return charset == "UTF-8" || charset == "ANSI_X3.4-1968" || charset.empty();
}

// Decodes text from charset into UTF-8; false when it is not valid there.
bool decodeToUtf8(const SecretString& text, const std::string& charset, SecretString& out) {
    if (sendsUtf8(charset)) {
        out = SecretString(text.view());
        return IsValidUtf8(out.view());
    }
    std::optional<SecretString> decoded = DecodeFromCharset(text.view(), charset.c_str());
    if (!decoded) {
        return false;
    }
    out = std::move(*decoded);
    return true;
}

// Where the prompt reads and writes: the controlling terminal, so that a
// pipe on standard input does not keep the key from being asked for; or a
// terminal that the key was named by.
class Terminal {
  public:
    Terminal() {
        m_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        m_owned = m_fd >= 0;
        if (!m_owned && isatty(STDIN_FILENO)) {
            m_fd = STDIN_FILENO;
        }
        m_outputFd = m_owned ? m_fd : STDERR_FILENO;
    }
    // Reads fd, which stays the caller's; the prompts go to outputFd.
    Terminal(int fd, int outputFd) : m_fd(fd), m_outputFd(outputFd) {}
    ~Terminal() {
        if (m_owned) {
            close(m_fd);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void write(std::string_view text) const {
        while (m_outputFd >= 0 && !text.empty()) {
            const ssize_t put = ::write(m_outputFd, text.data(), text.size());
            if (put <= 0) {
                return;
            }
            text.remove_prefix(static_cast<std::size_t>(put));
        }
    }

  private:
    int m_fd = -1;
    int m_outputFd = -1;
    bool m_owned = false;
};

// Where the prompts for a key read from the terminal on fd go: to that
// terminal when fd may write it, else to standard error when that is a
// terminal; else nowhere.
int promptOutputFor(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) {
        return fd;
    }
    return isatty(STDERR_FILENO) ? STDERR_FILENO : -1;
}

// The terminal without echo and without the line discipline's editing, so
// that no line limit cuts the key; signals stay on. Restored on destruction.
class KeyMode {
  public:
    explicit KeyMode(int fd) : m_fd(fd) {
        if (tcgetattr(fd, &m_saved) != 0) {
            return;
        }
        m_active = true;
        RememberTerminalMode(fd, m_saved);
        struct sigaction action {};
        action.sa_handler = onContinue;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGCONT, &action, &m_savedContinue);
        apply(TCSAFLUSH);
    }
    ~KeyMode() {
        if (m_active) {
            ForgetTerminalMode();
            tcsetattr(m_fd, TCSANOW, &m_saved);
            sigaction(SIGCONT, &m_savedContinue, nullptr);
        }
    }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;

    // After a stop the shell has put its own settings back.
    void reapplyIfContinued() {
        if (g_continued.exchange(false) && m_active) {
            apply(TCSANOW);
        }
    }
    const termios& saved() const { return m_saved; }

  private:
    void apply(int when) {
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        quiet.c_lflag |= ISIG;
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        tcsetattr(m_fd, when, &quiet);
    }

    int m_fd;
    termios m_saved{};
    struct sigaction m_savedContinue {};
    bool m_active = false;
};

bool isControl(const termios& mode, int index, char c) {
    const cc_t value = mode.c_cc[index];
    return value != _POSIX_VDISABLE && static_cast<char>(value) == c;
}

// Removes the last character, not only its last byte.
void eraseCharacter(SecretString& line, const std::string& charset) {
    if (line.empty()) {
        return;
    }
    if (sendsUtf8(charset)) {
        while (line.size() > 1 && isContinuation(line.back())) {
            line.pop_back();
        }
        line.pop_back();
        return;
    }
    if (MB_CUR_MAX == 1) {
        line.pop_back();
        return;
    }
    std::mbstate_t state{};
    std::size_t at = 0;
    std::size_t last = 0;
    while (at < line.size()) {
        const std::size_t length = std::mbrlen(line.data() + at, line.size() - at, &state);
        last = at;
        at += (length == 0 || length > line.size() - at) ? 1 : length;
    }
    line.truncate(last);
}

enum class LineEnd { Line, Interrupted, Failed, TooLong };

LineEnd readTypedLine(const Terminal& terminal, KeyMode& mode, const std::string& charset,
                      const std::atomic<bool>& interrupted, SecretString& line) {
    line.clear();
    const termios& keys = mode.saved();
    for (;;) {
        char c = 0;
        const ByteStatus status =
            readByte(terminal.fd(), c, interrupted, [&mode] { mode.reapplyIfContinued(); });
        if (status == ByteStatus::Interrupted) {
            return LineEnd::Interrupted;
        }
        if (status == ByteStatus::Failed) {
            return LineEnd::Failed;
        }
        if (status == ByteStatus::End || c == '\n' || c == '\r' || isControl(keys, VEOF, c)) {
            break;
        }
        if (isControl(keys, VERASE, c) || c == kBackspace || c == kDelete) {
            eraseCharacter(line, charset);
        } else if (isControl(keys, VKILL, c)) {
            line.clear();
        } else {
            line.push_back(c);
        }
        c = 0;
        if (line.size() > kMaxKeyTextBytes) {
            return LineEnd::TooLong;
        }
    }
    terminal.write("\n");
    return LineEnd::Line;
}

// Asks on terminal as PromptForKey says.
KeyRead promptOn(const Terminal& terminal, bool confirm, const std::atomic<bool>& interrupted) {
    const std::string charset = terminalCharset();
    KeyMode mode(terminal.fd());
    SecretString typed[2];
    const int rounds = confirm ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
        terminal.write(round == 0 ? "Key: " : "Key again: ");
        switch (readTypedLine(terminal, mode, charset, interrupted, typed[round])) {
            case LineEnd::Line:
                break;
            case LineEnd::Interrupted:
                terminal.write("\n");
                return KeyReadInterrupted();
            case LineEnd::Failed:
                return KeyReadFailed(std::string("cannot read the key: ") + std::strerror(errno));
            case LineEnd::TooLong:
                terminal.write("\n");
                return KeyReadFailed(std::string("the typed key: ") + kKeyTooLong);
        }
        if (typed[0].empty()) {
            break;  // refused as empty by the checks; no need to ask again
        }
    }
    if (confirm && !typed[0].empty() && !(typed[0] == typed[1])) {
        KeyRead result;
        result.status = KeyReadStatus::Mismatch;
        return result;
    }
    SecretString key;
    if (!decodeToUtf8(typed[0], charset, key)) {
        return KeyReadFailed("the typed key is not valid in the terminal's character set (" +
                             charset + ")");
    }
    return KeyReadSucceeded(std::move(key));
}

}  // namespace

KeyRead ReadKeyDescriptor(int fd, bool confirm, const std::atomic<bool>& interrupted) {
    if (isatty(fd)) {
        const Terminal terminal(fd, promptOutputFor(fd));
        return promptOn(terminal, confirm, interrupted);
    }
    DescriptorSource source(fd, interrupted);
    return ReadKeyLine(source, "key descriptor " + std::to_string(fd));
}

KeyRead ReadKeyFile(const std::string& path, bool confirm, const std::atomic<bool>& interrupted) {
    if (path == "-") {
        if (isatty(STDIN_FILENO)) {
            return ReadKeyDescriptor(STDIN_FILENO, confirm, interrupted);
        }
        DescriptorSource source(STDIN_FILENO, interrupted);
        return ReadKeyLine(source, "standard input");
    }
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return KeyReadFailed("cannot open key file " + path + ": " + std::strerror(errno));
    }
    KeyRead result;
    if (isatty(fd)) {
        // The prompts go to the same terminal, opened for writing.
        const int output = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        const Terminal terminal(fd, output >= 0 ? output : promptOutputFor(fd));
        result = promptOn(terminal, confirm, interrupted);
        if (output >= 0) {
            close(output);
        }
    } else {
        DescriptorSource source(fd, interrupted);
        result = ReadKeyLine(source, "key file " + path);
    }
    close(fd);
    return result;
}

bool HaveTerminal() {
    const Terminal terminal;
    return terminal.valid();
}

KeyRead PromptForKey(bool confirm, const std::atomic<bool>& interrupted) {
    const Terminal terminal;
    if (!terminal.valid()) {
        return KeyReadFailed("no terminal to ask for the key on");
    }
    return promptOn(terminal, confirm, interrupted);
}

Answer AskYesNo(const std::string& question, const std::atomic<bool>& interrupted) {
    const ssize_t ignored = write(STDERR_FILENO, question.data(), question.size());
    (void)ignored;
    std::string answer;
    for (;;) {
        char c = 0;
        const ByteStatus status = readByte(STDIN_FILENO, c, interrupted);
        if (status == ByteStatus::Interrupted) {
            return Answer::Interrupted;
        }
        if (status != ByteStatus::Byte || c == '\n') {
            break;
        }
        if (answer.size() < 16) {
            answer.push_back(c);
        }
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y') ? Answer::Yes : Answer::No;
}

}  // namespace taviencrypt::cli
