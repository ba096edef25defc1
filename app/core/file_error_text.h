// The texts of the file-error causes, as the input check reports them.
#pragma once

#include <cstddef>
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

// The bound of a file-error text, in characters, as a message box shows it.
inline constexpr std::size_t kMaxFileErrorCharacters = 1023;
// No bound: the whole path, for a terminal line.
inline constexpr std::size_t kWholeFileErrorText = static_cast<std::size_t>(-1);

// The cause's text with the path as typed in place of %1. A text longer than
// maxCharacters keeps its sentence whole and loses the middle of the path
// instead, marked by "...", so that both the path's start and its file name
// stay visible.
std::string FileErrorText(FileErrorCause cause, const std::string& path,
                          std::size_t maxCharacters = kMaxFileErrorCharacters);

}  // namespace taviencrypt
