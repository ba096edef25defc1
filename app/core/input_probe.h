// The check that the input can be opened, before a job starts.
#pragma once

#include <string>

#include "core/file_error_text.h"

namespace taviencrypt {

// Opens path for reading without blocking, asks for an exclusive lock without
// waiting (a running job holds a shared one), and closes it again. Anything
// but a regular file is refused as AccessDenied.
FileErrorCause ProbeInput(const std::string& path);

}  // namespace taviencrypt
