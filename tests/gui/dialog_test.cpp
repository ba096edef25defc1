// The real dialog, offscreen, driven as a user drives it.
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>

#include "core/dialog_command_line.h"
#include "core/program_info.h"
#include "digest_vectors.h"
#include "faulty_output_system.h"
#include "gui/main_dialog_template.h"
#include "gui/process_end.h"
#include "gui/resource_ids.h"
#include "gui/secret_text.h"
#include "gui/taviencrypt_app.h"
#include "gui/taviencrypt_dlg.h"
#include "reference_cipher.h"
#include "temp_dir.h"

using namespace taviencrypt;
using Box = QPair<QString, QString>;  // title, text

// Everything a box would show.
struct ShownBox {
    QString title;
    QString text;
    QString detail;  // the visible second line
    bool plainText = true;
    bool asTheDialogAsks = true;  // no icon, one OK button, no hidden details
};

// Cases that need a process of their own run this program again, started
// afresh (a fork of the test process could inherit a lock held by another
// thread), with the case and its input in the environment.
constexpr const char kChildCaseVariable[] = "DIALOG_TEST_CHILD";
constexpr const char kChildInputVariable[] = "DIALOG_TEST_INPUT";
constexpr const char kChildWithoutThreads[] = "without-threads";
constexpr const char kChildSignalledDuringJob[] = "signalled-during-job";
// Which signal the child sends itself.
constexpr const char kChildSignalVariable[] = "TAVIENCRYPT_TEST_SIGNAL";

// Starts this program for a child case, as nobody with a limit of one
// process when limited, and returns its wait status.
int runThisProgramAs(const char* childCase, const std::string& input, bool limited) {
    const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kChildCaseVariable, childCase, 1);
        setenv(kChildInputVariable, input.c_str(), 1);
        if (limited) {
            constexpr uid_t kNobody = 65534;
            const rlimit one{1, 1};
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
                setrlimit(RLIMIT_NPROC, &one) != 0) {
                _exit(98);
            }
        }
        execl(program.constData(), program.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// The child's side: a dialog with a key and the input, OK pressed.
int runChildCase(const std::string& childCase, const std::string& input) {
    QList<QString> boxes;
    winlayer::SetMessageBoxHook([&](QMessageBox& box) { boxes.append(box.text()); });
    CTaviencryptDlg dlg;
    dlg.show();
    qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_KEY))->setText(QStringLiteral("abc"));
    qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_INPUT))->setText(QString::fromStdString(input));
    auto* ok = qobject_cast<QPushButton*>(dlg.GetDlgItem(IDOK));
    if (childCase == kChildWithoutThreads) {
        constexpr int kLimitDidNotHold = 3;
        try {
            std::thread probe([] {});
            probe.join();
            return kLimitDidNotHold;
        } catch (const std::system_error&) {
        }
        QTest::mouseClick(ok, Qt::LeftButton);
        return boxes == QList<QString>{QStringLiteral("Data encrypted.")} ? 0 : 4;
    }
    if (childCase == kChildSignalledDuringJob) {
        InstallJobCleanup();
        testsupport::FaultyOutputSystem named;
        named.noUnnamedTemporaries = true;
        dlg.jobOptions().outputSystem = &named;
        const std::filesystem::path folder = std::filesystem::path(input).parent_path();
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Once the temporary is there, the signal lands in the job.
            const auto entries = std::distance(std::filesystem::directory_iterator(folder),
                                               std::filesystem::directory_iterator());
            if (dlg.jobRunning() && entries > 1) {
                raise(std::atoi(std::getenv(kChildSignalVariable)));
            }
        });
        poll.start();
        QTest::mouseClick(ok, Qt::LeftButton);
        return 5;  // the job ended before the signal
    }
    return 6;
}

class DialogTest : public QObject {
    Q_OBJECT

  private:
    QList<Box> m_boxes;

    static QLabel* aboutLine(CTaviencryptDlg& dlg) {
        for (QLabel* label : dlg.findChildren<QLabel*>()) {
            if (label->text() == QString::fromLatin1(kAboutLine)) {
                return label;
            }
        }
        return nullptr;
    }
    QList<ShownBox> m_shown;
    std::optional<QString> m_nextFile;
    // How a question is answered: Yes when set, No when set, else as the
    // box's default (Enter).
    bool m_answerYes = false;
    bool m_answerNo = false;
    // Every question asked: its text and whether Yes is its default.
    QList<QPair<QString, bool>> m_questions;
    // What is typed into the box that asks for the key again, then Enter;
    // nothing: Escape.
    std::optional<QString> m_keyAgain;
    // Each such box's title, prompt, and whether its field hid the key.
    struct KeyBox {
        QString title;
        QString prompt;
        bool hidden;
    };
    QList<KeyBox> m_keyBoxes;
    // What the question box offered.
    bool m_questionAsTheDialogAsks = true;

    QLineEdit* edit(CTaviencryptDlg& dlg, int id) {
        return qobject_cast<QLineEdit*>(dlg.GetDlgItem(id));
    }
    void clickOk(CTaviencryptDlg& dlg) {
        QTest::mouseClick(qobject_cast<QPushButton*>(dlg.GetDlgItem(IDOK)), Qt::LeftButton);
    }

  private slots:
    void init() {
        m_boxes.clear();
        m_shown.clear();
        m_answerYes = false;
        m_answerNo = false;
        m_questions.clear();
        m_questionAsTheDialogAsks = true;
        winlayer::SetMessageBoxHook([this](QMessageBox& box) {
            m_boxes.append({box.windowTitle(), box.text()});
            ShownBox shown{box.windowTitle(), box.text(), box.informativeText()};
            for (const QLabel* label : box.findChildren<QLabel*>()) {
                if (!label->text().isEmpty() && label->textFormat() != Qt::PlainText) {
                    shown.plainText = false;
                }
            }
            shown.asTheDialogAsks =
                box.icon() == QMessageBox::NoIcon && box.buttons().size() == 1 &&
                box.standardButtons() == QMessageBox::Ok && box.detailedText().isEmpty();
            m_shown.append(shown);
            if (box.button(QMessageBox::Yes) != nullptr) {
                const bool yesByDefault = box.defaultButton() == box.button(QMessageBox::Yes);
                m_questions.append({box.text(), yesByDefault});
                m_questionAsTheDialogAsks =
                    m_questionAsTheDialogAsks && box.icon() == QMessageBox::NoIcon &&
                    box.standardButtons() == (QMessageBox::Yes | QMessageBox::No) &&
                    (yesByDefault || box.defaultButton() == box.button(QMessageBox::No)) &&
                    box.escapeButton() == box.button(QMessageBox::No);
                if (m_answerYes) {
                    box.button(QMessageBox::Yes)->click();
                } else if (m_answerNo) {
                    box.button(QMessageBox::No)->click();
                } else {
                    box.defaultButton()->click();
                }
            }
        });
        winlayer::SetFileChooserHook([this] { return m_nextFile; });
        m_keyAgain.reset();
        m_keyBoxes.clear();
        winlayer::SetInputBoxHook([this](QDialog& box, QLineEdit& field) {
            QString prompt;
            for (const QLabel* label : box.findChildren<QLabel*>()) {
                prompt += label->text();
            }
            m_keyBoxes.append({box.windowTitle(), prompt, field.echoMode() == QLineEdit::Password});
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            if (m_keyAgain) {
                QTest::keyClicks(&field, *m_keyAgain);
                QTest::keyClick(&field, Qt::Key_Return);
            } else {
                QTest::keyClick(&field, Qt::Key_Escape);
            }
        });
    }
    void cleanup() {
        winlayer::SetInputBoxHook({});
        winlayer::SetMessageBoxHook({});
        winlayer::SetFileChooserHook({});
    }

