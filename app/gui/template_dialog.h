// A small dialog layer over Qt Widgets: a dialog built from a template in
// dialog units, controls reached by ID, message boxes and the open-file
// chooser, with hooks that let tests answer the modal ones.
#pragma once

#include <QDialog>
#include <QFont>
#include <QHash>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

#include "gui/dialog_template.h"

class QButtonGroup;
class QLineEdit;
class QMessageBox;

namespace winlayer {

// Dialog units to pixels for a font: a quarter of its average character width
// across, an eighth of its character height down.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);
    int toPixelsX(int units) const;
    int toPixelsY(int units) const;
    QRect toPixels(int x, int y, int width, int height) const;
    int baseX() const { return m_baseX; }
    int baseY() const { return m_baseY; }

  private:
    int m_baseX;
    int m_baseY;
};

// The font a template names, at its size; the desktop's own font, at the
// desktop's size, for the system dialog font ("MS Shell Dlg") or a family
// that is missing.
QFont TemplateFont(const DialogTemplate& dialogTemplate);

class TemplateDialog : public QDialog {
  public:
    explicit TemplateDialog(const DialogTemplate& dialogTemplate, QWidget* parent = nullptr);

    QWidget* GetDlgItem(int id) const;
    // The ID of a control of the template; 0 for any other widget.
    int GetDlgCtrlID(const QWidget* control) const;
    QString GetDlgItemText(int id) const;
    void SetDlgItemText(int id, const QString& text);
    void CheckDlgButton(int id, bool checked);
    bool IsDlgButtonChecked(int id) const;

    // A box owned by this dialog and modal to it, one OK button, no icon.
    // Both texts are shown exactly as they stand, never read as markup; a
    // detail, when given, is a second visible line under the text.
    void MessageBox(const QString& text, const QString& title, const QString& detail = {});
    // A box owned by this dialog and modal to it with Yes and No, No the
    // answer to Escape and, unless yesByDefault, the default; no icon; true
    // for Yes. The message box hook gets it too, and its answer is the
    // button the hook clicked.
    bool Question(const QString& text, const QString& title, bool yesByDefault = false);
    // A box owned by this dialog and modal to it: text over one field whose
    // characters are hidden, OK (the default) and Cancel. true for OK, with
    // take given the field before the box empties it and goes. The input
    // box hook gets it too.
    bool HiddenTextBox(const QString& text, const QString& title, int maxLength,
                       const std::function<void(const QLineEdit& field)>& take);
    // The open-file chooser, listing every file; the chosen full path, or nothing.
    std::optional<QString> ChooseOpenFile();

    const DialogUnits& units() const { return m_units; }

    // Tells screen readers that the dialog is busy (AT-SPI's busy state) or
    // no longer, with the state's change event.
    void SetReportedBusy(bool busy);

  protected:
    // Tab and Shift+Tab follow the template's tab stops, each radio button
    // included: the toolkit's own chain stops only at a group's checked one.
    bool focusNextPrevChild(bool next) override;

  private:
    QWidget* createControl(const ControlTemplate& control);
    // A label or radio button whose text is wider than its box, under a font
    // wider than the template's, grows to the right as far as its text needs,
    // up to the next control beside it or the dialog's edge.
    void widenCutTexts();

    DialogUnits m_units;
    QHash<int, QWidget*> m_controls;
    QList<QWidget*> m_tabStops;  // in template order
    QButtonGroup* m_radioGroup = nullptr;
};

// Test hooks. A message box hook gets the box, built as it would be shown,
// in place of showing it, and the box counts as answered with OK; a file
// chooser hook gives the chooser's answer (nothing: cancelled). Empty
// functions restore the real dialogs.
using MessageBoxHook = std::function<void(QMessageBox& box)>;
using FileChooserHook = std::function<std::optional<QString>()>;
// An input box hook gets the box and its field in place of the box's own
// loop; the box is answered as the hook leaves its result.
using InputBoxHook = std::function<void(QDialog& box, QLineEdit& field)>;
void SetMessageBoxHook(MessageBoxHook hook);
void SetFileChooserHook(FileChooserHook hook);
void SetInputBoxHook(InputBoxHook hook);

}  // namespace winlayer
