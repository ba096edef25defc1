// The main dialog, run modally from its template in the program's resources.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dialog_controller.h"
#include "core/selection_handoff.h"
#include "win32/instance_handoff.h"
#include "win32/progress_control_sink.h"

namespace taviencrypt {

class CTaviencryptDlg final : private DialogView {
  public:
    // initialSelection, when not empty, is the selection at start (UTF-8);
    // direction, when given, the button checked at start (else the one the
    // files' names suggest). host, when set,
    // lets processes started a moment later add their files.
    explicit CTaviencryptDlg(std::vector<std::string> initialSelection = {},
                             std::optional<Direction> direction = std::nullopt,
                             std::unique_ptr<HandoffHost> host = nullptr);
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

    // The files the dialog works on: the first in the input field, the
    // number of the others on the about line. Typing in the field, Search
    // and a drop replace the whole selection.
    void SetSelection(std::vector<std::string> paths) {
        m_controller.SetSelection(std::move(paths));
    }

  private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    HWND item(int id) const { return GetDlgItem(m_hWnd, id); }
    INT_PTR reply(LRESULT result);

    void OnInputEdited();
    bool OnCopyData(const COPYDATASTRUCT& data);
    // No more files from other processes.
    void closeGate();
    void scheduleGate();
    void refreshCursor();

    // DialogView
    SecretString keyText() override;
    std::string inputText() override;
    void setInputText(const std::string& path) override;
    void setInputNote(const std::string& /*note*/) override {}  // the about line tells it
    bool decryptChecked() override;
    void selectDirection(Direction direction) override;
    void setAboutLine(const std::string& text) override;
    void showBusy(bool busy) override;
    void drawProgress() override { m_progressSink.apply(m_progress); }
    void messageBox(const std::string& text, const std::string& detail, const char* title) override;
    bool askYesNo(const std::string& text, const char* title, DefaultAnswer byDefault) override;
    std::optional<SecretString> askKeyAgain(const char* prompt, const char* title) override;
    void focusField(DialogField field) override;
    ControlId focusedControl() override;
    void focusControl(ControlId control) override;
    bool runOnThread(const std::function<void()>& work, const std::function<void()>& tick) override;

    HWND m_hWnd = nullptr;
    HICON m_hIcon = nullptr;
    HWND m_progress = nullptr;
    HWND m_about = nullptr;
    std::wstring m_aboutText;  // the template's own
    ProgressControlSink m_progressSink;
    DialogController m_controller{*this, m_progressSink, DialogController::Percentage::OnAboutLine};
    std::vector<std::string> m_initialSelection;
    std::optional<Direction> m_initialDirection;
    std::unique_ptr<HandoffHost> m_host;
    HandoffGate m_gate{HandoffGate::Clock::now()};
    bool m_settingInput = false;  // the field's text changes by the program's hand
    // What the progress timer calls while a job runs.
    const std::function<void()>* m_progressTick = nullptr;
};

}  // namespace taviencrypt