    void startsReadyForAKey() {
        CTaviencryptDlg dlg;
        dlg.show();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Taviencrypt ver. 0.64"));
        QVERIFY(dlg.IsDlgButtonChecked(IDC_ENCRYPT));
        QVERIFY(!dlg.IsDlgButtonChecked(IDC_DECRYPT));
        QCOMPARE(dlg.focusWidget(), dlg.GetDlgItem(IDC_KEY));
        QCOMPARE(edit(dlg, IDC_KEY)->echoMode(), QLineEdit::Password);
        QVERIFY(!(dlg.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(dlg.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
    }

    void placesControlsByDialogUnits() {
        CTaviencryptDlg dlg;
        const winlayer::DialogUnits& units = dlg.units();
        QCOMPARE(dlg.size(), QSize(units.toPixelsX(218), units.toPixelsY(113)));
        for (const auto& control : MainDialogTemplate().controls) {
            if (control.id == winlayer::kStaticId ||
                control.kind == winlayer::ControlKind::AutoRadioButton) {
                continue;  // text controls may grow to fit their font
            }
            QCOMPARE(dlg.GetDlgItem(control.id)->geometry(),
                     units.toPixels(control.x, control.y, control.width, control.height));
        }
        // A font twice as large gives a dialog about twice as large, with its
        // proportions kept up to the rounding of whole-pixel base units.
        QFont big = winlayer::TemplateFont(MainDialogTemplate());
        big.setPointSize(big.pointSize() * 2);
        const winlayer::DialogUnits doubled(big);
        const double ratio = double(doubled.toPixelsX(218)) / units.toPixelsX(218);
        QVERIFY2(ratio > 1.8 && ratio < 2.3, qPrintable(QString::number(ratio)));
        const double aspect = double(units.toPixelsX(218)) / units.toPixelsY(113);
        const double doubledAspect = double(doubled.toPixelsX(218)) / doubled.toPixelsY(113);
        QVERIFY(qAbs(aspect / doubledAspect - 1.0) < 0.08);
    }

    void enterRunsAJobAndTheDialogStays() {
        testsupport::TempDir dir;
        const QString input = QString::fromStdString(dir.file("notes.txt"));
        const std::vector<uint8_t> plain = testsupport::patternBytes(1000);
        testsupport::writeFile(input.toStdString(), plain);

        CTaviencryptDlg dlg;
        dlg.show();
        QTest::keyClicks(edit(dlg, IDC_KEY), QStringLiteral("abc"));
        QTest::keyClicks(edit(dlg, IDC_INPUT), input);
        QTest::keyClick(edit(dlg, IDC_INPUT), Qt::Key_Return);

        QCOMPARE(m_boxes, QList<Box>({{"Info", "Data encrypted."}}));
        QVERIFY(dlg.isVisible());
        QCOMPARE(edit(dlg, IDC_KEY)->text(), QStringLiteral("abc"));
        QCOMPARE(edit(dlg, IDC_INPUT)->text(), input);
        const auto digest = testsupport::fromHex(testsupport::kDigestVectors[0].digestHex);
        const auto tavi =
            reference::taviSequence(std::vector<uint8_t>(digest.begin(), digest.end()));
        std::array<uint8_t, 128> iv{};
        std::copy(tavi.begin(), tavi.begin() + 128, iv.begin());
        QVERIFY(testsupport::readFile(input.toStdString() + ".enc") ==
                reference::chain(plain, iv, true));

        // Decrypt, from its button; the choice stays for the next job.
        QTest::mouseClick(qobject_cast<QRadioButton*>(dlg.GetDlgItem(IDC_DECRYPT)), Qt::LeftButton);
        edit(dlg, IDC_INPUT)->setText(input + ".enc");
        QTest::mouseClick(qobject_cast<QPushButton*>(dlg.GetDlgItem(IDOK)), Qt::LeftButton);
        QTest::mouseClick(qobject_cast<QPushButton*>(dlg.GetDlgItem(IDOK)), Qt::LeftButton);
        QCOMPARE(m_boxes.size(), 3);
        QCOMPARE(m_boxes[1], Box("Info", "Date decrypted."));
        QCOMPARE(m_boxes[2], Box("Info", "Date decrypted."));
        QVERIFY(!dlg.IsDlgButtonChecked(IDC_ENCRYPT));
        QVERIFY(testsupport::readFile(input.toStdString() + ".enc.dec") == plain);
    }

    void checksShowTheirErrors() {
        testsupport::TempDir dir;
        CTaviencryptDlg dlg;
        dlg.show();
        QTest::keyClick(edit(dlg, IDC_KEY), Qt::Key_Return);
        QCOMPARE(m_boxes, QList<Box>({{"Error", "Key is empty!"}}));

        const QString missing = QString::fromStdString(dir.file("missing.txt"));
        edit(dlg, IDC_KEY)->setText(QStringLiteral("key"));
        edit(dlg, IDC_INPUT)->setText(missing);
        QTest::keyClick(edit(dlg, IDC_KEY), Qt::Key_Enter);
        QCOMPARE(m_boxes.last(), Box("Error", missing + " was not found."));
        QCOMPARE(dir.entries().size(), std::size_t{0});
    }

    void searchReplacesTheFieldOnlyWhenAFileIsChosen() {
        CTaviencryptDlg dlg;
        dlg.show();
        edit(dlg, IDC_INPUT)->setText(QStringLiteral("relative/typed.txt"));
        auto* search = qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_SEARCH));
        m_nextFile = std::nullopt;
        QTest::mouseClick(search, Qt::LeftButton);
        QCOMPARE(edit(dlg, IDC_INPUT)->text(), QStringLiteral("relative/typed.txt"));
        m_nextFile = QStringLiteral("/home/someone/chosen file.bin");
        QTest::mouseClick(search, Qt::LeftButton);
        QCOMPARE(edit(dlg, IDC_INPUT)->text(), QStringLiteral("/home/someone/chosen file.bin"));
        QVERIFY(m_boxes.isEmpty());
    }

    void droppedFileFillsTheField() {
        CTaviencryptDlg dlg;
        dlg.show();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/dropped.txt"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&dlg, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &drop);
        QCOMPARE(edit(dlg, IDC_INPUT)->text(), QStringLiteral("/tmp/dropped.txt"));
    }

    // After a job and its box the focus is back where Enter started the job,
    // with OK the default button, so the next Enter runs the job again and
    // does not end the dialog through Close, which had the focus meanwhile.
    void enterAfterAJobRunsItAgain_data() {
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("text");
        QTest::newRow("in Input File") << IDC_INPUT << 1 << false << "Data encrypted.";
        QTest::newRow("in Enc Key") << IDC_KEY << 1 << false << "Data encrypted.";
        QTest::newRow("a selection") << IDC_KEY << 3 << false << "3 of 3 files succeeded.";
        QTest::newRow("a stopped job") << IDC_INPUT << 1 << true << "Job interrupted.";
    }
    void enterAfterAJobRunsItAgain() {
        QFETCH(int, field);
        QFETCH(int, files);
        QFETCH(bool, stopped);
        QFETCH(QString, text);
        testsupport::TempDir dir;
        std::vector<std::string> paths;
        for (int i = 0; i < files; ++i) {
            paths.push_back(dir.file("file" + std::to_string(i)));
            if (stopped) {
                const int fd = open(paths.back().c_str(), O_WRONLY | O_CREAT, 0644);
                QVERIFY(ftruncate(fd, off_t{3} << 30) == 0);
                close(fd);
            } else {
                testsupport::writeText(paths.back(), "data");
            }
        }
        m_answerYes = true;
        m_keyAgain = QStringLiteral("abc");
        CTaviencryptDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QTest::keyClicks(edit(dlg, IDC_KEY), QStringLiteral("abc"));
        if (files == 1) {
            QTest::keyClicks(edit(dlg, IDC_INPUT), QString::fromStdString(paths.front()));
        } else {
            dlg.SetSelection(paths);
        }
        QTimer poke;
        poke.setInterval(50);
        connect(&poke, &QTimer::timeout, [&] {
            if (stopped && dlg.jobRunning()) {
                QTest::keyClick(&dlg, Qt::Key_Escape);
            }
        });
        poke.start();
        dlg.GetDlgItem(field)->setFocus();
        auto* ok = qobject_cast<QPushButton*>(dlg.GetDlgItem(IDOK));
        auto* close = qobject_cast<QPushButton*>(dlg.GetDlgItem(IDCANCEL));
        for (int press = 1; press <= 2; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QVERIFY2(dlg.isVisible(), qPrintable(QString::number(press)));
            QCOMPARE(QApplication::focusWidget(), dlg.GetDlgItem(field));
            QVERIFY(ok->isDefault());
            QVERIFY(!close->isDefault());
        }
        poke.stop();
        const Box result("Info", text);
        // A batch asks for the key again once: the second run is not asked.
        QCOMPARE(m_keyBoxes.size(), files > 1 ? 1 : 0);
        QCOMPARE(m_boxes.size(), stopped ? 4 : 2);
        QCOMPARE(m_boxes.last(), result);
        QCOMPARE(m_boxes[m_boxes.size() / 2 - 1], result);
    }

    void escapeAndCloseEndTheDialog() {
        {
            CTaviencryptDlg dlg;
            dlg.show();
            QTest::keyClick(edit(dlg, IDC_KEY), Qt::Key_Escape);
            QVERIFY(!dlg.isVisible());
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
        }
        CTaviencryptDlg dlg;
        dlg.show();
        QTest::mouseClick(qobject_cast<QPushButton*>(dlg.GetDlgItem(IDCANCEL)), Qt::LeftButton);
        QVERIFY(!dlg.isVisible());
        QVERIFY(m_boxes.isEmpty());
    }

    // While a long job runs the window keeps handling events, the bar moves
    // and shows its percentage, the about line tells the rate, and every
    // control but Close is disabled. Typing and clicks do nothing; Escape,
    // Close and the close request ask whether to stop, and No lets the job
    // finish.
    void runningJobTakesNoInputButStaysAlive() {
        testsupport::TempDir dir;
        const std::string input = dir.file("large");
        {
            const int fd = open(input.c_str(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(ftruncate(fd, off_t{768} << 20) == 0);
            close(fd);
        }
        CTaviencryptDlg dlg;
        dlg.show();
        edit(dlg, IDC_KEY)->setText(QStringLiteral("key"));
        edit(dlg, IDC_INPUT)->setText(QString::fromStdString(input));
        auto* bar = qobject_cast<QProgressBar*>(dlg.GetDlgItem(IDC_PROGRESS));
        QLabel* about = aboutLine(dlg);
        QVERIFY(about != nullptr);
        const QString aboutText = about->text();

        int ticksDuringJob = 0;
        int largestValue = 0;
        bool busyAsItShouldBe = true;
        QString rateShown;
        QTimer poke;
        poke.setInterval(10);
        connect(&poke, &QTimer::timeout, [&] {
            if (!dlg.jobRunning()) {
                return;
            }
            ++ticksDuringJob;
            largestValue = qMax(largestValue, bar->value());
            for (const int id : {IDOK, IDC_KEY, IDC_INPUT, IDC_SEARCH, IDC_ENCRYPT, IDC_DECRYPT}) {
                busyAsItShouldBe = busyAsItShouldBe && !dlg.GetDlgItem(id)->isEnabled();
            }
            // The bar stays enabled, and screen readers are told the dialog is busy.
            busyAsItShouldBe = busyAsItShouldBe && dlg.GetDlgItem(IDCANCEL)->isEnabled() &&
                               bar->isEnabled() && bar->isTextVisible() &&
                               dlg.cursor().shape() == Qt::BusyCursor &&
                               QAccessible::queryAccessibleInterface(&dlg)->state().busy;
            if (bar->value() > 0 && bar->text() != QStringLiteral("0%")) {
                busyAsItShouldBe = busyAsItShouldBe && bar->text().endsWith(QLatin1Char('%'));
            }
            if (about->text() != aboutText) {
                rateShown = about->text();
            }
            QTest::keyClick(edit(dlg, IDC_KEY), Qt::Key_Escape);
            QTest::keyClick(edit(dlg, IDC_KEY), Qt::Key_X);
            QTest::mouseClick(qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_SEARCH)),
                              Qt::LeftButton);
            QTest::mouseClick(qobject_cast<QPushButton*>(dlg.GetDlgItem(IDCANCEL)), Qt::LeftButton);
            dlg.close();
        });
        poke.start();
        m_nextFile = QStringLiteral("/should/not/appear");
        QTest::mouseClick(qobject_cast<QPushButton*>(dlg.GetDlgItem(IDOK)), Qt::LeftButton);
        poke.stop();

        QVERIFY2(ticksDuringJob > 0, "the event loop ran during the job");
        QVERIFY(largestValue > 0);
        QVERIFY(busyAsItShouldBe);
        QVERIFY2(rateShown.contains(QStringLiteral("/s")), qPrintable(rateShown));
        QVERIFY(dlg.isVisible());
        QCOMPARE(edit(dlg, IDC_KEY)->text(), QStringLiteral("key"));
        QCOMPARE(edit(dlg, IDC_INPUT)->text(), QString::fromStdString(input));
        // Escape, Close and the close request each asked, every tick.
        QVERIFY(m_boxes.size() >= 4);
        QCOMPARE(m_boxes.last(), Box("Info", "Data encrypted."));
        for (qsizetype i = 0; i + 1 < m_boxes.size(); ++i) {
            QCOMPARE(m_boxes[i], Box("Taviencrypt", "Stop the job? The output is not written."));
        }
        QVERIFY(m_questionAsTheDialogAsks);
        for (const auto& question : m_questions) {
            QVERIFY2(!question.second, "the stop question defaults to No");
        }
        QCOMPARE(bar->value(), 0);
        QVERIFY(!bar->isTextVisible());
        QCOMPARE(about->text(), aboutText);
        QVERIFY(dlg.GetDlgItem(IDOK)->isEnabled() && dlg.GetDlgItem(IDC_INPUT)->isEnabled());
        QCOMPARE(dlg.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!QAccessible::queryAccessibleInterface(&dlg)->state().busy);
        QCOMPARE(QAccessible::queryAccessibleInterface(&dlg)->role(), QAccessible::Dialog);
    }

    // Yes to the question stops the job before it commits: an earlier output
    // stays as it was, no temporary is left, and the dialog stays open. The
    // files of a selection not yet started do not run.
    void stoppingAJobKeepsTheEarlierOutput() {
        for (const bool several : {false, true}) {
            testsupport::TempDir dir;
            const std::string input = dir.file("large");
            {
                const int fd = open(input.c_str(), O_WRONLY | O_CREAT, 0644);
                QVERIFY(ftruncate(fd, off_t{3} << 30) == 0);
                close(fd);
            }
            const std::string later = dir.file("later");
            testsupport::writeText(later, "later");
            testsupport::writeText(input + ".enc", "earlier output");
            m_boxes.clear();
            m_shown.clear();
            m_answerYes = true;
            m_keyAgain = QStringLiteral("key");
            CTaviencryptDlg dlg;
            dlg.show();
            edit(dlg, IDC_KEY)->setText(QStringLiteral("key"));
            if (several) {
                dlg.SetSelection({input, later});
            } else {
                edit(dlg, IDC_INPUT)->setText(QString::fromStdString(input));
            }
            QTimer poke;
            poke.setInterval(50);
            connect(&poke, &QTimer::timeout, [&] {
                if (dlg.jobRunning()) {
                    QTest::keyClick(&dlg, Qt::Key_Escape);
                }
            });
            poke.start();
            clickOk(dlg);
            poke.stop();
            QVERIFY(dlg.isVisible());
            QCOMPARE(m_boxes.size(), 2);
            QCOMPARE(m_boxes[0], Box("Taviencrypt", "Stop the job? The output is not written."));
            QCOMPARE(m_boxes[1], Box("Info", "Job interrupted."));
            // Side by side, the small file may have been done before the stop:
            // it then keeps its output, else it leaves none.
            const bool laterDone = several && dir.entries().count("later.enc") == 1;
            if (laterDone) {
                QCOMPARE(m_shown[1].detail,
                         QStringLiteral("1 of 2 files succeeded.\nOutputs: each beside its "
                                        "input, as NAME.enc\n") +
                             QString::fromStdString(input) + ": Job interrupted.");
                QCOMPARE(testsupport::readFile(later + ".enc").size(), std::size_t{5});
            } else if (several) {
                const QString laterLine = m_shown[1].detail.section('\n', 2);
                QCOMPARE(m_shown[1].detail.section('\n', 0, 1),
                         QStringLiteral("0 of 2 files succeeded.\n") +
                             QString::fromStdString(input) + ": Job interrupted.");
                QVERIFY2(laterLine == QString::fromStdString(later) + ": Not run." ||
                             laterLine == QString::fromStdString(later) + ": Job interrupted.",
                         qPrintable(laterLine));
            }
            std::set<std::string> left{"large", "large.enc", "later"};
            if (laterDone) {
                left.insert("later.enc");
            }
            QCOMPARE(dir.entries(), left);
            const std::vector<uint8_t> kept = testsupport::readFile(input + ".enc");
            QCOMPARE(std::string(kept.begin(), kept.end()), std::string("earlier output"));
            QVERIFY(dlg.GetDlgItem(IDOK)->isEnabled());
        }
    }

    // An output that appears while the job runs was made by somebody else
    // meanwhile: the job leaves it as it is, says so, and leaves nothing of
    // its own behind.
    void anOutputThatAppearsDuringTheJobIsKept() {
        testsupport::TempDir dir;
        const std::string input = dir.file("large");
        {
            const int fd = open(input.c_str(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(ftruncate(fd, off_t{256} << 20) == 0);
            close(fd);
        }
        m_keyAgain = QStringLiteral("key");
        CTaviencryptDlg dlg;
        dlg.show();
        edit(dlg, IDC_KEY)->setText(QStringLiteral("key"));
        edit(dlg, IDC_INPUT)->setText(QString::fromStdString(input));
        auto* bar = qobject_cast<QProgressBar*>(dlg.GetDlgItem(IDC_PROGRESS));
        bool made = false;
        QTimer poke;
        poke.setInterval(5);
        connect(&poke, &QTimer::timeout, [&] {
            // Once the bar moves, the job has its output open: what
            // appears now was not there at its start.
            if (!made && dlg.jobRunning() && bar->value() > bar->minimum()) {
                testsupport::writeText(input + ".enc", "made meanwhile");
                made = true;
            }
        });
        poke.start();
        clickOk(dlg);
        poke.stop();
        if (!made) {
            QSKIP("the job ended before the output could be made");
        }
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown[0].title, QStringLiteral("Info"));
        QCOMPARE(m_shown[0].text + " " + m_shown[0].detail,
                 QStringLiteral("Unable to open Output file! Encountered a sharing violation "
                                "while accessing the output."));
        QCOMPARE(dir.entries(), (std::set<std::string>{"large", "large.enc"}));
        const std::vector<uint8_t> kept = testsupport::readFile(input + ".enc");
        QCOMPARE(std::string(kept.begin(), kept.end()), std::string("made meanwhile"));
    }

    // The caption does not follow the locale's decimal point. The locale is
    // built for the test, since a bare system has none with a decimal comma.
    void captionIgnoresADecimalComma() {
        testsupport::TempDir locales;
        const std::string command =
            "localedef -i de_DE -f UTF-8 " + locales.file("de_DE.UTF-8") + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            QSKIP("localedef cannot build de_DE here (package locales)");
        }
        qputenv("LOCPATH", QByteArray::fromStdString(locales.path().string()));
        const std::string before = std::setlocale(LC_NUMERIC, nullptr);
        QVERIFY(std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr);
        char formatted[16];
        std::snprintf(formatted, sizeof formatted, "%.2f", 0.64);
        const QString underTheLocale = QString::fromLatin1(formatted);
        const std::string caption = ProgramCaption();
        CTaviencryptDlg dlg;
        const QString title = dlg.windowTitle();
        std::setlocale(LC_NUMERIC, before.c_str());
        qunsetenv("LOCPATH");
        QCOMPARE(underTheLocale, QStringLiteral("0,64"));  // the locale took effect
        QCOMPARE(caption, std::string("Taviencrypt ver. 0.64"));
        QCOMPARE(title, QStringLiteral("Taviencrypt ver. 0.64"));
    }

    void focusGoesToTheFieldToFix_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("focus");
        const QString missing = QStringLiteral("/nonexistent-folder/missing.txt");
        QTest::newRow("key empty") << QString() << missing << "Key is empty!" << IDC_KEY;
        QTest::newRow("input empty") << "key" << QString() << "Input is empty!" << IDC_INPUT;
        QTest::newRow("probe fails")
            << "key" << missing << missing + " contains an incorrect path." << IDC_INPUT;
        QTest::newRow("unsupported key") << QStringLiteral("\u03A9") << missing
                                         << "Key contains unsupported characters!" << IDC_KEY;
        // The field holds every key up to one character over the bound, whole;
        // the toolkit's own limit would cut it silently at 32767.
        QTest::newRow("key beyond the bound in characters")
            << QString(65537, QLatin1Char('k')) << missing << "Key is longer than 65536 bytes!"
            << IDC_KEY;
        // The bound counts the bytes that are hashed: 30000 euro signs are
        // 30000 bytes in Windows-1252, though 90000 in UTF-8.
        QTest::newRow("key within the bound in hashed bytes, beyond it in UTF-8")
            << QString(30000, QChar(0x20AC)) << missing << missing + " contains an incorrect path."
            << IDC_INPUT;
        QTest::newRow("long key within the bound is not cut")
            << QString(40000, QLatin1Char('k')) << missing
            << missing + " contains an incorrect path." << IDC_INPUT;
    }
    void focusGoesToTheFieldToFix() {
        QFETCH(QString, key);
        QFETCH(QString, input);
        QFETCH(QString, text);
        QFETCH(int, focus);
        CTaviencryptDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        edit(dlg, IDC_KEY)->setText(key);
        edit(dlg, IDC_INPUT)->setText(input);
        QCOMPARE(edit(dlg, IDC_KEY)->text().size(), key.size());
        // The focus starts away from the field to fix.
        dlg.GetDlgItem(focus == IDC_KEY ? IDC_INPUT : IDC_KEY)->setFocus();
        clickOk(dlg);
        QCOMPARE(m_boxes, QList<Box>({{"Error", text}}));
        QCOMPARE(dlg.focusWidget(), dlg.GetDlgItem(focus));
        if (focus == IDC_INPUT) {
            QCOMPARE(edit(dlg, IDC_INPUT)->selectedText(), input);
        }
    }

