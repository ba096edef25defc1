/*
 * Settles which of several processes started close together keeps a dialog and which send it their
 * paths. JoinOrGather creates a named mutex: the process that finds it new gets a HandoffHost
 * owning that handle, while the others look for a published window and send to it until their
 * paths are taken or their patience ends. The host calls publish once its window exists, passes
 * WM_COPYDATA data to receive, and gives up both named objects in withdraw. The token links the
 * two sides: publish writes it into the mapping, send returns it in the message, and receive hands
 * it to DecodeHandoff.
 */
#include "instance_handoff.h"

// After windows.h, which they need.
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

namespace taviencrypt {

namespace {

using Clock = std::chrono::steady_clock;

// How long a joining process keeps trying before it opens its own dialog,
// and how often it looks again meanwhile.
constexpr std::chrono::milliseconds kJoinPatience{5000};
constexpr std::chrono::milliseconds kJoinRetry{50};
// Floor for the wait in send. With 300 ms of patience left the message still gets 1000 ms, so a
// join can run somewhat past kJoinPatience.
constexpr std::chrono::milliseconds kShortestSend{1000};

// What the mapping holds.
struct Published {
    uint32_t tag;
    uint32_t version;
    // A window handle held in 64 bits, so that 32-bit and 64-bit processes, which copy this struct
    // byte for byte, agree on its layout.
    uint64_t window;
    uint32_t processId;
    uint8_t token[Handoff::kTokenBytes];
};

// Owns one kernel handle and closes it when it goes. Null means none; INVALID_HANDLE_VALUE is not
// treated as empty, so use it only with calls that fail with null.
class Handle {
  public:
    explicit Handle(HANDLE handle = nullptr) : m_handle(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
    }
    HANDLE get() const { return m_handle; }
    HANDLE release() {
        HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }

  private:
    HANDLE m_handle;
};

// The SID of the user a process runs as, as text.
std::wstring userSidOf(HANDLE process) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) {
        return {};
    }
    Handle token(rawToken);
    DWORD size = 0;
    // This first call has no buffer and is expected to fail; it only reports the size needed. The
    // SID later points into the buffer, which must outlive the conversion to text.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    std::vector<uint8_t> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return {};
    }
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// Access for the user alone, nobody else, nothing inherited.
class UserOnly {
  public:
    explicit UserOnly(const std::wstring& descriptor) {
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
                descriptor.c_str(), SDDL_REVISION_1, &m_descriptor, nullptr)) {
            m_attributes.nLength = sizeof m_attributes;
            m_attributes.lpSecurityDescriptor = m_descriptor;
            m_attributes.bInheritHandle = FALSE;
        }
    }
    UserOnly(const UserOnly&) = delete;
    UserOnly& operator=(const UserOnly&) = delete;
    ~UserOnly() {
        if (m_descriptor != nullptr) {
            LocalFree(m_descriptor);
        }
    }
    // Null when the descriptor could not be converted. Callers must treat that as failure, because
    // Windows takes null attributes as a request for default security.
    SECURITY_ATTRIBUTES* get() { return m_descriptor != nullptr ? &m_attributes : nullptr; }

  private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

std::wstring descriptorFor(const std::wstring& sid) {
    return L"D:P(A;;GA;;;" + sid + L")";
}

// The names for a direction: the same user's processes of the same session
// meet there ("Local\" is the session's own namespace).
struct Names {
    std::wstring mutex;
    std::wstring mapping;
};
// For Decrypt and a SID S the names are Local\Taviencrypt-decrypt-S-gathers and
// Local\Taviencrypt-decrypt-S-window. They must differ, since mutexes and mappings share one
// namespace.
Names namesFor(Direction direction, const std::wstring& sid) {
    const std::wstring base = std::wstring(L"Local\\Taviencrypt-") +
                              (direction == Direction::Decrypt ? L"decrypt-" : L"encrypt-") + sid;
    return {base + L"-gathers", base + L"-window"};
}

enum class Sent { Taken, NotTaken };

// The published dialog, when there is one and it is this user's.
std::optional<Published> publishedDialog(const std::wstring& mappingName, const std::wstring& sid) {
    Handle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, mappingName.c_str()));
    if (mapping.get() == nullptr) {
        return std::nullopt;
    }
    const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, sizeof(Published));
    if (view == nullptr) {
        return std::nullopt;
    }
    Published published;
    std::memcpy(&published, view, sizeof published);
    UnmapViewOfFile(view);
    // A new mapping reads as zeros until publish copies its record in. A process that looks in
    // between finds window 0, gets nothing here and tries again on its next round.
    if (published.tag != kHandoffTag || published.version != kHandoffVersion ||
        published.window == 0) {
        return std::nullopt;
    }
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(published.window));
    DWORD processId = 0;
    // Windows reuses window handles, so a live window is not enough: its owner must still be the
    // process that published it.
    if (!IsWindow(window) || GetWindowThreadProcessId(window, &processId) == 0 ||
        processId != published.processId) {
        return std::nullopt;
    }
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (process.get() == nullptr || userSidOf(process.get()) != sid) {
        return std::nullopt;
    }
    return published;
}

