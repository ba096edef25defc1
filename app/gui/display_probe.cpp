#include "display_probe.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace taviencrypt {

namespace {

// X servers listen on this socket for display n, on Linux also under the
// same name in the abstract namespace.
constexpr const char kX11SocketPrefix[] = "/tmp/.X11-unix/X";
constexpr int kX11TcpPortBase = 6000;

bool connectsTo(const std::string& path, bool abstractName) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstractName ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               path.size() + (abstractName ? 0 : 1));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    close(fd);
    return connected;
}

bool waylandAnswers() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (display == nullptr || *display == '\0') {
        return false;
    }
    std::string path = display;
    if (path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr) {
            return false;
        }
        path = std::string(runtime) + "/" + path;
    }
    return connectsTo(path, false);
}

bool tcpConnects(const std::string& host, int port) {
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return false;
    }
    bool connected = false;
    for (addrinfo* entry = found; entry != nullptr && !connected; entry = entry->ai_next) {
        const int fd =
            socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd >= 0) {
            connected = connect(fd, entry->ai_addr, entry->ai_addrlen) == 0;
            close(fd);
        }
    }
    freeaddrinfo(found);
    return connected;
}

bool x11Answers() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return false;
    }
    const std::string_view text = display;
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string host(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    rest = rest.substr(0, rest.find('.'));
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    const std::string number(rest);
    if (host.empty() || host == "unix") {
        const std::string socketPath = kX11SocketPrefix + number;
        return connectsTo(socketPath, true) || connectsTo(socketPath, false);
    }
    if (host.front() == '/') {
        return connectsTo(host + ":" + number, false);
    }
    return tcpConnects(host, kX11TcpPortBase + std::atoi(number.c_str()));
}

}  // namespace

bool DisplayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') {
        const std::string_view name = platform;
        if (!name.starts_with("xcb") && !name.starts_with("wayland")) {
            return true;  // offscreen, minimal, vnc, eglfs...: no display server to ask
        }
    }
    return waylandAnswers() || x11Answers();
}

}  // namespace taviencrypt
