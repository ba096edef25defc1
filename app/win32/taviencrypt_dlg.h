// The main dialog, run modally from its template in the program's resources.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>
#include <string>

#include "core/ok_handler.h"
#include "win32/progress_control_sink.h"

namespace taviencrypt {

class CTaviencryptDlg final : private OkHandlerPlatform {
  public:
    // initialInput, when not empty, is put into the input field at start.
    explicit CTaviencryptDlg(std::wstring initialInput = {});
    CTaviencryptDlg(const CTaviencryptDlg&) = delete;
    CTaviencryptDlg& operator=(const CTaviencryptDlg&) = delete;

    // Returns when the dialog has ended, with IDCANCEL.
    INT_PTR DoModal();

    BOOL OnInitDialog();
    void OnPaint();
    HICON OnQueryDragIcon() const { return m_hIcon; }
    void OnClickedOk();
    void OnClickedClose();
    void OnClickedSearch();
    void OnDropFiles(HDROP drop);

  private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    HWND item(int id) const { return GetDlgItem(m_hWnd, id); }

    // OkHandlerPlatform
    SecretString keyText() override;
    std::string inputPath() override;
    bool decryptChecked() override;
    void messageBox(const std::string& text, const std::string& detail, const char* title) override;
    void focusField(DialogField field) override;
    JobOutcome transformFile(const std::string& path, std::unique_ptr<KeyDigest> digest,
                             Direction direction, InputFile input) override;

    HWND m_hWnd = nullptr;
    HICON m_hIcon = nullptr;
    HWND m_progress = nullptr;
    ProgressControlSink m_progressSink;
    std::wstring m_initialInput;
    bool m_jobRunning = false;
    bool m_jobEnded = false;
};

}  // namespace taviencrypt
