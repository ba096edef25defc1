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
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <system_error>
#include <thread>

#include "core/cipher_session.h"
#include "core/job_checks.h"
#include "core/program_info.h"
#include "core/selection.h"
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
            &CTaviencryptDlg::OnInputEdited);
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->text() == QString::fromLatin1(kAboutLine)) {
            m_about = label;
        }
    }
    m_jobOptions.interrupt = &m_interrupt;
    m_jobOptions.writingInPlace = &m_writingInPlace;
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
    if (m_jobRunning || m_busy) {
        return;
    }
    m_stopRequested = false;
    m_interrupt.store(false);
    RunOkHandler(*this);
    leaveBusy();
}

void CTaviencryptDlg::OnClickedClose() {
    reject();
}

void CTaviencryptDlg::OnClickedSearch() {
    if (const std::optional<QString> chosen = ChooseOpenFile()) {
        SetSelection({QFile::encodeName(*chosen).toStdString()});
    }
}

void CTaviencryptDlg::OnInputEdited() {
    // Typed by the user: the field alone is the selection now.
    if (!m_selection.empty()) {
        m_selection.clear();
        m_selectionShown.clear();
        showSelectionCount();
    }
}

void CTaviencryptDlg::SetSelection(std::vector<std::string> paths) {
    m_selection = std::move(paths);
    m_selectionShown = m_selection.empty()
                           ? QString()
                           : QFile::decodeName(QByteArray::fromStdString(m_selection.front()));
    SetDlgItemText(IDC_INPUT, m_selectionShown);
    showSelectionCount();
}

void CTaviencryptDlg::SelectDirection(Direction direction) {
    CheckDlgButton(direction == Direction::Decrypt ? IDC_DECRYPT : IDC_ENCRYPT, true);
}

void CTaviencryptDlg::showSelectionCount() {
    QWidget* input = GetDlgItem(IDC_INPUT);
    if (m_selection.size() < 2) {
        input->setToolTip(QString());
        input->setAccessibleDescription(QString());
        if (m_about != nullptr) {
            m_about->setText(QString::fromLatin1(kAboutLine));
        }
        return;
    }
    const auto more = static_cast<qulonglong>(m_selection.size() - 1);
    const QString andMore = QStringLiteral("and %1 more").arg(more);
    input->setToolTip(andMore);
    input->setAccessibleDescription(andMore);
    if (m_about != nullptr) {
        m_about->setText(QString::fromStdString(SelectionCountText(m_selection.size())));
    }
}

std::vector<std::string> CTaviencryptDlg::inputPaths() {
    if (!m_selection.empty() && GetDlgItemText(IDC_INPUT) == m_selectionShown) {
        return m_selection;
    }
    return {inputPath()};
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
    if (m_jobRunning || m_busy) {
        event->ignore();
        if (m_jobRunning) {
            askToStop();
        }
        return;
    }
    TemplateDialog::closeEvent(event);
}

void CTaviencryptDlg::reject() {
    if (m_jobRunning) {
        askToStop();
    } else if (!m_busy) {
        TemplateDialog::reject();
    }
}

void CTaviencryptDlg::askToStop() {
    if (m_asking || m_stopRequested) {
        return;
    }
    m_asking = true;
    const char* question = StopQuestion(m_writingInPlace.load());
    const bool stop =
        Question(QString::fromLatin1(question), QString::fromLatin1(kApplicationName));
    m_asking = false;
    if (stop) {
        // The job looks at the flag between chunks and once more just before
        // its commit; a job already committing ends with its own result.
        m_stopRequested = true;
        m_interrupt.store(true);
    }
}

bool CTaviencryptDlg::eventFilter(QObject* watched, QEvent* event) {
    // While a job runs the dialog takes no input but Close and Escape, yet
    // its event loop keeps running so that it redraws and answers the window
    // system.
    if (m_jobRunning && isUserInput(event->type()) && !isEscape(event)) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget != GetDlgItem(IDCANCEL) &&
            (widget == this || isAncestorOf(widget))) {
            return true;
        }
    }
    return TemplateDialog::eventFilter(watched, event);
}

void CTaviencryptDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (!m_busy && !localFilesOf(event->mimeData()).empty()) {
        event->acceptProposedAction();
    }
}

void CTaviencryptDlg::dropEvent(QDropEvent* event) {
    std::vector<std::string> files = localFilesOf(event->mimeData());
    if (!m_busy && !files.empty()) {
        SetSelection(std::move(files));
        event->acceptProposedAction();
    }
}

SecretString CTaviencryptDlg::keyText() {
    // The copy shares the field's own buffer; only the UTF-8 is new.
    const QString text = GetDlgItemText(IDC_KEY);
    return Utf8Secret(text);
}

std::string CTaviencryptDlg::inputPath() {
    // A name chosen as bytes (the command line, a drop) keeps its bytes for
    // as long as the field shows it: a name that is not UTF-8 would not
    // survive the way through the field's text.
    if (!m_selection.empty() && GetDlgItemText(IDC_INPUT) == m_selectionShown) {
        return m_selection.front();
    }
    return QFile::encodeName(GetDlgItemText(IDC_INPUT)).toStdString();
}

bool CTaviencryptDlg::decryptChecked() {
    return IsDlgButtonChecked(IDC_DECRYPT);
}

void CTaviencryptDlg::messageBox(const std::string& text, const std::string& detail,
                                 const char* title) {
    leaveBusy();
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

JobOutcome CTaviencryptDlg::runJob(const std::function<JobOutcome()>& job) {
    // The job runs on a thread of its own while this one keeps the window
    // alive; the handler still returns only when the job has ended.
    enterBusy();
    m_writingInPlace.store(false);
    m_jobRunning = true;
    g_jobInProgress.store(true);
    JobOutcome result;
    QEventLoop waitForJob;
    QTimer refresh;
    refresh.setInterval(kProgressRefreshMs);
    connect(&refresh, &QTimer::timeout, this, [this] { refreshProgress(); });
    // What the job takes stays with it until it runs, so that a thread that
    // cannot be started leaves it for the same job on this thread.
    const auto work = [&] { result = job(); };
    std::thread worker;
    try {
        worker = std::thread([&] {
            work();
            QMetaObject::invokeMethod(&waitForJob, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): slower, the window does not
        // redraw meanwhile, and the same bytes come out.
    }
    if (worker.joinable()) {
        refresh.start();
        waitForJob.exec();
        worker.join();
        refresh.stop();
    } else {
        work();
    }
    m_progressSink.apply(*m_progress);
    g_jobInProgress.store(false);
    m_jobRunning = false;
    return result;
}

void CTaviencryptDlg::enterBusy() {
    if (m_busy) {
        return;
    }
    m_busy = true;
    // The about line stays readable: it tells the rate meanwhile.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control != GetDlgItem(IDCANCEL) && control != m_about) {
            control->setEnabled(false);
        }
    }
    if (GetDlgItem(IDCANCEL)->isVisible()) {
        GetDlgItem(IDCANCEL)->setFocus(Qt::OtherFocusReason);
    }
    setCursor(Qt::BusyCursor);
    m_progress->setFormat(QString::fromLatin1(kPercentFormat));
    m_progress->setTextVisible(true);
    m_clock.start();
}

void CTaviencryptDlg::leaveBusy() {
    if (!m_busy) {
        return;
    }
    m_busy = false;
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        control->setEnabled(true);
    }
    unsetCursor();
    m_progressSink.apply(*m_progress);
    m_progress->setTextVisible(false);
    showSelectionCount();
    if (m_selection.size() < 2 && m_about != nullptr) {
        m_about->setText(QString::fromLatin1(kAboutLine));
    }
}

void CTaviencryptDlg::refreshProgress() {
    m_progressSink.apply(*m_progress);
    if (m_about == nullptr) {
        return;
    }
    const SharedProgress::Blocks blocks = m_progressSink.blocks();
    const std::string rate = RateText(blocks.position * kBlockBytes, blocks.upper * kBlockBytes,
                                      static_cast<double>(m_clock.elapsed()) / 1000.0);
    if (!rate.empty()) {
        m_about->setText(QString::fromStdString(rate));
    }
}

}  // namespace taviencrypt
