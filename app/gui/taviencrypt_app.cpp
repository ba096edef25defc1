#include "taviencrypt_app.h"

#include <QSettings>

#include "core/program_info.h"
#include "gui/resource_ids.h"
#include "gui/taviencrypt_dlg.h"

namespace taviencrypt {

CTaviencryptApp theApp;

CTaviencryptApp::CTaviencryptApp()
    : m_pszAppName(kApplicationName), m_version(kApplicationVersion) {}

namespace {

// A folder that cannot exist, since /dev/null is no folder.
constexpr const char kNoSettingsPath[] = "/dev/null/taviencrypt-keeps-no-settings";

// The program keeps nothing between runs. The toolkit's own dialogs (the
// file chooser remembers its history) would write a per-user settings file,
// so point the settings store where nothing can be written or read.
void KeepNoSettings() {
    const QString nowhere = QString::fromLatin1(kNoSettingsPath);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
}

}  // namespace

bool CTaviencryptApp::InitInstance() {
    KeepNoSettings();
    CTaviencryptDlg dlg;
    dlg.Start(m_inputFiles, m_direction);
    dlg.exec();
    return false;
}

}  // namespace taviencrypt
