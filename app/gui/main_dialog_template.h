#pragma once

#include "core/version.h"
#include "gui/dialog_template.h"

namespace taviencrypt {

// The main dialog, template 102.
const winlayer::DialogTemplate& MainDialogTemplate();

// The centred line at the foot of the dialog.
inline constexpr const char kAboutLine[] =
    "Taviencrypt " TAVIENCRYPT_VERSION_TEXT ": format compatibility, not secrecy.";

}  // namespace taviencrypt
