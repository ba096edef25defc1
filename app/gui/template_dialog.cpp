#include "template_dialog.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <utility>

namespace winlayer {

namespace {

// Characters whose mean width is a font's average character width.
constexpr const char kAverageWidthSample[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kSampleLetters = 52;

constexpr const char kSystemDialogFont[] = "MS Shell Dlg";

// The property a dialog's busy state is kept in for its accessible object.
constexpr const char kReportedBusyProperty[] = "winlayer_reportedBusy";

// A dialog as screen readers see it, with the busy state the toolkit's own
// object never reports.
class DialogAccessible final : public QAccessibleWidget {
  public:
    explicit DialogAccessible(QWidget* dialog) : QAccessibleWidget(dialog, QAccessible::Dialog) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = widget()->property(kReportedBusyProperty).toBool();
        return state;
    }
};

// Asked under the name of each class of an object in turn, the most derived
// first; a dialog's own classes declare no meta-object, so they are asked
// under QDialog's.
QAccessibleInterface* dialogAccessible(const QString& key, QObject* object) {
    auto* dialog = qobject_cast<QDialog*>(object);
    return key == QLatin1String("QDialog") && dialog != nullptr ? new DialogAccessible(dialog)
                                                                : nullptr;
}

// Installed once the application exists, before the first dialog is made:
// a dialog's accessible object is made once and kept, and the factory
// installed last is asked first.
QWidget* installingDialogAccessible(QWidget* parent) {
    static const bool installed = [] {
        QAccessible::installFactory(&dialogAccessible);
        return true;
    }();
    static_cast<void>(installed);
    return parent;
}

InputBoxHook& inputBoxHook() {
    static InputBoxHook hook;
    return hook;
}

MessageBoxHook& messageBoxHook() {
    static MessageBoxHook hook;
    return hook;
}

FileChooserHook& fileChooserHook() {
    static FileChooserHook hook;
    return hook;
}

int mulDiv(int value, int numerator, int denominator) {
    // Rounds half away from zero like the platform's own conversion.
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

// A label or radio button whose text is taller than its box grows about its
// centre, so the text is not cut off under fonts taller than the template's
// (and TemplateDialog::widenCutTexts() for wider ones).
QRect fitText(const QRect& box, const QWidget* control) {
    const int needed = control->sizeHint().height();
    if (needed <= box.height()) {
        return box;
    }
    return QRect(box.x(), box.center().y() - needed / 2, box.width(), needed);
}

// A push button whose focus shows. Fusion marks focus by the outline it
// gives the default button anyway, and only after a focus change from the
// keyboard: the focus the dialog starts with on OK, or one a click gave,
// would not show at all. So under Fusion a focused button gets a frame of
// the highlight colour inside its edge.
class FocusFramedButton : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        if (!hasFocus() ||
            style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
            return;
        }
        QStyleOptionButton option;
        initStyleOption(&option);
        const QRect frame = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
    }
};

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int sampleWidth = metrics.horizontalAdvance(QString::fromLatin1(kAverageWidthSample));
    m_baseX = (sampleWidth / (kSampleLetters / 2) + 1) / 2;
    m_baseY = metrics.height();
}

int DialogUnits::toPixelsX(int units) const {
    return mulDiv(units, m_baseX, 4);
}
int DialogUnits::toPixelsY(int units) const {
    return mulDiv(units, m_baseY, 8);
}

QRect DialogUnits::toPixels(int x, int y, int width, int height) const {
    return QRect(toPixelsX(x), toPixelsY(y), toPixelsX(width), toPixelsY(height));
}

QFont TemplateFont(const DialogTemplate& dialogTemplate) {
    const QString family = QString::fromLatin1(dialogTemplate.fontFamily);
    // "MS Shell Dlg" names no font but the system's dialog font; here that
    // is the desktop's, at the desktop's size, as the message boxes have it.
    if (family == QLatin1String(kSystemDialogFont) || !QFontDatabase::hasFamily(family)) {
        return QApplication::font();
    }
    QFont font(family);
    font.setPointSize(dialogTemplate.fontPointSize);
    return font;
}

