// How the dialog looks, offscreen: the desktop's font sizes it, a focused
// push button shows its focus, and its boxes are modal to the whole program
// with the dialog as their parent.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "gui/main_dialog_template.h"
#include "gui/resource_ids.h"
#include "gui/taviencrypt_dlg.h"
#include "gui/template_dialog.h"

using namespace taviencrypt;

namespace {

QRect templateBox(const winlayer::ControlTemplate& control) {
    return QRect(control.x, control.y, control.width, control.height);
}

QFont fontOfSize(int points) {
    QFont font = QApplication::font();
    font.setPointSize(points);
    return font;
}

}  // namespace

class AppearanceTest : public QObject {
    Q_OBJECT

  private:
    QFont m_desktopFont;

  private slots:
    void initTestCase() { m_desktopFont = QApplication::font(); }
    void cleanup() {
        QApplication::setFont(m_desktopFont);
        winlayer::SetMessageBoxHook({});
    }

    // A desktop asking for 18 points gets a dialog 1.8 times the one of 10
    // points, every control in proportion, none over another or outside.
    void dialogFollowsTheDesktopFont() {
        QApplication::setFont(fontOfSize(10));
        CTaviencryptDlg small;
        QApplication::setFont(fontOfSize(18));
        CTaviencryptDlg large;
        QCOMPARE(large.font().pointSize(), 18);
        QCOMPARE(small.font().pointSize(), 10);

        const double across = double(large.width()) / small.width();
        const double down = double(large.height()) / small.height();
        QVERIFY2(across > 1.6 && across < 2.0, qPrintable(QString::number(across)));
        QVERIFY2(down > 1.6 && down < 2.0, qPrintable(QString::number(down)));

        const auto controls = MainDialogTemplate().controls;
        for (std::size_t i = 0; i < controls.size(); ++i) {
            if (controls[i].id == winlayer::kStaticId) {
                continue;
            }
            const QRect before = small.GetDlgItem(controls[i].id)->geometry();
            const QRect after = large.GetDlgItem(controls[i].id)->geometry();
            QVERIFY2(qAbs(double(after.width()) / before.width() - across) < 0.25,
                     qPrintable(QString::number(controls[i].id)));
            QVERIFY2(qAbs(double(after.x()) / before.x() - across) < 0.25,
                     qPrintable(QString::number(controls[i].id)));
        }
        // The controls, labels included, are the dialog's children in
        // template order.
        const QList<QWidget*> children = large.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        QCOMPARE(children.size(), qsizetype(controls.size()));
        for (QWidget* child : children) {
            QVERIFY2(large.rect().contains(child->geometry()),
                     qPrintable(child->metaObject()->className()));
        }
        for (std::size_t i = 0; i < controls.size(); ++i) {
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                if (templateBox(controls[i]).intersects(templateBox(controls[j]))) {
                    continue;  // the template lays these over each other itself
                }
                const QWidget* first = children.value(qsizetype(i));
                const QWidget* second = children.value(qsizetype(j));
                QVERIFY2(!first->geometry().intersects(second->geometry()),
                         qPrintable(QStringLiteral("%1 and %2 overlap")
                                        .arg(QString::fromLatin1(controls[i].text),
                                             QString::fromLatin1(controls[j].text))));
            }
        }
    }

    // A label or radio button shows its whole text, whatever the desktop's
    // font: where a font is wider than the template's, its box grows to the
    // right as far as the text needs, never over a neighbour.
    void textsShowWhole_data() {
        QTest::addColumn<int>("points");
        QTest::newRow("desktop's own") << 0;
        QTest::newRow("9 points") << 9;
        QTest::newRow("10 points") << 10;
        QTest::newRow("18 points") << 18;
    }
    void textsShowWhole() {
        QFETCH(int, points);
        if (points != 0) {
            QApplication::setFont(fontOfSize(points));
        }
        CTaviencryptDlg dialog;
        for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QLabel*>(child) == nullptr &&
                qobject_cast<QRadioButton*>(child) == nullptr) {
                continue;
            }
            const QString text = qobject_cast<QLabel*>(child) != nullptr
                                     ? qobject_cast<QLabel*>(child)->text()
                                     : qobject_cast<QRadioButton*>(child)->text();
            QVERIFY2(child->sizeHint().width() <= child->width(),
                     qPrintable(QStringLiteral("\"%1\" needs %2 pixels, has %3")
                                    .arg(text)
                                    .arg(child->sizeHint().width())
                                    .arg(child->width())));
        }
    }

    // Focus that came without a key (the dialog's first, or a click) still
    // shows on a push button.
    void focusedButtonShowsIt() {
        CTaviencryptDlg dlg;
        dlg.show();
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* ok = qobject_cast<QPushButton*>(dlg.GetDlgItem(IDOK));
        dlg.GetDlgItem(IDC_KEY)->setFocus(Qt::OtherFocusReason);
        QVERIFY(!ok->hasFocus());
        const QImage unfocused = ok->grab().toImage();
        ok->setFocus(Qt::MouseFocusReason);
        QVERIFY(ok->hasFocus());
        const QImage focused = ok->grab().toImage();
        QCOMPARE(focused.size(), unfocused.size());
        QVERIFY(focused != unfocused);
        // And it goes with the focus.
        dlg.GetDlgItem(IDC_KEY)->setFocus(Qt::OtherFocusReason);
        QVERIFY(ok->grab().toImage() == unfocused);
    }

    void boxesAreModalToTheProgramOverTheDialog() {
        winlayer::TemplateDialog dlg(MainDialogTemplate());
        dlg.show();
        Qt::WindowModality modality = Qt::NonModal;
        QWidget* parent = nullptr;
        winlayer::SetMessageBoxHook([&](QMessageBox& box) {
            modality = box.windowModality();
            parent = box.parentWidget();
        });
        dlg.MessageBox(QStringLiteral("Key is empty!"), QStringLiteral("Error"));
        QCOMPARE(modality, Qt::ApplicationModal);
        QCOMPARE(parent, &dlg);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    AppearanceTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "appearance_test.moc"
