// The application object: prepares the common controls and runs the main
// dialog once.
#pragma once

#include <windows.h>

#include <string>

namespace taviencrypt {

class CTaviencryptApp {
  public:
    CTaviencryptApp();

    // Runs the dialog until it ends; returns FALSE, so the program then ends.
    BOOL InitInstance();

    const char* m_pszAppName;
    float m_version;
};

// The input file from the command line (taviencrypt.exe FILE), or empty.
std::wstring InitialInputFromCommandLine(const wchar_t* commandLine);

}  // namespace taviencrypt
