#include "taviencrypt_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <system_error>
#include <thread>

#include "core/job_checks.h"
#include "core/program_info.h"
#include "gui/main_dialog_template.h"
#include "gui/process_end.h"
#include "gui/resource_ids.h"
#include "gui/secret_text.h"

namespace taviencrypt {

namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 128};

// The progress bar has no label of its own in the template.
constexpr const char kProgressName[] = "Progress";

constexpr const char kPercentFormat[] = "%p%";

bool isEscape(const QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease &&
        event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    return key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
}

bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
    }
}

// A local file's path as the file system's bytes. The toolkit's own
// toLocalFile() decodes the URL's percent escapes as UTF-8 and so turns a
// name that is not UTF-8 into replacement characters; the escapes are the
// name's bytes, so they are decoded as bytes here.
std::string localPathOf(const QUrl& url) {
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost")) {
        return QFile::encodeName(url.toLocalFile()).toStdString();
    }
    const QByteArray escaped = url.path(QUrl::FullyEncoded).toLatin1();
    return QByteArray::fromPercentEncoding(escaped).toStdString();
}

std::vector<std::string> localFilesOf(const QMimeData* mime) {
    std::vector<std::string> files;
    if (mime == nullptr || !mime->hasUrls()) {
        return files;
    }
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            files.push_back(localPathOf(url));
        }
    }
    return files;
}

}  // namespace

QIcon LoadProgramIcon() {
    QIcon icon;
    for (int size : kIconSizes) {
        icon.addFile(QStringLiteral(":/icons/%1/taviencrypt.png").arg(size), QSize(size, size));
    }
    return icon;
}

CTaviencryptDlg::CTaviencryptDlg(QWidget* parent)
    : TemplateDialog(MainDialogTemplate(), parent), m_hIcon(LoadProgramIcon()) {
    setAcceptDrops(true);
    connect(static_cast<QPushButton*>(GetDlgItem(IDOK)), &QPushButton::clicked, this,
            &CTaviencryptDlg::OnClickedOk);
    connect(static_cast<QPushButton*>(GetDlgItem(IDCANCEL)), &QPushButton::clicked, this,
            &CTaviencryptDlg::OnClickedClose);
    connect(static_cast<QPushButton*>(GetDlgItem(IDC_SEARCH)), &QPushButton::clicked, this,
            &CTaviencryptDlg::OnClickedSearch);
    connect(static_cast<QLineEdit*>(GetDlgItem(IDC_INPUT)), &QLineEdit::textEdited, this,
            [this] { m_controller.OnInputEdited(); });
    // One of the pair toggles on every change of direction.
    connect(static_cast<QRadioButton*>(GetDlgItem(IDC_DECRYPT)), &QRadioButton::toggled, this,
            [this] { m_controller.OnDirectionChanged(); });
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->text() == QString::fromLatin1(kAboutLine)) {
            m_about = label;
        }
    }
    GetDlgItem(IDC_PROGRESS)->setAccessibleName(QString::fromLatin1(kProgressName));
    // The toolkit cuts a field at 32767 characters without a word, which
    // would silently hash a shorter key. One character more than the key's
    // bound lets every key over it reach the check that refuses it.
    static_cast<QLineEdit*>(GetDlgItem(IDC_KEY))->setMaxLength(static_cast<int>(kMaxKeyBytes) + 1);
    qApp->installEventFilter(this);
    OnInitDialog();
}

bool CTaviencryptDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);
    CheckDlgButton(IDC_ENCRYPT, true);
    setWindowTitle(QString::fromStdString(ProgramCaption()));
    GetDlgItem(IDC_KEY)->setFocus();
    m_progress = static_cast<QProgressBar*>(GetDlgItem(IDC_PROGRESS));
    return false;  // the focus is set here
}

void CTaviencryptDlg::OnClickedOk() {
    m_controller.OnOk();
}

void CTaviencryptDlg::OnClickedClose() {
    reject();
}

void CTaviencryptDlg::OnClickedSearch() {
    if (const std::optional<QString> chosen = ChooseOpenFile()) {
        m_controller.OnFileChosen(QFile::encodeName(*chosen).toStdString());
    }
}

void CTaviencryptDlg::SelectDirection(Direction direction) {
    CheckDlgButton(direction == Direction::Decrypt ? IDC_DECRYPT : IDC_ENCRYPT, true);
}

void CTaviencryptDlg::OnPaint() {
    QPainter painter(this);
    const int extent = style()->pixelMetric(QStyle::PM_LargeIconSize);
    const int x = (width() - extent + 1) / 2;
    const int y = (height() - extent + 1) / 2;
    m_hIcon.paint(&painter, x, y, extent, extent);
}

void CTaviencryptDlg::paintEvent(QPaintEvent* event) {
    if (isMinimized()) {
        OnPaint();
        return;
    }
    TemplateDialog::paintEvent(event);
}

void CTaviencryptDlg::closeEvent(QCloseEvent* event) {
    if (!m_controller.OnClose()) {
        event->ignore();
        return;
    }
    TemplateDialog::closeEvent(event);
}

void CTaviencryptDlg::reject() {
    if (m_controller.OnClose()) {
        TemplateDialog::reject();
    }
}