    void controlsCarryTheirNamesForScreenReaders() {
        CTaviencryptDlg dlg;
        dlg.show();
        const struct {
            int id;
            const char* name;
            QAccessible::Role role;
        } controls[] = {
            {IDC_KEY, "Enc Key:", QAccessible::EditableText},
            {IDC_INPUT, "Input File:", QAccessible::EditableText},
            {IDC_PROGRESS, "Progress", QAccessible::ProgressBar},
            {IDOK, "OK", QAccessible::Button},
            {IDCANCEL, "Close", QAccessible::Button},
            {IDC_SEARCH, "Search", QAccessible::Button},
            {IDC_ENCRYPT, "Encrypt", QAccessible::RadioButton},
            {IDC_DECRYPT, "Decrypt", QAccessible::RadioButton},
        };
        for (const auto& control : controls) {
            QAccessibleInterface* iface =
                QAccessible::queryAccessibleInterface(dlg.GetDlgItem(control.id));
            QVERIFY2(iface != nullptr, control.name);
            QCOMPARE(iface->text(QAccessible::Name), QString::fromLatin1(control.name));
            QCOMPARE(iface->role(), control.role);
        }

        const QString key = QStringLiteral("secret words");
        QTest::keyClicks(edit(dlg, IDC_KEY), key);
        QAccessibleInterface* keyField = QAccessible::queryAccessibleInterface(edit(dlg, IDC_KEY));
        QVERIFY(keyField->state().passwordEdit);
        QVERIFY(!keyField->text(QAccessible::Value).contains(QStringLiteral("secret")));
        QVERIFY(keyField->textInterface() != nullptr);
        QVERIFY(!keyField->textInterface()
                     ->text(0, keyField->textInterface()->characterCount())
                     .contains(QStringLiteral("secret")));

        // The bar reports the value the job put on it.
        ProgressBarSink sink;
        sink.setRange(10);
        sink.setStep(1);
        for (int i = 0; i < 3; ++i) {
            sink.stepIt();
        }
        auto* bar = qobject_cast<QProgressBar*>(dlg.GetDlgItem(IDC_PROGRESS));
        sink.apply(*bar);
        QAccessibleInterface* progress = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(progress->valueInterface() != nullptr);
        QCOMPARE(progress->valueInterface()->currentValue().toInt(), 3);
        QCOMPARE(progress->valueInterface()->maximumValue().toInt(), 10);
    }

