// The application object: the program's name and version, and its start.
#pragma once

namespace taviencrypt {

class CTaviencryptApp {
  public:
    CTaviencryptApp();

    // Runs the main dialog until it is closed; returns false, so the process ends.
    bool InitInstance();

    const char* m_pszAppName;
    float m_version;
};

extern CTaviencryptApp theApp;

}  // namespace taviencrypt