TemplateDialog::TemplateDialog(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(installingDialogAccessible(parent)), m_units(TemplateFont(dialogTemplate)) {
    setFont(TemplateFont(dialogTemplate));
    setWindowTitle(QString::fromLatin1(dialogTemplate.caption));
    // A caption bar and a close button; no minimise or maximise box, fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(m_units.toPixelsX(dialogTemplate.width), m_units.toPixelsY(dialogTemplate.height));
    // Creation order is Qt's tab order, so the template's order holds.
    QList<std::pair<QLabel*, int>> labels;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        QWidget* widget = createControl(control);
        if (control.id != kStaticId) {
            m_controls.insert(control.id, widget);
        }
        if ((control.style & kTabStop) != 0) {
            m_tabStops.append(widget);
        }
        if (control.labelFor != 0) {
            labels.append({qobject_cast<QLabel*>(widget), control.labelFor});
        }
    }
    widenCutTexts();
    // A label's buddy gives the control its accessible name.
    for (const auto& [label, id] : labels) {
        if (label != nullptr && GetDlgItem(id) != nullptr) {
            label->setBuddy(GetDlgItem(id));
        }
    }
}

void TemplateDialog::widenCutTexts() {
    // The space kept between a grown text and what comes after it.
    const int gap = m_units.toPixelsX(1);
    const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* control : children) {
        const auto* label = qobject_cast<const QLabel*>(control);
        const bool leftText = (label != nullptr && (label->alignment() & Qt::AlignLeft) != 0) ||
                              qobject_cast<const QRadioButton*>(control) != nullptr;
        const QRect box = control->geometry();
        const int needed = control->sizeHint().width();
        if (!leftText || needed <= box.width()) {
            continue;
        }
        int limit = width() - gap;
        for (const QWidget* other : children) {
            const QRect next = other->geometry();
            if (other != control && next.x() > box.x() && next.top() <= box.bottom() &&
                next.bottom() >= box.top()) {
                limit = qMin(limit, next.x() - gap);
            }
        }
        control->resize(qMax(box.width(), qMin(needed, limit - box.x())), box.height());
    }
}

QWidget* TemplateDialog::createControl(const ControlTemplate& control) {
    const QString text = QString::fromLatin1(control.text);
    const QRect box = m_units.toPixels(control.x, control.y, control.width, control.height);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case ControlKind::DefaultPushButton:
        case ControlKind::PushButton: {
            auto* button = new FocusFramedButton(text, this);
            button->setDefault(control.kind == ControlKind::DefaultPushButton);
            button->setAutoDefault(true);
            widget = button;
            break;
        }
        case ControlKind::StaticLeft:
        case ControlKind::StaticCentered: {
            auto* label = new QLabel(text, this);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(
                (control.kind == ControlKind::StaticCentered ? Qt::AlignHCenter : Qt::AlignLeft) |
                Qt::AlignTop);
            widget = label;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(text, this);
            edit->setFrame((control.style & kBorder) != 0);
            if ((control.style & kPassword) != 0) {
                edit->setEchoMode(QLineEdit::Password);
            }
            widget = edit;
            break;
        }
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(this);
            bar->setOrientation(Qt::Horizontal);
            bar->setTextVisible(false);
            bar->setRange(0, 100);  // the control's own default
            bar->setValue(0);
            widget = bar;
            break;
        }
        case ControlKind::AutoRadioButton: {
            auto* radio = new QRadioButton(text, this);
            if (m_radioGroup == nullptr) {
                m_radioGroup = new QButtonGroup(this);
                m_radioGroup->setExclusive(true);
            }
            m_radioGroup->addButton(radio);
            widget = radio;
            break;
        }
    }
    widget->setFocusPolicy((control.style & kTabStop) != 0 ? Qt::StrongFocus : Qt::NoFocus);
    const bool textControl = control.kind == ControlKind::StaticLeft ||
                             control.kind == ControlKind::StaticCentered ||
                             control.kind == ControlKind::AutoRadioButton;
    widget->setGeometry(textControl ? fitText(box, widget) : box);
    return widget;
}

