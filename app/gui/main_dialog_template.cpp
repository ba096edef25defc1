#include "main_dialog_template.h"

#include "gui/resource_ids.h"

namespace taviencrypt {

namespace {

using winlayer::ControlKind;
using winlayer::ControlTemplate;
using winlayer::kBorder;
using winlayer::kNoStyle;
using winlayer::kPassword;
using winlayer::kStaticId;
using winlayer::kTabStop;

constexpr ControlTemplate kControls[] = {
    {IDOK, ControlKind::DefaultPushButton, "OK", 108, 85, 43, 12, kTabStop},
    {IDCANCEL, ControlKind::PushButton, "Close", 164, 85, 43, 12, kTabStop},
    {kStaticId, ControlKind::StaticLeft, "Input File:", 7, 31, 34, 9, kNoStyle, IDC_INPUT},
    {kStaticId, ControlKind::StaticLeft, "Enc Key:", 7, 13, 39, 11, kNoStyle, IDC_KEY},
    {IDC_KEY, ControlKind::Edit, "", 45, 12, 135, 12, kBorder | kTabStop | kPassword},
    {IDC_INPUT, ControlKind::Edit, "", 45, 30, 135, 12, kBorder | kTabStop},
    {IDC_PROGRESS, ControlKind::ProgressBar, "", 44, 48, 136, 14, kBorder},
    {IDC_SEARCH, ControlKind::PushButton, "Search", 7, 83, 50, 14, kTabStop},
    {kStaticId, ControlKind::StaticCentered, kAboutLine, 7, 101, 208, 8, kNoStyle},
    {IDC_ENCRYPT, ControlKind::AutoRadioButton, "Encrypt", 98, 69, 36, 7, kTabStop},
    {IDC_DECRYPT, ControlKind::AutoRadioButton, "Decrypt", 141, 68, 36, 9, kTabStop},
};

constexpr winlayer::DialogTemplate kTemplate = {
    IDD_TAVIENCRYPT_DIALOG, "Taviencrypt", 0, 0, 218, 113, "MS Shell Dlg", 10, kControls,
};

}  // namespace

const winlayer::DialogTemplate& MainDialogTemplate() {
    return kTemplate;
}

}  // namespace taviencrypt
