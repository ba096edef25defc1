#include "taviencrypt_dlg.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "core/job_checks.h"
#include "core/pending_output.h"
#include "core/program_info.h"
#include "core/text_codec.h"
#include "win32/resource_ids.h"
#include "win32/win32_text.h"

namespace taviencrypt {

namespace {

constexpr UINT_PTR kProgressTimer = 1;
// Fires when the time for other processes' files may be over.
constexpr UINT_PTR kGateTimer = 2;
// Posted by the job's thread when the job has ended.
constexpr UINT kJobEndedMessage = WM_APP + 1;
// The longest path the system hands out, with room for its terminator.
constexpr DWORD kPathChars = 32768;

// The characters of a field that holds a secret, wiped when they go away.
class SecretWide {
  public:
    explicit SecretWide(std::size_t size) : m_chars(size, L'\0') {}
    SecretWide(const SecretWide&) = delete;
    SecretWide& operator=(const SecretWide&) = delete;
    ~SecretWide() { WipeMemory(m_chars.data(), m_chars.size() * sizeof(wchar_t)); }
    wchar_t* data() { return m_chars.data(); }

  private:
    std::vector<wchar_t> m_chars;
};

std::wstring windowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

std::vector<HWND> childrenOf(HWND dialog) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

// The centred static at the foot of the template.
HWND findAboutLine(HWND dialog) {
    for (HWND child : childrenOf(dialog)) {
        wchar_t className[16] = {};
        GetClassNameW(child, className, 16);
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        if (lstrcmpiW(className, L"Static") == 0 && (style & SS_TYPEMASK) == SS_CENTER) {
            return child;
        }
    }
    return nullptr;
}

// A field's text in UTF-8 with no copy left behind unwiped.
SecretString secretTextOf(HWND field) {
    const int length = GetWindowTextLengthW(field);
    SecretWide wide(static_cast<std::size_t>(length) + 1);
    const int got = GetWindowTextW(field, wide.data(), length + 1);
    SecretString utf8;
    if (got <= 0) {
        return utf8;
    }
    // Room for the longest result at once, so no grown-out-of copy is left
    // behind. A lone surrogate becomes '?', as the system's own conversion of
    // a field's text to its code page makes it, and as the Linux dialog does.
    utf8.reserve(static_cast<std::size_t>(got) * 3);
    Utf8FromUtf16(std::wstring_view(wide.data(), static_cast<std::size_t>(got)), utf8,
                  LoneSurrogate::Question);
    return utf8;
}

// What the box that asks for the key again is given, and what was typed.
struct KeyAgainBox {
    const char* prompt;
    const char* title;
    SecretString typed;
};

INT_PTR CALLBACK keyAgainProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            SetWindowLongPtrW(box, DWLP_USER, lParam);
            const auto* ask = reinterpret_cast<const KeyAgainBox*>(lParam);
            SetWindowTextW(box, WideFromUtf8Text(ask->title).c_str());
            SetDlgItemTextW(box, IDC_KEY_AGAIN_PROMPT, WideFromUtf8Text(ask->prompt).c_str());
            // As the key field: one character over the bound reaches the check.
            SendDlgItemMessageW(box, IDC_KEY_AGAIN, EM_SETLIMITTEXT,
                                static_cast<WPARAM>(kMaxKeyBytes) + 1, 0);
            SetFocus(GetDlgItem(box, IDC_KEY_AGAIN));
            return FALSE;  // the focus is set here
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                auto* ask = reinterpret_cast<KeyAgainBox*>(GetWindowLongPtrW(box, DWLP_USER));
                HWND field = GetDlgItem(box, IDC_KEY_AGAIN);
                if (LOWORD(wParam) == IDOK) {
                    ask->typed = secretTextOf(field);
                }
                SetWindowTextW(field, L"");
                EndDialog(box, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

CTaviencryptDlg::CTaviencryptDlg(std::vector<std::string> initialSelection,
                                 std::optional<Direction> direction,
                                 std::unique_ptr<HandoffHost> host)
    : m_hIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_initialSelection(std::move(initialSelection)),
      m_initialDirection(direction),
      m_host(std::move(host)) {}

INT_PTR CTaviencryptDlg::DoModal() {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_TAVIENCRYPT_DIALOG),
                           nullptr, &CTaviencryptDlg::dialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CTaviencryptDlg::dialogProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CTaviencryptDlg*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->m_hWnd = window;
        return dialog->OnInitDialog();
    }
    auto* dialog = reinterpret_cast<CTaviencryptDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    return dialog != nullptr ? dialog->handleMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CTaviencryptDlg::reply(LRESULT result) {
    SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR CTaviencryptDlg::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            if (IsIconic(m_hWnd)) {
                OnPaint();
                return TRUE;
            }
            return FALSE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
        case WM_COMMAND:
            if (LOWORD(wParam) == IDC_INPUT && HIWORD(wParam) == EN_CHANGE) {
                OnInputEdited();
                return TRUE;
            }
            if (HIWORD(wParam) != BN_CLICKED) {
                return FALSE;
            }
            switch (LOWORD(wParam)) {
                case IDOK:
                    OnClickedOk();
                    return TRUE;
                case IDCANCEL:
                    OnClickedClose();
                    return TRUE;
                case IDC_SEARCH:
                    OnClickedSearch();
                    return TRUE;
                case IDC_ENCRYPT:
                case IDC_DECRYPT:
                    // Files handed over later would run the other way.
                    closeGate();
                    m_controller.OnDirectionChanged();
                    return FALSE;
                default:
                    return FALSE;
            }
        case WM_DROPFILES:
            OnDropFiles(reinterpret_cast<HDROP>(wParam));
            return TRUE;
        case WM_COPYDATA:
            return reply(OnCopyData(*reinterpret_cast<const COPYDATASTRUCT*>(lParam))
                             ? kHandoffTaken
                             : FALSE);
        case WM_SETCURSOR:
            if (m_controller.busy()) {
                SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
                return reply(TRUE);
            }
            return FALSE;
        case WM_TIMER:
            if (wParam == kProgressTimer) {
                if (m_progressTick != nullptr) {
                    (*m_progressTick)();
                }
                return TRUE;
            }
            if (wParam == kGateTimer) {
                scheduleGate();
                return TRUE;
            }
            return FALSE;
        case kJobEndedMessage:
            // Only wakes the loop that waits for the job.
            return TRUE;
        case WM_ENDSESSION:
            // The session ends with a job running: the process is ended without
            // the job's own clean-up, so its temporary goes now.
            if (wParam != 0 && m_controller.jobRunning()) {
                DiscardPendingOutputs();
            }
            return FALSE;
        default:
            return FALSE;
    }
}

BOOL CTaviencryptDlg::OnInitDialog() {
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    CheckRadioButton(m_hWnd, IDC_ENCRYPT, IDC_DECRYPT, IDC_ENCRYPT);
    SetWindowTextW(m_hWnd, WideFromUtf8Text(ProgramCaption()).c_str());
    m_about = findAboutLine(m_hWnd);
    if (m_about != nullptr) {
        m_aboutText = windowText(m_about);
    }
    m_controller.Start(std::move(m_initialSelection), m_initialDirection);
    DragAcceptFiles(m_hWnd, TRUE);
    // The edit control takes no more than 32767 typed or pasted characters
    // and drops the rest without a word, which would hash a shorter key. One
    // character more than the key's bound lets every key over it reach the
    // check that refuses it.
    SendMessageW(item(IDC_KEY), EM_SETLIMITTEXT, static_cast<WPARAM>(kMaxKeyBytes) + 1, 0);
    SetFocus(item(IDC_KEY));
    m_progress = item(IDC_PROGRESS);
    if (m_host != nullptr) {
        if (m_host->publish(m_hWnd)) {
            m_gate = HandoffGate(HandoffGate::Clock::now());
            scheduleGate();
        } else {
            m_host.reset();
        }
    }
    return FALSE;  // the focus is set here
}

void CTaviencryptDlg::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_hWnd, &paint);
    SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(m_hWnd, &client);
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    DrawIcon(dc, x, y, m_hIcon);
    EndPaint(m_hWnd, &paint);
}