    // A name that looks like markup is shown as it stands, in the main text
    // and in the line under it.
    void boxesShowTextsAsTheyStand() {
        testsupport::TempDir dir;
        const QString markup = QString::fromStdString(dir.file("<b>draft<b>.txt"));
        CTaviencryptDlg dlg;
        dlg.show();
        edit(dlg, IDC_KEY)->setText(QStringLiteral("key"));
        edit(dlg, IDC_INPUT)->setText(markup);
        clickOk(dlg);
        testsupport::writeText(markup.toStdString(), "data");
        clickOk(dlg);
        QCOMPARE(m_shown.size(), 2);
        QCOMPARE(m_shown[0].text, markup + " was not found.");
        QCOMPARE(m_shown[1].text, QStringLiteral("Data encrypted."));
        QCOMPARE(m_shown[1].detail, markup + ".enc");
        for (const ShownBox& box : m_shown) {
            QVERIFY(box.plainText);
            QVERIFY(box.asTheDialogAsks);
        }
    }

    void resultBoxTellsWhereTheOutputWentOrWhy() {
        testsupport::TempDir dir;
        const std::string input = dir.file("in.txt");
        testsupport::writeText(input, "data");
        CTaviencryptDlg dlg;
        dlg.show();
        edit(dlg, IDC_KEY)->setText(QStringLiteral("key"));
        edit(dlg, IDC_INPUT)->setText(QString::fromStdString(input));
        clickOk(dlg);
        // An output name taken by a folder cannot be replaced.
        QVERIFY(mkdir((input + ".dec").c_str(), 0755) == 0);
        QTest::mouseClick(qobject_cast<QRadioButton*>(dlg.GetDlgItem(IDC_DECRYPT)), Qt::LeftButton);
        clickOk(dlg);
        QCOMPARE(m_shown.size(), 2);
        QCOMPARE(m_shown[0].title, QStringLiteral("Info"));
        QCOMPARE(m_shown[0].text, QStringLiteral("Data encrypted."));
        QCOMPARE(m_shown[0].detail, QString::fromStdString(input + ".enc"));
        QCOMPARE(m_shown[1].title, QStringLiteral("Info"));
        QVERIFY2(m_shown[1].text.startsWith(QStringLiteral("Unable to")),
                 qPrintable(m_shown[1].text));
        QVERIFY2(!m_shown[1].detail.isEmpty(), "a failure names its cause");
        QVERIFY(m_shown[1].asTheDialogAsks);
    }

