#include "taviencrypt_app.h"

#include "program_info.h"
#include "taviencrypt_dlg.h"

namespace taviencrypt {

CTaviencryptApp theApp;

CTaviencryptApp::CTaviencryptApp()
    : m_pszAppName(kApplicationName), m_version(kApplicationVersion) {}

bool CTaviencryptApp::InitInstance() {
    // Nothing is read or written between runs: no settings store is opened.
    CTaviencryptDlg dlg;
    dlg.exec();
    return false;
}

}  // namespace taviencrypt