bool CTaviencryptDlg::eventFilter(QObject* watched, QEvent* event) {
    // While a job runs the dialog takes no input but Close and Escape, yet
    // its event loop keeps running so that it redraws and answers the window
    // system.
    if (m_controller.jobRunning() && isUserInput(event->type()) && !isEscape(event)) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget != GetDlgItem(IDCANCEL) &&
            (widget == this || isAncestorOf(widget))) {
            return true;
        }
    }
    return TemplateDialog::eventFilter(watched, event);
}

void CTaviencryptDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (m_controller.takesDrops() && !localFilesOf(event->mimeData()).empty()) {
        event->acceptProposedAction();
    }
}

void CTaviencryptDlg::dropEvent(QDropEvent* event) {
    if (m_controller.OnDropFiles(localFilesOf(event->mimeData()))) {
        event->acceptProposedAction();
    }
}

SecretString CTaviencryptDlg::keyText() {
    // The copy shares the field's own buffer; only the UTF-8 is new.
    const QString text = GetDlgItemText(IDC_KEY);
    return Utf8Secret(text);
}

std::string CTaviencryptDlg::inputText() {
    return QFile::encodeName(GetDlgItemText(IDC_INPUT)).toStdString();
}

void CTaviencryptDlg::setInputText(const std::string& path) {
    SetDlgItemText(IDC_INPUT, QFile::decodeName(QByteArray::fromStdString(path)));
}

void CTaviencryptDlg::setInputNote(const std::string& note) {
    QWidget* input = GetDlgItem(IDC_INPUT);
    input->setToolTip(QString::fromStdString(note));
    input->setAccessibleDescription(QString::fromStdString(note));
}

void CTaviencryptDlg::setAboutLine(const std::string& text) {
    if (m_about != nullptr) {
        m_about->setText(text.empty() ? QString::fromLatin1(kAboutLine)
                                      : QString::fromStdString(text));
    }
}

void CTaviencryptDlg::showBusy(bool busy) {
    SetReportedBusy(busy);
    if (!busy) {
        for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            control->setEnabled(true);
        }
        unsetCursor();
        m_progress->setTextVisible(false);
        return;
    }
    // The about line stays readable: it tells the rate meanwhile. The bar
    // stays enabled, or screen readers would call it unavailable; it takes
    // no input anyway.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control != GetDlgItem(IDCANCEL) && control != m_about && control != m_progress) {
            control->setEnabled(false);
        }
    }
    if (GetDlgItem(IDCANCEL)->isVisible()) {
        GetDlgItem(IDCANCEL)->setFocus(Qt::OtherFocusReason);
    }
    setCursor(Qt::BusyCursor);
    m_progress->setFormat(QString::fromLatin1(kPercentFormat));
    m_progress->setTextVisible(true);
}

void CTaviencryptDlg::messageBox(const std::string& text, const std::string& detail,
                                 const char* title) {
    // Paths arrive in the file system's encoding.
    MessageBox(QFile::decodeName(QByteArray::fromStdString(text)), QString::fromLatin1(title),
               QFile::decodeName(QByteArray::fromStdString(detail)));
}

std::optional<SecretString> CTaviencryptDlg::askKeyAgain(const char* prompt, const char* title) {
    std::optional<SecretString> typed;
    const int maxLength = static_cast<QLineEdit*>(GetDlgItem(IDC_KEY))->maxLength();
    HiddenTextBox(QString::fromLatin1(prompt), QString::fromLatin1(title), maxLength,
                  [&typed](const QLineEdit& field) { typed = Utf8Secret(field.text()); });
    // The keyboard comes back to the dialog, also where no window manager
    // gives it back, so that Enter after the job's box reaches OK again.
    activateWindow();
    return typed;
}

void CTaviencryptDlg::focusField(DialogField field) {
    if (field == DialogField::Key) {
        GetDlgItem(IDC_KEY)->setFocus(Qt::OtherFocusReason);
        return;
    }
    auto* input = static_cast<QLineEdit*>(GetDlgItem(IDC_INPUT));
    input->setFocus(Qt::OtherFocusReason);
    input->selectAll();
}

ControlId CTaviencryptDlg::focusedControl() {
    return GetDlgCtrlID(focusWidget());
}

void CTaviencryptDlg::focusControl(ControlId control) {
    QWidget* widget = GetDlgItem(control);
    if (widget == nullptr) {
        return;
    }
    widget->setFocus(Qt::OtherFocusReason);
    // Close took the focus for the job and, as an auto-default button, the
    // default with it; a button given the focus takes the default itself.
    if (qobject_cast<QPushButton*>(widget) == nullptr) {
        static_cast<QPushButton*>(GetDlgItem(IDOK))->setDefault(true);
    }
}

bool CTaviencryptDlg::runOnThread(const std::function<void()>& work,
                                  const std::function<void()>& tick) {
    QEventLoop waitForJob;
    QTimer refresh;
    refresh.setInterval(kProgressRefreshMs);
    connect(&refresh, &QTimer::timeout, this, [&tick] { tick(); });
    std::thread job;
    try {
        job = std::thread([&] {
            work();
            QMetaObject::invokeMethod(&waitForJob, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        return false;
    }
    // The toolkit may end the process from its event loop (a lost display)
    // while the job runs.
    g_jobInProgress.store(true);
    refresh.start();
    waitForJob.exec();
    job.join();
    refresh.stop();
    g_jobInProgress.store(false);
    return true;
}

}  // namespace taviencrypt
