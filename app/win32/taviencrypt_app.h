// The application object: prepares the common controls, reads the command
// line and runs the main dialog once.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace taviencrypt {

class CTaviencryptApp {
  public:
    CTaviencryptApp();

    // Runs the dialog until it ends; returns FALSE, so the program then ends.
    BOOL InitInstance();

    const char* m_pszAppName;
    float m_version;
    int m_exitCode = 0;
};

// The arguments after the program's name, in UTF-8; names keep a lone
// surrogate as its three-byte form.
std::vector<std::string> ArgumentsFromCommandLine(const wchar_t* commandLine);

// paths made absolute against this process's folder, for a process that
// hands them to another one.
std::vector<std::string> AbsolutePaths(const std::vector<std::string>& paths);

}  // namespace taviencrypt
