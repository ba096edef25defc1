#include "key_input.h"

#include <fcntl.h>
#include <iconv.h>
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

#include "core/job_checks.h"
#include "core/key_digest.h"

namespace taviencrypt::cli {

namespace {

constexpr int kInterruptCheckMs = 100;
// Room for a carriage return after the longest key.
constexpr std::size_t kMaxLineBytes = kMaxKeyBytes + 1;
constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7F;

std::atomic<bool> g_continued{false};

extern "C" void onContinue(int) {
    g_continued.store(true);
}

enum class ByteStatus { Byte, End, Interrupted, Failed };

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

void appendUtf8(SecretString& out, uint32_t c) {
    char bytes[4];
    std::size_t n = 0;
    if (c < 0x80) {
        bytes[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
        bytes[n++] = static_cast<char>(0xC0U | (c >> 6));
        bytes[n++] = static_cast<char>(0x80U | (c & 0x3FU));
    } else if (c < 0x10000) {
        bytes[n++] = static_cast<char>(0xE0U | (c >> 12));
        bytes[n++] = static_cast<char>(0x80U | ((c >> 6) & 0x3FU));
        bytes[n++] = static_cast<char>(0x80U | (c & 0x3FU));
    } else {
        bytes[n++] = static_cast<char>(0xF0U | (c >> 18));
        bytes[n++] = static_cast<char>(0x80U | ((c >> 12) & 0x3FU));
        bytes[n++] = static_cast<char>(0x80U | ((c >> 6) & 0x3FU));
        bytes[n++] = static_cast<char>(0x80U | (c & 0x3FU));
    }
    out.append(std::string_view(bytes, n));
    WipeMemory(bytes, sizeof bytes);
}

KeyRead failed(std::string error) {
    KeyRead result;
    result.status = KeyReadStatus::Failed;
    result.error = std::move(error);
    return result;
}

KeyRead interruptedRead() {
    KeyRead result;
    result.status = KeyReadStatus::Interrupted;
    return result;
}

KeyRead succeeded(SecretString key) {
    KeyRead result;
    result.status = KeyReadStatus::Ok;
    result.key = std::move(key);
    return result;
}

std::string tooLong(const std::string& what) {
    return what + ": " + kKeyTooLong;
}

void dropCarriageReturn(SecretString& line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
}

// A key file's line in UTF-16, after its byte-order mark.
KeyRead readUtf16Line(int fd, bool bigEndian, const std::atomic<bool>& interrupted,
                      const std::string& what) {
    SecretString line;
    uint32_t pendingHigh = 0;
    for (;;) {
        char pair[2] = {0, 0};
        ByteStatus status = readByte(fd, pair[0], interrupted);
        if (status == ByteStatus::Byte) {
            status = readByte(fd, pair[1], interrupted);
            if (status == ByteStatus::End) {
                return failed(what + ": not valid UTF-16 (an odd number of bytes)");
            }
        }
        if (status == ByteStatus::Interrupted) {
            return interruptedRead();
        }
        if (status == ByteStatus::Failed) {
            return failed(what + ": " + std::strerror(errno));
        }
        if (status == ByteStatus::End) {
            break;
        }
        const auto first = static_cast<unsigned char>(pair[0]);
        const auto second = static_cast<unsigned char>(pair[1]);
        const uint32_t unit = bigEndian ? (first << 8U) | second : (second << 8U) | first;
        WipeMemory(pair, sizeof pair);
        if (pendingHigh != 0) {
            if (unit < 0xDC00 || unit > 0xDFFF) {
                return failed(what + ": not valid UTF-16 (a lone surrogate)");
            }
            appendUtf8(line, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
            pendingHigh = 0;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            pendingHigh = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return failed(what + ": not valid UTF-16 (a lone surrogate)");
        } else if (unit == '\n') {
            break;
        } else {
            appendUtf8(line, unit);
        }
        if (line.size() > kMaxLineBytes) {
            return failed(tooLong(what));
        }
    }
    if (pendingHigh != 0) {
        return failed(what + ": not valid UTF-16 (a lone surrogate)");
    }
    dropCarriageReturn(line);
    if (line.size() > kMaxKeyBytes) {
        return failed(tooLong(what));
    }
    return succeeded(std::move(line));
}

KeyRead readKeyLine(int fd, const std::atomic<bool>& interrupted, const std::string& what) {
    SecretString line;
    bool atStart = true;
    for (;;) {
        char c = 0;
        const ByteStatus status = readByte(fd, c, interrupted);
        if (status == ByteStatus::Interrupted) {
            return interruptedRead();
        }
        if (status == ByteStatus::Failed) {
            return failed(what + ": " + std::strerror(errno));
        }
        if (status == ByteStatus::End || c == '\n') {
            break;
        }
        line.push_back(c);
        c = 0;
        if (atStart && line.size() == 2) {
            // Byte-order marks: UTF-16 (PowerShell writes it) or UTF-8 (Notepad).
            const std::string_view start = line.view();
            if (start == "\xFF\xFE" || start == "\xFE\xFF") {
                return readUtf16Line(fd, start[0] == '\xFE', interrupted, what);
            }
            if (start != "\xEF\xBB") {
                atStart = false;
            }
        } else if (atStart && line.size() == 3) {
            atStart = false;
            if (line.view() == "\xEF\xBB\xBF") {
                line.clear();
            }
        }
        if (line.size() > kMaxLineBytes) {
            return failed(tooLong(what));
        }
    }
    dropCarriageReturn(line);
    if (line.size() > kMaxKeyBytes) {
        return failed(tooLong(what));
    }
    if (!IsValidUtf8(line.view())) {
        return failed(what + ": not valid UTF-8 (save it as UTF-8 or UTF-16)");
    }
    return succeeded(std::move(line));
}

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
    const iconv_t handle = iconv_open("UTF-8", charset.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    auto run = [handle](std::string_view in, SecretString& converted) {
        converted.resize(in.size() * 4 + 16);  // UTF-8 needs at most four bytes a character
        char* from = const_cast<char*>(in.data());
        std::size_t fromLeft = in.size();
        char* to = converted.data();
        std::size_t toLeft = converted.size();
        const bool ok = iconv(handle, &from, &fromLeft, &to, &toLeft) != static_cast<size_t>(-1);
        converted.truncate(converted.size() - toLeft);
        return ok;
    };
    const bool ok = run(text.view(), out);
    // Overwrite what the key left in the converter's own buffers.
    const std::string filler(text.size(), ' ');
    SecretString scratch;
    run(filler, scratch);
    iconv_close(handle);
    return ok;
}

// Where the prompt reads and writes: the controlling terminal, so that a
// pipe on standard input does not keep the key from being asked for.
class Terminal {
  public:
    Terminal() {
        m_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        m_owned = m_fd >= 0;
        if (!m_owned && isatty(STDIN_FILENO)) {
            m_fd = STDIN_FILENO;
        }
    }
    ~Terminal() {
        if (m_owned) {
            close(m_fd);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    int outputFd() const { return m_owned ? m_fd : STDERR_FILENO; }
    void write(std::string_view text) const {
        while (!text.empty()) {
            const ssize_t put = ::write(outputFd(), text.data(), text.size());
            if (put <= 0) {
                return;
            }
            text.remove_prefix(static_cast<std::size_t>(put));
        }
    }

  private:
    int m_fd = -1;
    bool m_owned = false;
};

// The terminal without echo and without the line discipline's editing, so
// that no line limit cuts the key; signals stay on. Restored on destruction.
class KeyMode {
  public:
    explicit KeyMode(int fd) : m_fd(fd) {
        if (tcgetattr(fd, &m_saved) != 0) {
            return;
        }
        m_active = true;
        struct sigaction action {};
        action.sa_handler = onContinue;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGCONT, &action, &m_savedContinue);
        apply(TCSAFLUSH);
    }
    ~KeyMode() {
        if (m_active) {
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
        if (line.size() > kMaxKeyBytes) {
            return LineEnd::TooLong;
        }
    }
    terminal.write("\n");
    return LineEnd::Line;
}

}  // namespace

KeyRead ReadKeyDescriptor(int fd, const std::atomic<bool>& interrupted) {
    return readKeyLine(fd, interrupted, "key descriptor " + std::to_string(fd));
}

KeyRead ReadKeyFile(const std::string& path, const std::atomic<bool>& interrupted) {
    if (path == "-") {
        return readKeyLine(STDIN_FILENO, interrupted, "standard input");
    }
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return failed("cannot open key file " + path + ": " + std::strerror(errno));
    }
    KeyRead result = readKeyLine(fd, interrupted, "key file " + path);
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
        return failed("no terminal to ask for the key on");
    }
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
                return interruptedRead();
            case LineEnd::Failed:
                return failed(std::string("cannot read the key: ") + std::strerror(errno));
            case LineEnd::TooLong:
                terminal.write("\n");
                return failed(std::string("the typed key: ") + kKeyTooLong);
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
        return failed("the typed key is not valid in the terminal's character set (" + charset +
                      ")");
    }
    return succeeded(std::move(key));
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
