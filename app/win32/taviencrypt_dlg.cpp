#include "taviencrypt_dlg.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <system_error>
#include <thread>
#include <vector>

#include "core/job_checks.h"
#include "core/program_info.h"
#include "core/text_codec.h"
#include "core/transform_file.h"
#include "win32/resource_ids.h"
#include "win32/win32_text.h"

namespace taviencrypt {

namespace {

// How often a running job's progress is put on the bar.
constexpr UINT kProgressRefreshMs = 100;
constexpr UINT_PTR kProgressTimer = 1;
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

}  // namespace

CTaviencryptDlg::CTaviencryptDlg(std::wstring initialInput)
    : m_hIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_initialInput(std::move(initialInput)) {}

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
                default:
                    return FALSE;
            }
        case WM_DROPFILES:
            OnDropFiles(reinterpret_cast<HDROP>(wParam));
            return TRUE;
        case WM_TIMER:
            if (wParam == kProgressTimer) {
                m_progressSink.apply(m_progress);
                return TRUE;
            }
            return FALSE;
        case kJobEndedMessage:
            m_jobEnded = true;
            return TRUE;
        case WM_ENDSESSION:
            // The session ends with a job running: the process is ended without
            // the job's own clean-up, so its temporary goes now.
            if (wParam != 0 && m_jobRunning) {
                DiscardPendingOutputs();
            }
            return FALSE;
        default:
            (void)lParam;
            return FALSE;
    }
}

BOOL CTaviencryptDlg::OnInitDialog() {
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    CheckDlgButton(m_hWnd, IDC_ENCRYPT, BST_CHECKED);
    SetWindowTextW(m_hWnd, WideFromUtf8Text(ProgramCaption()).c_str());
    if (!m_initialInput.empty()) {
        SetDlgItemTextW(m_hWnd, IDC_INPUT, m_initialInput.c_str());
    }
    DragAcceptFiles(m_hWnd, TRUE);
    // The edit control takes no more than 32767 typed or pasted characters
    // and drops the rest without a word, which would hash a shorter key. One
    // character more than the key's bound lets every key over it reach the
    // check that refuses it.
    SendMessageW(item(IDC_KEY), EM_SETLIMITTEXT, static_cast<WPARAM>(kMaxKeyBytes) + 1, 0);
    SetFocus(item(IDC_KEY));
    m_progress = item(IDC_PROGRESS);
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
    if (m_jobRunning) {
        return;
    }
    RunOkHandler(*this);
}

void CTaviencryptDlg::OnClickedClose() {
    // The taskbar's Close still reaches a disabled dialog.
    if (!m_jobRunning) {
        EndDialog(m_hWnd, IDCANCEL);
    }
}

void CTaviencryptDlg::OnClickedSearch() {
    std::vector<wchar_t> chosen(kPathChars, L'\0');
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = m_hWnd;
    dialog.lpstrFile = chosen.data();
    dialog.nMaxFile = kPathChars;
    dialog.Flags = OFN_EXPLORER;
    if (GetOpenFileNameW(&dialog)) {
        SetDlgItemTextW(m_hWnd, IDC_INPUT, chosen.data());
    }
}

void CTaviencryptDlg::OnDropFiles(HDROP drop) {
    if (!m_jobRunning && DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) > 0) {
        const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        DragQueryFileW(drop, 0, path.data(), length + 1);
        path.resize(length);
        SetDlgItemTextW(m_hWnd, IDC_INPUT, path.c_str());
    }
    DragFinish(drop);
}

SecretString CTaviencryptDlg::keyText() {
    HWND field = item(IDC_KEY);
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

std::string CTaviencryptDlg::inputPath() {
    return Utf8FromWideText(windowText(item(IDC_INPUT)));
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

void CTaviencryptDlg::focusField(DialogField field) {
    // Through the dialog manager, so that the default button follows.
    HWND target = item(field == DialogField::Key ? IDC_KEY : IDC_INPUT);
    SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
    if (field == DialogField::Input) {
        SendMessageW(target, EM_SETSEL, 0, -1);
    }
}

JobOutcome CTaviencryptDlg::transformFile(const std::string& /*path*/,
                                          std::unique_ptr<KeyDigest> digest, Direction direction,
                                          InputFile input) {
    const int encrypt = direction == Direction::Encrypt ? 1 : 0;
    // The job runs on a thread of its own while this one keeps the window
    // painted; disabled, the dialog takes no input meanwhile. The handler
    // still returns only when the job has ended.
    m_jobRunning = true;
    m_jobEnded = false;
    HWND focus = GetFocus();
    EnableWindow(m_hWnd, FALSE);
    SetTimer(m_hWnd, kProgressTimer, kProgressRefreshMs, nullptr);
    JobOutcome result;
    // The digest and the input stay here until the job takes them, so that a
    // thread that cannot be started leaves them for the same job on this one.
    const auto runJob = [&] {
        result = TransformFile(std::move(input), std::move(digest), encrypt, m_progressSink);
    };
    std::thread job;
    try {
        job = std::thread([&] {
            runJob();
            PostMessageW(m_hWnd, kJobEndedMessage, 0, 0);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the window does not redraw meanwhile, and the
        // same bytes come out.
    }
    if (job.joinable()) {
        bool quit = false;
        WPARAM quitCode = 0;
        MSG message;
        while (!m_jobEnded) {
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
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        job.join();
        if (quit) {
            PostQuitMessage(static_cast<int>(quitCode));
        }
    } else {
        runJob();
    }
    KillTimer(m_hWnd, kProgressTimer);
    m_progressSink.apply(m_progress);
    EnableWindow(m_hWnd, TRUE);
    if (focus != nullptr) {
        SetFocus(focus);
    }
    m_jobRunning = false;
    return result;
}

}  // namespace taviencrypt
