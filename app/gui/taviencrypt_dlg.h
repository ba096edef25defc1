// The main dialog: key, input file, direction, progress, OK and Close.
#pragma once

#include <QIcon>

#include "core/ok_handler.h"
#include "core/transform_file.h"
#include "gui/progress_bar_sink.h"
#include "gui/template_dialog.h"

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

    // OkHandlerPlatform
    SecretString keyText() override;
    std::string inputPath() override;
    bool decryptChecked() override;
    void messageBox(const std::string& text, const std::string& detail, const char* title) override;
    void focusField(DialogField field) override;
    JobOutcome transformFile(const std::string& path, std::unique_ptr<KeyDigest> digest,
                             Direction direction, InputFile input) override;

    QIcon m_hIcon;
    QProgressBar* m_progress = nullptr;
    ProgressBarSink m_progressSink;
    JobOptions m_jobOptions;
    bool m_jobRunning = false;
};

// The program's icon in all its sizes.
QIcon LoadProgramIcon();

}  // namespace taviencrypt
