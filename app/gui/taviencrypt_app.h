// The application object: the program's name and version, and its start.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/direction.h"

namespace taviencrypt {

class CTaviencryptApp {
  public:
    CTaviencryptApp();

    // Runs the main dialog until it is closed; returns false, so the process ends.
    bool InitInstance();

    const char* m_pszAppName;
    float m_version;
    // From the command line: the files the dialog starts with, as the bytes
    // they came as, and the direction selected at start.
    std::vector<std::string> m_inputFiles;
    std::optional<Direction> m_direction;
};

extern CTaviencryptApp theApp;

}  // namespace taviencrypt
