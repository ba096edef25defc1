// The main dialog: key, input file, direction, progress, OK and Close.
#pragma once

#include <QIcon>

#include "core/ok_handler.h"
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
    std::string keyText() override;
    std::string inputPath() override;
    bool decryptChecked() override;
    void messageBox(const std::string& text, const char* title) override;
    JobOutcome transformFile(const std::string& path, std::unique_ptr<KeyDigest> digest,
                             int encrypt) override;

    QIcon m_hIcon;
    QProgressBar* m_progress = nullptr;
    ProgressBarSink m_progressSink;
    bool m_jobRunning = false;
};

// The program's icon in all its sizes.
QIcon LoadProgramIcon();

}  // namespace taviencrypt