bool TemplateDialog::focusNextPrevChild(bool next) {
    const qsizetype count = m_tabStops.size();
    const qsizetype current = m_tabStops.indexOf(focusWidget());
    if (current < 0 || count == 0) {
        return QDialog::focusNextPrevChild(next);
    }
    for (qsizetype step = 1; step <= count; ++step) {
        const qsizetype index = (current + (next ? step : count - step)) % count;
        QWidget* candidate = m_tabStops[index];
        if (candidate->isVisibleTo(this) && candidate->isEnabled()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;
}

QWidget* TemplateDialog::GetDlgItem(int id) const {
    return m_controls.value(id, nullptr);
}

int TemplateDialog::GetDlgCtrlID(const QWidget* control) const {
    return m_controls.key(const_cast<QWidget*>(control), 0);
}

QString TemplateDialog::GetDlgItemText(int id) const {
    QWidget* item = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(item)) {
        return edit->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(item)) {
        return button->text();
    }
    if (auto* label = qobject_cast<QLabel*>(item)) {
        return label->text();
    }
    return {};
}

void TemplateDialog::SetDlgItemText(int id, const QString& text) {
    QWidget* item = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(item)) {
        edit->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(item)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(item)) {
        label->setText(text);
    }
}

void TemplateDialog::CheckDlgButton(int id, bool checked) {
    if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id))) {
        button->setChecked(checked);
    }
}

bool TemplateDialog::IsDlgButtonChecked(int id) const {
    auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
    return button != nullptr && button->isChecked();
}

void TemplateDialog::MessageBox(const QString& text, const QString& title, const QString& detail) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, this);
    // A path such as <b>draft<b>.txt is a name, not markup.
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
        for (QLabel* label : box.findChildren<QLabel*>()) {
            label->setTextFormat(Qt::PlainText);
        }
    }
    // Application-modal, not window-modal: under Wayland a window-modal box
    // loses its title bar and opens away from the dialog.
    box.setWindowModality(Qt::ApplicationModal);
    if (messageBoxHook()) {
        messageBoxHook()(box);
        return;
    }
    box.exec();
}

bool TemplateDialog::HiddenTextBox(const QString& text, const QString& title, int maxLength,
                                   const std::function<void(const QLineEdit& field)>& take) {
    QDialog box(this);
    box.setWindowTitle(title);
    box.setWindowModality(Qt::ApplicationModal);
    auto* label = new QLabel(text, &box);
    label->setTextFormat(Qt::PlainText);
    auto* field = new QLineEdit(&box);
    field->setEchoMode(QLineEdit::Password);
    field->setMaxLength(maxLength);
    // The label names the field for screen readers.
    label->setBuddy(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(label);
    layout->addWidget(field);
    layout->addWidget(buttons);
    field->setFocus(Qt::OtherFocusReason);
    if (inputBoxHook()) {
        inputBoxHook()(box, *field);
    } else {
        box.exec();
    }
    const bool accepted = box.result() == QDialog::Accepted;
    if (accepted) {
        take(*field);
    }
    field->clear();
    return accepted;
}

std::optional<QString> TemplateDialog::ChooseOpenFile() {
    if (fileChooserHook()) {
        return fileChooserHook()();
    }
    QFileDialog chooser(this);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    // The desktop's own chooser would record the file in its recent list.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return chooser.selectedFiles().constFirst();
}

bool TemplateDialog::Question(const QString& text, const QString& title, bool yesByDefault) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(yesByDefault ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // As for MessageBox: a window-modal box loses its title under Wayland.
    box.setWindowModality(Qt::ApplicationModal);
    if (messageBoxHook()) {
        messageBoxHook()(box);
    } else {
        box.exec();
    }
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

void TemplateDialog::SetReportedBusy(bool busy) {
    if (property(kReportedBusyProperty).toBool() == busy) {
        return;
    }
    setProperty(kReportedBusyProperty, busy);
    QAccessible::State changed;
    changed.busy = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void SetMessageBoxHook(MessageBoxHook hook) {
    messageBoxHook() = std::move(hook);
}
void SetInputBoxHook(InputBoxHook hook) {
    inputBoxHook() = std::move(hook);
}
void SetFileChooserHook(FileChooserHook hook) {
    fileChooserHook() = std::move(hook);
}

}  // namespace winlayer
