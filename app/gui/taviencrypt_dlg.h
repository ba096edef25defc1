// The main dialog: key, input file, direction, progress, OK and Close.
#pragma once

#include <QElapsedTimer>
#include <QIcon>

#include <atomic>
#include <string>
#include <vector>

#include "core/ok_handler.h"
#include "core/selection.h"
#include "core/transform_file.h"
#include "gui/progress_bar_sink.h"
#include "gui/template_dialog.h"

class QLabel;
class QProgressBar;

namespace taviencrypt {

class CTaviencryptDlg : public winlayer::TemplateDialog, private OkHandlerPlatform {
  public:
    explicit CTaviencryptDlg(QWidget* parent = nullptr);

    bool OnInitDialog();
    void OnClickedOk();
    void OnClickedClose();
    void OnClickedSearch();
    QIcon OnQueryDragIcon() const { return m_hIcon; }

    // The files the dialog works on, as the file system's bytes: the first
    // in the input field, the number of the others beside it. Typing in
    // the field, Search and a drop replace the whole selection.
    void SetSelection(std::vector<std::string> paths);
    const std::vector<std::string>& selection() const { return m_selection; }
    void SelectDirection(Direction direction);

    bool jobRunning() const { return m_jobRunning; }
    // The options every job of this dialog runs with; tests choose a named
    // temporary output through it.
    JobOptions& jobOptions() { return m_jobOptions; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void OnPaint();
    void OnInputEdited();
    // While a job runs every control but Close is disabled, the cursor is
    // busy, the bar shows its percentage and the about line the rate.
    void enterBusy();
    void leaveBusy();
    void refreshProgress();
    // Close, Escape or the window's close button during a job.
    void askToStop();
    void showSelectionCount();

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

    QIcon m_hIcon;
    QProgressBar* m_progress = nullptr;
    QLabel* m_about = nullptr;
    ProgressBarSink m_progressSink;
    JobOptions m_jobOptions;
    bool m_jobRunning = false;
    bool m_busy = false;
    bool m_asking = false;
    bool m_stopRequested = false;
    std::atomic<bool> m_interrupt{false};
    std::atomic<bool> m_writingInPlace{false};
    QElapsedTimer m_clock;  // since the first job of the selection began
    // The selection, and the field's text that stands for it.
    std::vector<std::string> m_selection;
    QString m_selectionShown;
};

// The program's icon in all its sizes.
QIcon LoadProgramIcon();

}  // namespace taviencrypt
