#include "taviencrypt_app.h"

#include <commctrl.h>
#include <shellapi.h>

#include "core/program_info.h"
#include "win32/taviencrypt_dlg.h"

namespace taviencrypt {

CTaviencryptApp::CTaviencryptApp()
    : m_pszAppName(kApplicationName), m_version(kApplicationVersion) {}

BOOL CTaviencryptApp::InitInstance() {
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);
    // No settings are read or written, so no settings key is named either.
    CTaviencryptDlg dialog(InitialInputFromCommandLine(GetCommandLineW()));
    dialog.DoModal();
    return FALSE;
}

std::wstring InitialInputFromCommandLine(const wchar_t* commandLine) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(commandLine, &count);
    if (arguments == nullptr) {
        return {};
    }
    std::wstring file = count >= 2 ? arguments[1] : L"";
    LocalFree(arguments);
    return file;
}

}  // namespace taviencrypt

namespace {

taviencrypt::CTaviencryptApp theApp;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    theApp.InitInstance();
    return 0;
}
