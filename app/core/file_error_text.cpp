#include "file_error_text.h"

namespace taviencrypt {

namespace {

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

// Where a path may be cut that is shorter than its whole: a gap in the middle.
constexpr const char kElision[] = "...";
constexpr std::size_t kElisionCharacters = 3;

bool startsCharacter(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U;
}

std::size_t countCharacters(const std::string& text) {
    std::size_t characters = 0;
    for (char byte : text) {
        characters += startsCharacter(byte) ? 1 : 0;
    }
    return characters;
}

// The byte offset of character number index (UTF-8), or the size at the end.
std::size_t offsetOfCharacter(const std::string& text, std::size_t index) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (startsCharacter(text[i])) {
            if (characters == index) {
                return i;
            }
            ++characters;
        }
    }
    return text.size();
}

// The path in at most room characters: its start, "...", and a longer end,
// since the file name is what a reader looks for.
std::string shortenInTheMiddle(const std::string& path, std::size_t room) {
    const std::size_t characters = countCharacters(path);
    if (characters <= room) {
        return path;
    }
    const std::size_t kept = room - kElisionCharacters;
    const std::size_t head = kept / 3;
    const std::size_t tail = kept - head;
    return path.substr(0, offsetOfCharacter(path, head)) + kElision +
           path.substr(offsetOfCharacter(path, characters - tail));
}

}  // namespace

std::string FileErrorText(FileErrorCause cause, const std::string& path,
                          std::size_t maxCharacters) {
    std::string text = causeTemplate(cause);
    const std::size_t marker = text.find("%1");
    if (marker == std::string::npos) {
        return text;
    }
    const std::size_t sentence = countCharacters(text) - 2;
    std::string shown = path;
    if (maxCharacters != kWholeFileErrorText && maxCharacters >= sentence + kElisionCharacters &&
        countCharacters(path) > maxCharacters - sentence) {
        shown = shortenInTheMiddle(path, maxCharacters - sentence);
    }
    text.replace(marker, 2, shown);
    return text;
}

}  // namespace taviencrypt