    void emptyJobLeavesAStillEmptyBar() {
        testsupport::TempDir dir;
        const std::string input = dir.file("empty");
        testsupport::writeText(input, "");
        CTaviencryptDlg dlg;
        dlg.show();
        edit(dlg, IDC_KEY)->setText(QStringLiteral("key"));
        edit(dlg, IDC_INPUT)->setText(QString::fromStdString(input));
        clickOk(dlg);
        QCOMPARE(m_boxes, QList<Box>({{"Info", "Data encrypted."}}));
        auto* bar = qobject_cast<QProgressBar*>(dlg.GetDlgItem(IDC_PROGRESS));
        // Equal ends make the toolkit's animated busy bar.
        QVERIFY(bar->maximum() > bar->minimum());
        QCOMPARE(bar->value(), bar->minimum());
    }

    void bothRadioButtonsAreTabStops() {
        CTaviencryptDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QSet<QWidget*> reached;
        for (int i = 0; i < 20; ++i) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QVERIFY(reached.contains(dlg.GetDlgItem(IDC_ENCRYPT)));
        QVERIFY(reached.contains(dlg.GetDlgItem(IDC_DECRYPT)));
        // Tab moves the focus only; the selection stays with Encrypt.
        QVERIFY(dlg.IsDlgButtonChecked(IDC_ENCRYPT));
        QVERIFY(!dlg.IsDlgButtonChecked(IDC_DECRYPT));
    }