Sent send(const Published& published, Direction direction, const std::vector<std::string>& paths,
          std::chrono::milliseconds patience) {
    Handoff handoff;
    handoff.direction = direction;
    std::memcpy(handoff.token.data(), published.token, handoff.token.size());
    handoff.paths = paths;
    std::vector<uint8_t> message = EncodeHandoff(handoff);
    if (message.empty()) {
        return Sent::NotTaken;
    }
    COPYDATASTRUCT data = {};
    data.dwData = kHandoffTag;
    data.cbData = static_cast<DWORD>(message.size());
    data.lpData = message.data();
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(published.window));
    // The gathering dialog may take the foreground when it shows the files.
    AllowSetForegroundWindow(published.processId);
    DWORD_PTR reply = 0;
    // Zero from the call means failure or timeout; reply holds what the window procedure returned.
    // Both are checked, as a window that ignores the message also counts as delivered. The floor
    // also keeps a negative patience from turning into a huge unsigned timeout.
    const LRESULT delivered = SendMessageTimeoutW(
        window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
        static_cast<UINT>(std::max(patience, kShortestSend).count()), &reply);
    return delivered != 0 && reply == static_cast<DWORD_PTR>(kHandoffTaken) ? Sent::Taken
                                                                            : Sent::NotTaken;
}

}  // namespace

HandoffHost::HandoffHost(Direction direction, HANDLE mutex, std::wstring mappingName,
                         std::wstring securityDescriptor)
    : m_direction(direction),
      m_mutex(mutex),
      m_mappingName(std::move(mappingName)),
      m_securityDescriptor(std::move(securityDescriptor)) {}

// Calling it again while published changes nothing and returns true; after withdraw it returns
// false, as the mutex is gone. A failure gives up the mutex too, so that waiting processes can
// claim it instead of looking for a window that will not come.
bool HandoffHost::publish(HWND dialog) {
    if (m_mutex == nullptr || m_mapping != nullptr) {
        return m_mapping != nullptr;
    }
    if (BCryptGenRandom(nullptr, m_token.data(), static_cast<ULONG>(m_token.size()),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        withdraw();
        return false;
    }
    UserOnly access(m_securityDescriptor);
    // An existing name also yields a valid handle, and only GetLastError tells the difference, so
    // no other Windows call may come between this one and the check below.
    Handle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, access.get(), PAGE_READWRITE, 0,
                                      sizeof(Published), m_mappingName.c_str()));
    // A mapping of that name that is not this process's own is no place to
    // publish in.
    if (mapping.get() == nullptr || GetLastError() == ERROR_ALREADY_EXISTS ||
        access.get() == nullptr) {
        withdraw();
        return false;
    }
    void* view = MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, sizeof(Published));
    if (view == nullptr) {
        withdraw();
        return false;
    }
    Published published = {};
    published.tag = kHandoffTag;
    published.version = kHandoffVersion;
    published.window = reinterpret_cast<uintptr_t>(dialog);
    published.processId = GetCurrentProcessId();
    std::memcpy(published.token, m_token.data(), m_token.size());
    std::memcpy(view, &published, sizeof published);
    UnmapViewOfFile(view);
    // The name lasts only while a handle or view is open. Keeping the handle here leaves the
    // record readable after the unmapping, until withdraw closes it.
    m_mapping = mapping.release();
    return true;
}

void HandoffHost::withdraw() {
    // The window goes first: a process that then finds the mutex but no
    // window looks again, and claims the mutex once it has gone too.
    if (m_mapping != nullptr) {
        CloseHandle(m_mapping);
        m_mapping = nullptr;
    }
    if (m_mutex != nullptr) {
        CloseHandle(m_mutex);
        m_mutex = nullptr;
    }
    SecureZeroMemory(m_token.data(), m_token.size());
}

std::optional<std::vector<std::string>> HandoffHost::receive(const COPYDATASTRUCT& data) const {
    if (m_mapping == nullptr || data.dwData != kHandoffTag) {
        return std::nullopt;
    }
    std::optional<Handoff> handoff = DecodeHandoff(data.lpData, data.cbData, m_token, m_direction);
    // Every path is one of the forms that name the same file here as there.
    if (!handoff) {
        return std::nullopt;
    }
    return std::move(handoff->paths);
}

HandoffStart JoinOrGather(Direction direction, const std::vector<std::string>& paths) {
    HandoffStart start;
    const std::wstring sid = userSidOf(GetCurrentProcess());
    if (sid.empty() || paths.empty()) {
        return start;
    }
    const Names names = namesFor(direction, sid);
    const std::wstring descriptor = descriptorFor(sid);
    UserOnly access(descriptor);
    if (access.get() == nullptr) {
        return start;
    }
    const Clock::time_point deadline = Clock::now() + kJoinPatience;
    // The mutex is never locked; its existence is the signal, and creation is atomic, so only one
    // of several racing processes sees it as new. Each round closes its handle before sending or
    // sleeping: held longer, it would keep the name alive after the host had gone, and nobody
    // could take over.
    for (;;) {
        {
            // Open only for as long as it takes to learn whether it was there.
            Handle mutex(CreateMutexW(access.get(), FALSE, names.mutex.c_str()));
            if (mutex.get() == nullptr) {
                return start;  // a name held by another user: no gathering
            }
            if (GetLastError() != ERROR_ALREADY_EXISTS) {
                start.host = std::make_unique<HandoffHost>(direction, mutex.release(),
                                                           names.mapping, descriptor);
                return start;
            }
        }
        // Can be negative: a round that ends at 4980 ms sleeps 50 ms and starts again at about
        // 5030. That round still makes one attempt before the deadline check ends the loop.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (const std::optional<Published> published = publishedDialog(names.mapping, sid)) {
            if (send(*published, direction, paths, left) == Sent::Taken) {
                start.joined = true;
                return start;
            }
        }
        if (Clock::now() >= deadline) {
            return start;
        }
        std::this_thread::sleep_for(kJoinRetry);
    }
}

}  // namespace taviencrypt