void CTaviencryptDlg::OnClickedOk() {
    // The selection is what it is once the user acts on it.
    closeGate();
    m_controller.OnOk();
}

void CTaviencryptDlg::OnClickedClose() {
    if (m_controller.OnClose()) {
        // A process that starts now opens its own dialog.
        closeGate();
        EndDialog(m_hWnd, IDCANCEL);
    }
}

void CTaviencryptDlg::OnClickedSearch() {
    // Files handed over while the chooser is open would be replaced by the
    // one chosen.
    closeGate();
    std::vector<wchar_t> chosen(kPathChars, L'\0');
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = m_hWnd;
    dialog.lpstrFile = chosen.data();
    dialog.nMaxFile = kPathChars;
    // Browsing would otherwise move this process's current folder, and a
    // file named relative to the one it started in (its command line, the
    // field) would then be read, and its output written, somewhere else.
    dialog.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR;
    if (GetOpenFileNameW(&dialog)) {
        m_controller.OnFileChosen(Utf8FromWideName(chosen.data()));
    }
}

void CTaviencryptDlg::OnDropFiles(HDROP drop) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    if (m_controller.takesDrops() && count > 0) {
        std::vector<std::string> paths;
        for (UINT i = 0; i < count; ++i) {
            const UINT length = DragQueryFileW(drop, i, nullptr, 0);
            std::wstring path(length + 1, L'\0');
            const UINT got = DragQueryFileW(drop, i, path.data(), length + 1);
            path.resize(got);
            if (!path.empty()) {
                paths.push_back(Utf8FromWideName(path));
            }
        }
        if (!paths.empty()) {
            closeGate();
            m_controller.OnDropFiles(std::move(paths));
        }
    }
    DragFinish(drop);
}

