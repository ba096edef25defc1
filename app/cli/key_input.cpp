#include "key_input.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace taviencrypt::cli {

namespace {

enum class LineStatus { Ok, Interrupted, Failed };

constexpr int kInterruptCheckMs = 100;

// Reads one line from fd, byte by byte so nothing past the line is consumed.
LineStatus readLine(int fd, SecretString& line, const std::atomic<bool>* interrupted) {
    line.clear();
    for (;;) {
        if (interrupted != nullptr) {
            // Wait in short slices: a signal that lands just before read()
            // would not interrupt it, and the prompt would hang.
            pollfd ready{fd, POLLIN, 0};
            const int polled = poll(&ready, 1, kInterruptCheckMs);
            if (interrupted->load()) {
                return LineStatus::Interrupted;
            }
            if (polled == 0 || (polled < 0 && errno == EINTR)) {
                continue;
            }
        }
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            if (interrupted != nullptr && interrupted->load()) {
                return LineStatus::Interrupted;
            }
            continue;
        }
        if (got < 0) {
            return LineStatus::Failed;
        }
        if (got == 0 || c == '\n') {
            break;
        }
        line.str().push_back(c);
        c = 0;
    }
    if (!line.str().empty() && line.str().back() == '\r') {
        line.str().pop_back();
    }
    return LineStatus::Ok;
}

class EchoOff {
  public:
    explicit EchoOff(int fd) : m_fd(fd) {
        if (tcgetattr(fd, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            quiet.c_lflag |= ECHONL;
            m_active = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (m_active) {
            tcsetattr(m_fd, TCSAFLUSH, &m_saved);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

void writeError(const char* text) {
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

KeyRead fromStatus(LineStatus status, SecretString key, const char* what) {
    KeyRead result;
    switch (status) {
        case LineStatus::Ok:
            result.status = KeyReadStatus::Ok;
            result.key = std::move(key);
            break;
        case LineStatus::Interrupted:
            result.status = KeyReadStatus::Interrupted;
            break;
        case LineStatus::Failed:
            result.status = KeyReadStatus::Failed;
            result.error = std::string(what) + ": " + std::strerror(errno);
            break;
    }
    return result;
}

}  // namespace

KeyRead ReadKeyFile(const std::string& path) {
    int fd = STDIN_FILENO;
    if (path != "-") {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            KeyRead result;
            result.error = "cannot open key file " + path + ": " + std::strerror(errno);
            return result;
        }
    }
    SecretString key;
    const LineStatus status = readLine(fd, key, nullptr);
    if (fd != STDIN_FILENO) {
        close(fd);
    }
    return fromStatus(status, std::move(key), "cannot read key file");
}

KeyRead PromptForKey(bool confirm, const std::atomic<bool>& interrupted) {
    EchoOff echoOff(STDIN_FILENO);
    SecretString first;
    writeError("Key: ");
    LineStatus status = readLine(STDIN_FILENO, first, &interrupted);
    if (status != LineStatus::Ok || !confirm || first.str().empty()) {
        return fromStatus(status, std::move(first), "cannot read the key");
    }
    SecretString second;
    writeError("Key again: ");
    status = readLine(STDIN_FILENO, second, &interrupted);
    if (status != LineStatus::Ok) {
        return fromStatus(status, SecretString(), "cannot read the key");
    }
    if (first.str() != second.str()) {
        KeyRead result;
        result.status = KeyReadStatus::Mismatch;
        return result;
    }
    return fromStatus(status, std::move(first), "");
}

}  // namespace taviencrypt::cli
