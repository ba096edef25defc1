// One dialog for the files of processes started at once: Explorer starts a
// verb once per selected file, each with --encrypt or --decrypt and its
// path. The first such process of the user's session for a direction
// gathers; the others hand their paths to its dialog and end.
//
// The gathering process holds a named mutex and publishes its dialog's
// window, its process ID and a random token in a named mapping; both names
// carry the direction and the user's SID, and both objects are open to that
// user alone. A joining process reads the mapping, checks that the window
// belongs to the process named there and that this process runs as the same
// user, and sends its paths with the token in WM_COPYDATA. When no dialog
// takes them within a few seconds, it opens a dialog of its own.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/direction.h"
#include "core/selection_handoff.h"

namespace taviencrypt {

class HandoffHost {
  public:
    HandoffHost(Direction direction, HANDLE mutex, std::wstring mappingName,
                std::wstring securityDescriptor);
    HandoffHost(const HandoffHost&) = delete;
    HandoffHost& operator=(const HandoffHost&) = delete;
    ~HandoffHost() { withdraw(); }

    // Makes dialog the window that joining processes send to; false when it
    // cannot be published (the host has then withdrawn).
    bool publish(HWND dialog);
    // From now on a process started with files opens its own dialog, or
    // gathers in its turn.
    void withdraw();
    bool published() const { return m_mapping != nullptr; }

    // The paths of a WM_COPYDATA that is a hand-off to this dialog; nothing
    // for anything else.
    std::optional<std::vector<std::string>> receive(const COPYDATASTRUCT& data) const;

  private:
    Direction m_direction;
    HANDLE m_mutex;
    HANDLE m_mapping = nullptr;
    std::wstring m_mappingName;
    std::wstring m_securityDescriptor;
    Handoff::Token m_token{};
};

struct HandoffStart {
    // The paths went to another process's dialog: this process ends.
    bool joined = false;
    // Set when this process gathers.
    std::unique_ptr<HandoffHost> host;
};

// For a process started with a direction and files: joins the dialog that
// gathers for that direction, or becomes the one that gathers. Neither (an
// empty result) when the names cannot be had: the process then opens its
// own dialog. paths are absolute.
HandoffStart JoinOrGather(Direction direction, const std::vector<std::string>& paths);

// What WM_COPYDATA returns for files taken.
inline constexpr LRESULT kHandoffTaken = TRUE;

}  // namespace taviencrypt
