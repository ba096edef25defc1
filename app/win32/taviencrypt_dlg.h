// The main dialog, run modally from its template in the program's resources.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ok_handler.h"
#include "core/run_job.h"
#include "core/selection.h"
#include "core/selection_handoff.h"
#include "win32/instance_handoff.h"
#include "win32/progress_control_sink.h"

namespace taviencrypt {

class CTaviencryptDlg final : private OkHandlerPlatform {
  public:
    // initialSelection, when not empty, is the selection at start (UTF-8);
    // direction, when given, the button checked at start. host, when set,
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
    void SetSelection(std::vector<std::string> paths);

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
    // While a job runs every control but Close is disabled, the cursor is
    // busy and the about line shows the bar's percentage and the rate.
    void enterBusy();
    void leaveBusy();
    void refreshProgress();
    void refreshCursor();
    // Close, Escape or the window's close button during a job.
    void askToStop();
    void showSelectionCount();
    void setAboutText(const std::wstring& text);

    // OkHandlerPlatform
    SecretString keyText() override;
    std::string inputPath() override;
    bool decryptChecked() override;
    void messageBox(const std::string& text, const std::string& detail, const char* title) override;
    void focusField(DialogField field) override;
    JobOutcome runJob(const std::function<JobOutcome()>& job) override;
    ProgressSink& progressBar() override { return m_progressSink; }
    JobOptions optionsOfEachJob() override { return m_jobOptions; }
    std::vector<std::string> inputPaths() override;
    bool stopRequested() override { return m_stopRequested; }

    HWND m_hWnd = nullptr;
    HICON m_hIcon = nullptr;
    HWND m_progress = nullptr;
    HWND m_about = nullptr;
    std::wstring m_aboutText;  // the template's own
    ProgressControlSink m_progressSink;
    JobOptions m_jobOptions;
    std::optional<Direction> m_initialDirection;
    std::unique_ptr<HandoffHost> m_host;
    HandoffGate m_gate{HandoffGate::Clock::now()};
    bool m_jobRunning = false;
    bool m_jobEnded = false;
    bool m_busy = false;
    bool m_asking = false;
    bool m_stopRequested = false;
    bool m_settingInput = false;  // the field's text changes by the program's hand
    std::atomic<bool> m_interrupt{false};
    std::atomic<bool> m_writingInPlace{false};
    std::chrono::steady_clock::time_point m_started;  // the selection's first job
    HWND m_focusBeforeJob = nullptr;
    // The selection, and the field's text that stands for it.
    std::vector<std::string> m_selection;
    std::wstring m_selectionShown;
};

}  // namespace taviencrypt