void CTaviencryptDlg::OnInputEdited() {
    if (m_settingInput) {
        return;
    }
    // Typed by the user: the field alone is the selection now.
    closeGate();
    m_controller.OnInputEdited();
}

bool CTaviencryptDlg::OnCopyData(const COPYDATASTRUCT& data) {
    const HandoffGate::Clock::time_point now = HandoffGate::Clock::now();
    if (m_host == nullptr || m_controller.busy() || !m_gate.open(now)) {
        return false;
    }
    std::optional<std::vector<std::string>> paths = m_host->receive(data);
    if (!paths) {
        return false;
    }
    m_controller.AddToSelection(std::move(*paths));
    m_gate.taken(now);
    scheduleGate();
    // The joining process, started by the user's last action, let this one
    // come to the front.
    SetForegroundWindow(m_hWnd);
    return true;
}

void CTaviencryptDlg::scheduleGate() {
    KillTimer(m_hWnd, kGateTimer);
    const auto left = m_gate.remaining(HandoffGate::Clock::now());
    if (m_host == nullptr || left.count() == 0) {
        closeGate();
        return;
    }
    SetTimer(m_hWnd, kGateTimer, static_cast<UINT>(left.count()), nullptr);
}

void CTaviencryptDlg::closeGate() {
    m_gate.close();
    KillTimer(m_hWnd, kGateTimer);
    if (m_host != nullptr) {
        m_host->withdraw();
        m_host.reset();
    }
}

void CTaviencryptDlg::setAboutLine(const std::string& text) {
    const std::wstring shown = text.empty() ? m_aboutText : WideFromUtf8Text(text);
    if (m_about != nullptr && windowText(m_about) != shown) {
        SetWindowTextW(m_about, shown.c_str());
    }
}

SecretString CTaviencryptDlg::keyText() {
    return secretTextOf(item(IDC_KEY));
}

std::string CTaviencryptDlg::inputText() {
    // A name chosen as a whole (the command line, Search, a drop) reads back
    // the same as long as the field shows it, a lone surrogate too.
    return Utf8FromWideText(windowText(item(IDC_INPUT)));
}

void CTaviencryptDlg::setInputText(const std::string& path) {
    m_settingInput = true;
    SetDlgItemTextW(m_hWnd, IDC_INPUT, WideFromUtf8Name(path).c_str());
    m_settingInput = false;
}

bool CTaviencryptDlg::decryptChecked() {
    return IsDlgButtonChecked(m_hWnd, IDC_DECRYPT) != BST_UNCHECKED;
}

void CTaviencryptDlg::messageBox(const std::string& text, const std::string& detail,
                                 const char* title) {
    std::wstring shown = WideFromUtf8Text(text);
    if (!detail.empty()) {
        shown += L'\n';
        shown += WideFromUtf8Text(detail);
    }
    MessageBoxW(m_hWnd, shown.c_str(), WideFromUtf8Text(title).c_str(), MB_OK);
}

