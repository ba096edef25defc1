// The texts of the file-error causes, as the input check reports them.
#pragma once

#include <string>

namespace taviencrypt {

// Why an input could not be opened. The numbers are those of the file-error
// causes that the texts below go with.
enum class FileErrorCause {
    None = 0,
    Generic = 1,
    FileNotFound = 2,
    BadPath = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidFile = 6,
    RemoveCurrentDir = 7,
    DirectoryFull = 8,
    BadSeek = 9,
    HardIO = 10,
    SharingViolation = 11,
    LockViolation = 12,
    DiskFull = 13,
    EndOfFile = 14,
};

// The cause's text with the path as typed in place of %1, cut to 1023 characters.
std::string FileErrorText(FileErrorCause cause, const std::string& path);

}  // namespace taviencrypt
