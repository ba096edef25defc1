// The application object: the program's name and version, and its start.
#pragma once

#include <optional>
#include <string>

namespace taviencrypt {

class CTaviencryptApp {
  public:
    CTaviencryptApp();

    // Runs the main dialog until it is closed; returns false, so the process ends.
    bool InitInstance();

    const char* m_pszAppName;
    float m_version;
    // From the command line: the file the input field starts with.
    std::optional<std::string> m_inputFile;
};

extern CTaviencryptApp theApp;

}  // namespace taviencrypt