std::optional<SecretString> CTaviencryptDlg::askKeyAgain(const char* prompt, const char* title) {
    KeyAgainBox ask{prompt, title, SecretString()};
    const INT_PTR answer =
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_KEY_AGAIN), m_hWnd,
                        &keyAgainProc, reinterpret_cast<LPARAM>(&ask));
    if (answer != IDOK) {
        return std::nullopt;
    }
    return std::move(ask.typed);
}

void CTaviencryptDlg::focusField(DialogField field) {
    // Through the dialog manager, so that the default button follows.
    HWND target = item(field == DialogField::Key ? IDC_KEY : IDC_INPUT);
    SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
    if (field == DialogField::Input) {
        SendMessageW(target, EM_SETSEL, 0, -1);
    }
}

void CTaviencryptDlg::selectDirection(Direction direction) {
    CheckRadioButton(m_hWnd, IDC_ENCRYPT, IDC_DECRYPT,
                     direction == Direction::Decrypt ? IDC_DECRYPT : IDC_ENCRYPT);
}

bool CTaviencryptDlg::askYesNo(const std::string& text, const char* title,
                               DefaultAnswer byDefault) {
    const UINT defaultButton = byDefault == DefaultAnswer::Yes ? MB_DEFBUTTON1 : MB_DEFBUTTON2;
    return MessageBoxW(m_hWnd, WideFromUtf8Text(text).c_str(), WideFromUtf8Text(title).c_str(),
                       MB_YESNO | defaultButton) == IDYES;
}

ControlId CTaviencryptDlg::focusedControl() {
    HWND focus = GetFocus();
    return focus != nullptr && IsChild(m_hWnd, focus) ? GetDlgCtrlID(focus) : kNoControl;
}

void CTaviencryptDlg::focusControl(ControlId control) {
    // Through the dialog manager, so that the default button follows.
    if (HWND target = item(control)) {
        SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
    }
}

void CTaviencryptDlg::showBusy(bool busy) {
    if (!busy) {
        for (HWND control : childrenOf(m_hWnd)) {
            EnableWindow(control, TRUE);
        }
        refreshCursor();
        return;
    }
    closeGate();
    // Close keeps the focus, so that Enter and Escape reach it; the about
    // line stays readable, since it tells the progress meanwhile.
    HWND close = item(IDCANCEL);
    SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(close), TRUE);
    for (HWND control : childrenOf(m_hWnd)) {
        if (control != close && control != m_about) {
            EnableWindow(control, FALSE);
        }
    }
    refreshCursor();
}

void CTaviencryptDlg::refreshCursor() {
    // The cursor changes when it next moves; over the dialog, change it now.
    POINT at;
    if (!GetCursorPos(&at)) {
        return;
    }
    HWND under = WindowFromPoint(at);
    if (under == m_hWnd || IsChild(m_hWnd, under)) {
        SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                     MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    }
}

bool CTaviencryptDlg::runOnThread(const std::function<void()>& work,
                                  const std::function<void()>& tick) {
    // Set by the job's thread; the message it posts only wakes this loop, or
    // a box's own loop, after which this one looks again.
    std::atomic<bool> ended{false};
    std::thread job;
    try {
        job = std::thread([&] {
            work();
            ended.store(true);
            PostMessageW(m_hWnd, kJobEndedMessage, 0, 0);
        });
    } catch (const std::system_error&) {
        return false;
    }
    SetTimer(m_hWnd, kProgressTimer, kProgressRefreshMs, nullptr);
    m_progressTick = &tick;
    bool quit = false;
    WPARAM quitCode = 0;
    MSG message;
    while (!ended.load()) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == -1) {
            break;
        }
        if (got == 0) {
            // Kept for the dialog's own loop once the job is done.
            quit = true;
            quitCode = message.wParam;
            continue;
        }
        // Escape and Enter become Close's command, as in the dialog's own
        // loop.
        if (!IsDialogMessageW(m_hWnd, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    job.join();
    m_progressTick = nullptr;
    KillTimer(m_hWnd, kProgressTimer);
    if (quit) {
        PostQuitMessage(static_cast<int>(quitCode));
    }
    return true;
}

}  // namespace taviencrypt
