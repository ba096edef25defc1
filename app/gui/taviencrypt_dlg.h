// The main dialog: key, input file, direction, progress, OK and Close.
#pragma once

#include <QFile>
#include <QIcon>
#include <QProgressBar>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/dialog_controller.h"
#include "gui/progress_bar_sink.h"
#include "gui/resource_ids.h"
#include "gui/template_dialog.h"

class QLabel;

namespace taviencrypt {

class CTaviencryptDlg : public winlayer::TemplateDialog, private DialogView {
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
    void SetSelection(std::vector<std::string> paths) {
        m_controller.SetSelection(std::move(paths));
    }
    // Started on files: see DialogController::Start.
    void Start(std::vector<std::string> paths, std::optional<Direction> direction) {
        m_controller.Start(std::move(paths), direction);
    }
    const std::vector<std::string>& selection() const { return m_controller.selection(); }
    void SelectDirection(Direction direction);

    bool jobRunning() const { return m_controller.jobRunning(); }
    // The options every job of this dialog runs with; tests choose a named
    // temporary output through it.
    JobOptions& jobOptions() { return m_controller.jobOptions(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void OnPaint();

    // DialogView
    SecretString keyText() override;
    std::string inputText() override;
    void setInputText(const std::string& path) override;
    void setInputNote(const std::string& note) override;
    bool decryptChecked() override { return IsDlgButtonChecked(IDC_DECRYPT); }
    void selectDirection(Direction direction) override { SelectDirection(direction); }
    void setAboutLine(const std::string& text) override;
    void showBusy(bool busy) override;
    void drawProgress() override { m_progressSink.apply(*m_progress); }
    void messageBox(const std::string& text, const std::string& detail, const char* title) override;
    bool askYesNo(const std::string& text, const char* title, DefaultAnswer byDefault) override {
        // Paths may appear in a question, in the file system's encoding.
        return Question(QFile::decodeName(QByteArray::fromStdString(text)),
                        QString::fromLatin1(title), byDefault == DefaultAnswer::Yes);
    }
    std::optional<SecretString> askKeyAgain(const char* prompt, const char* title) override;
    void focusField(DialogField field) override;
    ControlId focusedControl() override;
    void focusControl(ControlId control) override;
    bool runOnThread(const std::function<void()>& work, const std::function<void()>& tick) override;

    QIcon m_hIcon;
    QProgressBar* m_progress = nullptr;
    QLabel* m_about = nullptr;
    ProgressBarSink m_progressSink;
    DialogController m_controller{*this, m_progressSink, DialogController::Percentage::OnBar};
};

// The program's icon in all its sizes.
QIcon LoadProgramIcon();

}  // namespace taviencrypt
