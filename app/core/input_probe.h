// The check that the input can be opened, before a job starts.
#pragma once

#include <string>

#include "core/file_error_text.h"

namespace taviencrypt {

// Opens path as a job would (see InputFile::Open) and closes it again.
// Anything but a regular file is refused as AccessDenied, without being
// opened; a file that another program holds locked against writing is a
// SharingViolation.
FileErrorCause ProbeInput(const std::string& path);

}  // namespace taviencrypt
