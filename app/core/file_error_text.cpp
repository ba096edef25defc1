#include "file_error_text.h"

namespace taviencrypt {

namespace {

constexpr std::size_t kMaxTextCharacters = 1023;

const char* causeTemplate(FileErrorCause cause) {
    switch (cause) {
        case FileErrorCause::None:
            return "No error occurred.";
        case FileErrorCause::Generic:
            return "An unknown error occurred while accessing %1.";
        case FileErrorCause::FileNotFound:
            return "%1 was not found.";
        case FileErrorCause::BadPath:
            return "%1 contains an incorrect path.";
        case FileErrorCause::TooManyOpenFiles:
            return "Could not open %1 because there are too many open files.";
        case FileErrorCause::AccessDenied:
            return "Access to %1 was denied.";
        case FileErrorCause::InvalidFile:
            return "An incorrect file handle was associated with %1.";
        case FileErrorCause::RemoveCurrentDir:
            return "Could not remove %1 because it is the current directory.";
        case FileErrorCause::DirectoryFull:
            return "Could not create %1 because the directory is full.";
        case FileErrorCause::BadSeek:
            return "Seek failed on %1";
        case FileErrorCause::HardIO:
            return "Encountered a hardware I/O error while accessing %1.";
        case FileErrorCause::SharingViolation:
            return "Encountered a sharing violation while accessing %1.";
        case FileErrorCause::LockViolation:
            return "Encountered a locking violation while accessing %1.";
        case FileErrorCause::DiskFull:
            return "Disk full while accessing %1.";
        case FileErrorCause::EndOfFile:
            return "Attempted to access %1 past its end.";
    }
    return "An unknown error occurred while accessing %1.";
}

// Cuts UTF-8 text after max characters, never inside a character.
void truncateCharacters(std::string& text, std::size_t max) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0U) != 0x80U) {
            if (characters == max) {
                text.resize(i);
                return;
            }
            ++characters;
        }
    }
}

}  // namespace

std::string FileErrorText(FileErrorCause cause, const std::string& path) {
    std::string text = causeTemplate(cause);
    const std::size_t marker = text.find("%1");
    if (marker != std::string::npos) {
        text.replace(marker, 2, path);
    }
    truncateCharacters(text, kMaxTextCharacters);
    return text;
}

}  // namespace taviencrypt
