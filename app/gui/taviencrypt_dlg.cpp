#include "taviencrypt_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <system_error>
#include <thread>

#include "core/job_checks.h"
#include "core/program_info.h"
#include "core/transform_file.h"
#include "gui/main_dialog_template.h"
#include "gui/process_end.h"
#include "gui/resource_ids.h"
#include "gui/secret_text.h"

namespace taviencrypt {

namespace {

// How often a running job's progress is put on the bar: ten times a second
// reads as smooth, and every redraw takes processor time from the job.
constexpr int kProgressRefreshMs = 100;

constexpr int kIconSizes[] = {16, 24, 32, 48, 128};

// The progress bar has no label of its own in the template.
constexpr const char kProgressName[] = "Progress";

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

std::optional<QString> localFileOf(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) {
        return std::nullopt;
    }
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            return url.toLocalFile();
        }
    }
    return std::nullopt;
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
    if (m_jobRunning) {
        return;
    }
    RunOkHandler(*this);
}

void CTaviencryptDlg::OnClickedClose() {
    reject();
}

void CTaviencryptDlg::OnClickedSearch() {
    if (const std::optional<QString> chosen = ChooseOpenFile()) {
        SetDlgItemText(IDC_INPUT, *chosen);
    }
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
    if (m_jobRunning) {
        event->ignore();
        return;
    }
    TemplateDialog::closeEvent(event);
}

void CTaviencryptDlg::reject() {
    if (!m_jobRunning) {
        TemplateDialog::reject();
    }
}

bool CTaviencryptDlg::eventFilter(QObject* watched, QEvent* event) {
    // While a job runs the dialog takes no input, yet its event loop keeps
    // running so that it redraws and answers the window system.
    if (m_jobRunning && isUserInput(event->type())) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && (widget == this || isAncestorOf(widget))) {
            return true;
        }
    }
    return TemplateDialog::eventFilter(watched, event);
}

void CTaviencryptDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (localFileOf(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void CTaviencryptDlg::dropEvent(QDropEvent* event) {
    if (const std::optional<QString> path = localFileOf(event->mimeData())) {
        SetDlgItemText(IDC_INPUT, *path);
        event->acceptProposedAction();
    }
}

SecretString CTaviencryptDlg::keyText() {
    // The copy shares the field's own buffer; only the UTF-8 is new.
    const QString text = GetDlgItemText(IDC_KEY);
    return Utf8Secret(text);
}

std::string CTaviencryptDlg::inputPath() {
    return QFile::encodeName(GetDlgItemText(IDC_INPUT)).toStdString();
}

bool CTaviencryptDlg::decryptChecked() {
    return IsDlgButtonChecked(IDC_DECRYPT);
}

void CTaviencryptDlg::messageBox(const std::string& text, const std::string& detail,
                                 const char* title) {
    // Paths arrive in the file system's encoding.
    MessageBox(QFile::decodeName(QByteArray::fromStdString(text)), QString::fromLatin1(title),
               QFile::decodeName(QByteArray::fromStdString(detail)));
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

JobOutcome CTaviencryptDlg::transformFile(const std::string& /*path*/,
                                          std::unique_ptr<KeyDigest> digest, Direction direction,
                                          InputFile input) {
    const int encrypt = direction == Direction::Encrypt ? 1 : 0;
    // The job runs on a thread of its own while this one keeps the window
    // alive; the handler still returns only when the job has ended.
    m_jobRunning = true;
    g_jobInProgress.store(true);
    JobOutcome result;
    QEventLoop waitForJob;
    QTimer refresh;
    refresh.setInterval(kProgressRefreshMs);
    connect(&refresh, &QTimer::timeout, this, [this] { m_progressSink.apply(*m_progress); });
    // The digest and the input stay here until the job takes them, so that a
    // thread that cannot be started leaves them for the same job on this thread.
    const auto runJob = [&] {
        result = TransformFile(std::move(input), std::move(digest), encrypt, m_progressSink,
                               m_jobOptions);
    };
    std::thread job;
    try {
        job = std::thread([&] {
            runJob();
            QMetaObject::invokeMethod(&waitForJob, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): slower, the window does not
        // redraw meanwhile, and the same bytes come out.
    }
    if (job.joinable()) {
        refresh.start();
        waitForJob.exec();
        job.join();
        refresh.stop();
    } else {
        runJob();
    }
    m_progressSink.apply(*m_progress);
    g_jobInProgress.store(false);
    m_jobRunning = false;
    return result;
}

}  // namespace taviencrypt
