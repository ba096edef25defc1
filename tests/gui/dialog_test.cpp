// The real dialog, offscreen, driven as a user drives it.
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include "digest_vectors.h"
#include "gui/main_dialog_template.h"
#include "gui/resource_ids.h"
#include "gui/taviencrypt_dlg.h"
#include "reference_cipher.h"
#include "temp_dir.h"

using namespace taviencrypt;
using Box = QPair<QString, QString>;  // title, text

class DialogTest : public QObject {
    Q_OBJECT

  private:
    QList<Box> m_boxes;
    std::optional<QString> m_nextFile;

    QLineEdit* edit(CTaviencryptDlg& dlg, int id) {
        return qobject_cast<QLineEdit*>(dlg.GetDlgItem(id));
    }

  private slots:
    void init() {
        m_boxes.clear();
        winlayer::SetMessageBoxHook([this](const QString& text, const QString& title) {
            m_boxes.append({title, text});
        });
        winlayer::SetFileChooserHook([this] { return m_nextFile; });
    }
    void cleanup() {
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

    // While a long job runs the window keeps handling events, the bar moves,
    // and Escape, the close request and clicks are all ignored.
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

        int ticksDuringJob = 0;
        int largestValue = 0;
        QTimer poke;
        poke.setInterval(10);
        connect(&poke, &QTimer::timeout, [&] {
            if (!dlg.jobRunning()) {
                return;
            }
            ++ticksDuringJob;
            largestValue = qMax(largestValue, bar->value());
            QTest::keyClick(edit(dlg, IDC_KEY), Qt::Key_Escape);
            QTest::keyClick(edit(dlg, IDC_KEY), Qt::Key_X);
            QTest::mouseClick(qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_SEARCH)),
                              Qt::LeftButton);
            dlg.close();
        });
        poke.start();
        m_nextFile = QStringLiteral("/should/not/appear");
        QTest::mouseClick(qobject_cast<QPushButton*>(dlg.GetDlgItem(IDOK)), Qt::LeftButton);
        poke.stop();

        QVERIFY2(ticksDuringJob > 0, "the event loop ran during the job");
        QVERIFY(largestValue > 0);
        QVERIFY(dlg.isVisible());
        QCOMPARE(edit(dlg, IDC_KEY)->text(), QStringLiteral("key"));
        QCOMPARE(edit(dlg, IDC_INPUT)->text(), QString::fromStdString(input));
        QCOMPARE(m_boxes, QList<Box>({{"Info", "Data encrypted."}}));
        QCOMPARE(bar->value(), 0);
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

QTEST_MAIN(DialogTest)
#include "dialog_test.moc"