    // taviencrypt [--decrypt] FILE...: the dialog opens with the first FILE
    // in its input field, the others counted beside it, and the direction
    // selected.
    void filesFromTheCommandLineFillTheDialog_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("decrypt");
        QTest::addColumn<QString>("more");
        QTest::newRow("one file") << QStringList{"/some folder/a file.bin"} << false << QString();
        QTest::newRow("decrypt") << QStringList{"--decrypt", "/some folder/a file.bin"} << true
                                 << QString();
        QTest::newRow("three files, encrypt")
            << QStringList{"--encrypt", "/some folder/a file.bin", "b", "c"} << false
            << "and 2 more";
    }
    void filesFromTheCommandLineFillTheDialog() {
        QFETCH(QStringList, args);
        QFETCH(bool, decrypt);
        QFETCH(QString, more);
        std::vector<std::string> argv;
        for (const QString& arg : args) {
            argv.push_back(arg.toStdString());
        }
        const DialogCommandLine command = ParseDialogCommandLine(argv);
        QCOMPARE(int(command.action), int(DialogCommandLine::Action::RunDialog));
        theApp.m_inputFiles = command.inputFiles;
        theApp.m_direction = command.direction;
        QString shown;
        QString description;
        QWidget* focus = nullptr;
        QWidget* key = nullptr;
        bool decryptChecked = !decrypt;
        bool encryptChecked = decrypt;
        QTimer::singleShot(0, [&] {
            auto* dlg = dynamic_cast<CTaviencryptDlg*>(QApplication::activeModalWidget());
            if (dlg != nullptr) {
                shown = dlg->GetDlgItemText(IDC_INPUT);
                description = dlg->GetDlgItem(IDC_INPUT)->accessibleDescription();
                focus = dlg->focusWidget();
                key = dlg->GetDlgItem(IDC_KEY);
                decryptChecked = dlg->IsDlgButtonChecked(IDC_DECRYPT);
                encryptChecked = dlg->IsDlgButtonChecked(IDC_ENCRYPT);
                dlg->OnClickedClose();
            }
        });
        QVERIFY(!theApp.InitInstance());
        theApp.m_inputFiles.clear();
        theApp.m_direction.reset();
        QCOMPARE(shown, QStringLiteral("/some folder/a file.bin"));
        QCOMPARE(description, more);
        QCOMPARE(focus, key);
        QCOMPARE(decryptChecked, decrypt);
        QCOMPARE(encryptChecked, !decrypt);
    }

    // Started from the command line, keys only. Decrypting names of which
    // some do not end in .enc asks first, Yes the default: Enter decrypts
    // only the .enc file and lists the others; No writes nothing. None of
    // them .enc: No is the default. Only .enc files and no direction: the
    // dialog starts in Decrypt.
    void decryptAsksAboutNamesWithoutEnc_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("answerNo");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("yesByDefault");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("notRun");
        QTest::addColumn<QStringList>("outputs");
        const QString some = QStringLiteral(
            "2 of the selected files do not end in .enc. Decrypt only the 1 that do?");
        QTest::newRow("some, Enter")
            << QStringList{"--decrypt", "plain1", "plain2", "data.enc"} << false << some << true
            << "1 of 3 files succeeded." << QStringList{"plain1", "plain2"}
            << QStringList{"data.enc.dec"};
        QTest::newRow("some, No") << QStringList{"--decrypt", "plain1", "plain2", "data.enc"}
                                  << true << some << true << QString() << QStringList()
                                  << QStringList();
        QTest::newRow("none, Enter")
            << QStringList{"--decrypt", "plain1", "plain2"} << false
            << "None of the selected files ends in .enc. Decrypt them anyway?" << false << QString()
            << QStringList() << QStringList();
        QTest::newRow("only .enc, no direction")
            << QStringList{"data.enc", "more.enc"} << false << QString() << false
            << "2 of 2 files succeeded." << QStringList()
            << QStringList{"data.enc.dec", "more.enc.dec"};
    }
    void decryptAsksAboutNamesWithoutEnc() {
        QFETCH(QStringList, args);
        QFETCH(bool, answerNo);
        QFETCH(QString, question);
        QFETCH(bool, yesByDefault);
        QFETCH(QString, text);
        QFETCH(QStringList, notRun);
        QFETCH(QStringList, outputs);
        testsupport::TempDir dir;
        std::vector<std::string> argv;
        std::set<std::string> entries;
        for (const QString& arg : args) {
            if (arg.startsWith(QLatin1String("--"))) {
                argv.push_back(arg.toStdString());
                continue;
            }
            argv.push_back(dir.file(arg.toStdString()));
            testsupport::writeText(argv.back(), "data");
            entries.insert(arg.toStdString());
        }
        const DialogCommandLine command = ParseDialogCommandLine(argv);
        theApp.m_inputFiles = command.inputFiles;
        theApp.m_direction = command.direction;
        m_answerNo = answerNo;
        bool decryptChecked = false;
        bool stayed = false;
        QTimer::singleShot(0, [&] {
            auto* dlg = dynamic_cast<CTaviencryptDlg*>(QApplication::activeModalWidget());
            if (dlg == nullptr) {
                return;
            }
            decryptChecked = dlg->IsDlgButtonChecked(IDC_DECRYPT);
            QTest::keyClicks(dlg->focusWidget(), QStringLiteral("abc"));
            QTest::keyClick(dlg->focusWidget(), Qt::Key_Return);
            stayed = dlg->isVisible();
            dlg->OnClickedClose();
        });
        QVERIFY(!theApp.InitInstance());
        theApp.m_inputFiles.clear();
        theApp.m_direction.reset();

        QVERIFY(decryptChecked);
        QVERIFY(stayed);
        if (question.isEmpty()) {
            QVERIFY(m_questions.isEmpty());
        } else {
            QCOMPARE(m_questions.size(), 1);
            QCOMPARE(m_questions[0].first, question);
            QCOMPARE(m_questions[0].second, yesByDefault);
        }
        QVERIFY(m_questionAsTheDialogAsks);
        const qsizetype boxes = m_shown.size() - m_questions.size();
        if (text.isEmpty()) {
            QCOMPARE(boxes, 0);
        } else {
            QCOMPARE(boxes, 1);
            QCOMPARE(m_shown.last().text, text);
            QStringList lines;
            if (!outputs.isEmpty()) {
                lines << QStringLiteral("Outputs: each beside its input, as NAME.dec");
            }
            for (const QString& name : notRun) {
                lines << QString::fromStdString(dir.file(name.toStdString())) +
                             ": Not run. (not an encrypted file's name)";
            }
            QCOMPARE(m_shown.last().detail, lines.join(QLatin1Char('\n')));
        }
        for (const QString& name : outputs) {
            entries.insert(name.toStdString());
        }
        QCOMPARE(dir.entries(), entries);
    }

    // Two files to encrypt: the key is asked for again, hidden, before the
    // first job. Typed otherwise, "Keys do not match!", nothing written and
    // the focus back in the key; typed alike, both run. Escape runs nothing.
    void severalFilesConfirmTheKey_data() {
        QTest::addColumn<std::optional<QString>>("again");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("written");
        QTest::newRow("a mismatch")
            << std::optional<QString>("abd") << "Keys do not match!" << false;
        QTest::newRow("a match") << std::optional<QString>("abc") << "2 of 2 files succeeded."
                                 << true;
        QTest::newRow("cancelled") << std::optional<QString>() << QString() << false;
    }
    void severalFilesConfirmTheKey() {
        QFETCH(std::optional<QString>, again);
        QFETCH(QString, text);
        QFETCH(bool, written);
        testsupport::TempDir dir;
        const std::vector<std::string> paths = {dir.file("one"), dir.file("two")};
        for (const std::string& path : paths) {
            testsupport::writeText(path, "data");
        }
        m_keyAgain = again;
        CTaviencryptDlg dlg;
        dlg.show();
        dlg.SetSelection(paths);
        QTest::keyClicks(edit(dlg, IDC_KEY), QStringLiteral("abc"));
        QTest::keyClick(edit(dlg, IDC_KEY), Qt::Key_Return);

        QCOMPARE(m_keyBoxes.size(), 1);
        QCOMPARE(m_keyBoxes[0].title, QStringLiteral("Taviencrypt"));
        QCOMPARE(m_keyBoxes[0].prompt, QStringLiteral("Type the key again:"));
        QVERIFY(m_keyBoxes[0].hidden);
        if (text.isEmpty()) {
            QVERIFY(m_shown.isEmpty());
        } else {
            QCOMPARE(m_shown.size(), 1);
            QCOMPARE(m_shown[0].text, text);
            QCOMPARE(m_shown[0].title, QString::fromLatin1(written ? "Info" : "Error"));
        }
        if (!written) {
            QCOMPARE(dlg.focusWidget(), dlg.GetDlgItem(IDC_KEY));
        }
        QCOMPARE(dir.entries().size(), written ? 4U : 2U);
    }

    // Three files with one key: each output is the format's bytes, a file
    // whose output is another selected file is left alone, and one box
    // tells it all. A name that is not UTF-8 keeps its bytes.
    void severalFilesRunInOrderUnderOneKey() {
        testsupport::TempDir dir;
        const std::string first = dir.file("first.txt");
        const std::string odd = dir.file("caf\xE9.txt");  // Latin-1, not UTF-8
        const std::string clash = dir.file("first.txt.enc");
        const std::vector<uint8_t> plainFirst = testsupport::patternBytes(1000);
        const std::vector<uint8_t> plainOdd = testsupport::patternBytes(70000);
        const std::vector<uint8_t> plainClash = testsupport::patternBytes(300);
        testsupport::writeFile(first, plainFirst);
        testsupport::writeFile(odd, plainOdd);
        testsupport::writeFile(clash, plainClash);

        CTaviencryptDlg dlg;
        dlg.show();
        dlg.SetSelection({first, odd, clash});
        QCOMPARE(edit(dlg, IDC_INPUT)->text(), QString::fromStdString(first));
        QCOMPARE(dlg.GetDlgItem(IDC_INPUT)->toolTip(), QStringLiteral("and 2 more"));
        edit(dlg, IDC_KEY)->setText(QStringLiteral("abc"));
        m_keyAgain = QStringLiteral("abc");
        clickOk(dlg);

        QCOMPARE(m_keyBoxes.size(), 1);
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown[0].title, QStringLiteral("Info"));
        QCOMPARE(m_shown[0].text, QStringLiteral("2 of 3 files succeeded."));
        QCOMPARE(m_shown[0].detail,
                 QStringLiteral("Outputs: each beside its input, as NAME.enc\n") +
                     QString::fromStdString(first) + ": Not run. (its output is also selected)");
        const auto digest = testsupport::fromHex(testsupport::kDigestVectors[0].digestHex);
        const auto tavi =
            reference::taviSequence(std::vector<uint8_t>(digest.begin(), digest.end()));
        std::array<uint8_t, 128> iv{};
        std::copy(tavi.begin(), tavi.begin() + 128, iv.begin());
        QVERIFY(testsupport::readFile(odd + ".enc") == reference::chain(plainOdd, iv, true));
        QVERIFY(testsupport::readFile(clash + ".enc") == reference::chain(plainClash, iv, true));
        QVERIFY(testsupport::readFile(clash) == plainClash);
        QCOMPARE(dir.entries(),
                 (std::set<std::string>{"first.txt", "caf\xE9.txt", "caf\xE9.txt.enc",
                                        "first.txt.enc", "first.txt.enc.enc"}));
        auto* bar = qobject_cast<QProgressBar*>(dlg.GetDlgItem(IDC_PROGRESS));
        QCOMPARE(bar->value(), 0);

        // Typing in the field replaces the whole selection.
        QTest::keyClick(edit(dlg, IDC_INPUT), Qt::Key_End);
        QTest::keyClick(edit(dlg, IDC_INPUT), Qt::Key_Backspace);
        QVERIFY(dlg.selection().empty());
        QVERIFY(dlg.GetDlgItem(IDC_INPUT)->toolTip().isEmpty());
    }

    // A drop of several files, one of them not UTF-8, makes them the
    // selection with their bytes as they are.
    void droppedFilesKeepTheirBytes() {
        CTaviencryptDlg dlg;
        dlg.show();
        QMimeData mime;
        mime.setUrls({QUrl::fromEncoded("file:///tmp/caf%E9.txt"),
                      QUrl::fromLocalFile(QStringLiteral("/tmp/second file.txt"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&dlg, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &drop);
        QCOMPARE(dlg.selection().size(), std::size_t{2});
        QCOMPARE(QByteArray::fromStdString(dlg.selection()[0]), QByteArray("/tmp/caf\xE9.txt"));
        QCOMPARE(dlg.selection(),
                 (std::vector<std::string>{"/tmp/caf\xE9.txt", "/tmp/second file.txt"}));
        QCOMPARE(dlg.GetDlgItem(IDC_INPUT)->toolTip(), QStringLiteral("and 1 more"));
    }

    // A dropped folder is walked: the foot line tells what it holds for the
    // direction shown, OK asks for the key again and, about an output that
    // only the walk reaches, whether to replace it (No by default); the box
    // counts the files.
    void droppedFolderIsWalked() {
        testsupport::TempDir dir;
        const std::filesystem::path folder = dir.path() / "d";
        std::filesystem::create_directories(folder / "sub");
        testsupport::writeText((folder / "a").string(), "data");
        testsupport::writeText((folder / "sub" / "b").string(), "more data");
        testsupport::writeText((folder / "sub" / "b.enc").string(), "old");
        CTaviencryptDlg dlg;
        dlg.show();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&dlg, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &drop);
        const auto footLine = [&dlg] {
            for (const QLabel* label : dlg.findChildren<QLabel*>()) {
                if (label->text().contains(QStringLiteral("folders"))) {
                    return label->text();
                }
            }
            return QString();
        };
        QCOMPARE(footLine(), QStringLiteral("2 folders, 2 files, 13 bytes"));
        QTest::mouseClick(dlg.GetDlgItem(IDC_DECRYPT), Qt::LeftButton);
        QCOMPARE(footLine(), QStringLiteral("2 folders, 1 file, 3 bytes"));
        QTest::mouseClick(dlg.GetDlgItem(IDC_ENCRYPT), Qt::LeftButton);
        QCOMPARE(footLine(), QStringLiteral("2 folders, 2 files, 13 bytes"));

        QTest::keyClicks(edit(dlg, IDC_KEY), QStringLiteral("abc"));
        m_keyAgain = QStringLiteral("abc");
        QTest::keyClick(edit(dlg, IDC_KEY), Qt::Key_Return);

        QCOMPARE(m_keyBoxes.size(), 1);
        QCOMPARE(m_questions.size(), 1);
        QCOMPARE(m_questions[0].first,
                 QStringLiteral("1 output already exists and will be replaced. Replace it?"));
        QVERIFY(!m_questions[0].second);
        QCOMPARE(m_shown.size(), 2);  // the question, then the box
        QCOMPARE(m_shown[1].title, QStringLiteral("Info"));
        QCOMPARE(m_shown[1].text, QStringLiteral("1 of 2 files succeeded."));
        QVERIFY(m_shown[1].detail.contains(QStringLiteral("1 done, 0 failed, 1 not run")));
        QVERIFY(m_shown[1].detail.contains(QString::fromStdString((folder / "sub" / "b").string() +
                                                                  ": Not run. (output exists)")));
        QVERIFY(std::filesystem::exists(folder / "a.enc"));
        QCOMPARE(testsupport::readFile((folder / "sub" / "b.enc").string()),
                 (std::vector<uint8_t>{'o', 'l', 'd'}));
    }

    // The key's UTF-8 as the toolkit's own conversion gives it.
    void keyTextConvertsAsTheToolkitDoes() {
        const QString texts[] = {
            QString(),
            QStringLiteral("abc"),
            QStringLiteral("\u00E9\u20AC\u00FF"),
            QString::fromUtf8("\xF0\x9F\x94\x91 key"),     // outside the BMP
            QString(QChar(0xD800)) + QStringLiteral("x"),  // a lone high surrogate
            QStringLiteral("y") + QString(QChar(0xDC00)),  // a lone low surrogate
        };
        for (const QString& text : texts) {
            const QByteArray expected = text.toUtf8();
            const SecretString got = Utf8Secret(text);
            QCOMPARE(QByteArray(got.data(), qsizetype(got.size())), expected);
        }
    }

    // With no thread to be had (a process limit for an unprivileged user), the
    // job runs on the dialog's own thread and writes the same bytes.
    void jobRunsWithoutThreads() {
        if (geteuid() != 0) {
            QSKIP("needs root to drop to an unprivileged user");
        }
        testsupport::TempDir dir;
        const std::string input = dir.file("notes.txt");
        const std::vector<uint8_t> plain = testsupport::patternBytes(300000);
        testsupport::writeFile(input, plain);
        const std::string reference = dir.file("reference");
        {
            CTaviencryptDlg dlg;
            dlg.show();
            edit(dlg, IDC_KEY)->setText(QStringLiteral("abc"));
            edit(dlg, IDC_INPUT)->setText(QString::fromStdString(input));
            clickOk(dlg);
            QVERIFY(rename((input + ".enc").c_str(), reference.c_str()) == 0);
        }
        const int status = runThisProgramAs(kChildWithoutThreads, input, true);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
                 qPrintable(QString::number(status)));
        QVERIFY(testsupport::readFile(input + ".enc") == testsupport::readFile(reference));
    }

    // SIGTERM or SIGQUIT during a job that writes a named temporary: the
    // temporary goes with the process, and the signal still ends it, with
    // no core.
    void signalDuringAJobLeavesNoTemporary() {
        for (const int signalNumber : {SIGTERM, SIGQUIT}) {
            testsupport::TempDir dir;
            const std::string input = dir.file("large");
            {
                const int fd = open(input.c_str(), O_WRONLY | O_CREAT, 0644);
                QVERIFY(ftruncate(fd, off_t{1} << 40) == 0);
                close(fd);
            }
            setenv(kChildSignalVariable, std::to_string(signalNumber).c_str(), 1);
            const int status = runThisProgramAs(kChildSignalledDuringJob, input, false);
            QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber && !WCOREDUMP(status),
                     qPrintable(QString::number(status)));
            QCOMPARE(dir.entries(), std::set<std::string>{"large"});
        }
    }

    void largeRangesAreScaledNotCut() {
        const uint64_t upper = (uint64_t{1} << 40) / 128 * 3;  // 3 TiB of blocks
        QVERIFY(ProgressBarSink::scaledUpper(upper) > 0);
        QVERIFY(ProgressBarSink::scaledUpper(upper) <= INT_MAX);
        QCOMPARE(ProgressBarSink::scaled(upper / 2, upper),
                 ProgressBarSink::scaledUpper(upper) / 2);
        QCOMPARE(ProgressBarSink::scaledUpper(300), 300);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (const char* childCase = std::getenv(kChildCaseVariable)) {
        const char* input = std::getenv(kChildInputVariable);
        // _exit: a child's leak check would need a thread of its own.
        _exit(runChildCase(childCase, input != nullptr ? input : ""));
    }
    DialogTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "dialog_test.moc"
