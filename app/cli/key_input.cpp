#include "cli/key_source.h"

#include <string_view>

#include "core/key_digest.h"

namespace taviencrypt::cli {

namespace {

std::string tooLong(const std::string& what) {
    return what + ": " + kKeyTooLong;
}

void dropCarriageReturn(SecretString& line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
}

// A key file's line in UTF-16, after its byte-order mark.
KeyRead readUtf16Line(ByteSource& source, bool bigEndian, const std::string& what) {
    SecretString line;
    uint32_t pendingHigh = 0;
    for (;;) {
        char pair[2] = {0, 0};
        ByteStatus status = source.next(pair[0]);
        if (status == ByteStatus::Byte) {
            status = source.next(pair[1]);
            if (status == ByteStatus::End) {
                return KeyReadFailed(what + ": not valid UTF-16 (an odd number of bytes)");
            }
        }
        if (status == ByteStatus::Interrupted) {
            return KeyReadInterrupted();
        }
        if (status == ByteStatus::Failed) {
            return KeyReadFailed(what + ": " + source.failure());
        }
        if (status == ByteStatus::End) {
            break;
        }
        const auto first = static_cast<unsigned char>(pair[0]);
        const auto second = static_cast<unsigned char>(pair[1]);
        const uint32_t unit = bigEndian ? (first << 8U) | second : (second << 8U) | first;
        WipeMemory(pair, sizeof pair);
        if (pendingHigh != 0) {
            if (unit < 0xDC00 || unit > 0xDFFF) {
                return KeyReadFailed(what + ": not valid UTF-16 (a lone surrogate)");
            }
            AppendUtf8(line, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
            pendingHigh = 0;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            pendingHigh = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return KeyReadFailed(what + ": not valid UTF-16 (a lone surrogate)");
        } else if (unit == '\n') {
            break;
        } else {
            AppendUtf8(line, unit);
        }
        if (line.size() > kMaxKeyLineBytes) {
            return KeyReadFailed(tooLong(what));
        }
    }
    if (pendingHigh != 0) {
        return KeyReadFailed(what + ": not valid UTF-16 (a lone surrogate)");
    }
    dropCarriageReturn(line);
    if (line.size() > kMaxKeyBytes) {
        return KeyReadFailed(tooLong(what));
    }
    return KeyReadSucceeded(std::move(line));
}

}  // namespace

void AppendUtf8(SecretString& out, uint32_t c) {
    char bytes[4];
    std::size_t n = 0;
    if (c < 0x80) {
        bytes[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
        bytes[n++] = static_cast<char>(0xC0U | (c >> 6));
        bytes[n++] = static_cast<char>(0x80U | (c & 0x3FU));
    } else if (c < 0x10000) {
        bytes[n++] = static_cast<char>(0xE0U | (c >> 12));
        bytes[n++] = static_cast<char>(0x80U | ((c >> 6) & 0x3FU));
        bytes[n++] = static_cast<char>(0x80U | (c & 0x3FU));
    } else {
        bytes[n++] = static_cast<char>(0xF0U | (c >> 18));
        bytes[n++] = static_cast<char>(0x80U | ((c >> 12) & 0x3FU));
        bytes[n++] = static_cast<char>(0x80U | ((c >> 6) & 0x3FU));
        bytes[n++] = static_cast<char>(0x80U | (c & 0x3FU));
    }
    out.append(std::string_view(bytes, n));
    WipeMemory(bytes, sizeof bytes);
}

KeyRead KeyReadFailed(std::string error) {
    KeyRead result;
    result.status = KeyReadStatus::Failed;
    result.error = std::move(error);
    return result;
}

KeyRead KeyReadInterrupted() {
    KeyRead result;
    result.status = KeyReadStatus::Interrupted;
    return result;
}

KeyRead KeyReadSucceeded(SecretString key) {
    KeyRead result;
    result.status = KeyReadStatus::Ok;
    result.key = std::move(key);
    return result;
}

KeyRead ReadKeyLine(ByteSource& source, const std::string& what) {
    SecretString line;
    bool atStart = true;
    for (;;) {
        char c = 0;
        const ByteStatus status = source.next(c);
        if (status == ByteStatus::Interrupted) {
            return KeyReadInterrupted();
        }
        if (status == ByteStatus::Failed) {
            return KeyReadFailed(what + ": " + source.failure());
        }
        if (status == ByteStatus::End || c == '\n') {
            break;
        }
        line.push_back(c);
        c = 0;
        if (atStart && line.size() == 2) {
            // Byte-order marks: UTF-16 (PowerShell writes it) or UTF-8 (Notepad).
            const std::string_view start = line.view();
            if (start == "\xFF\xFE" || start == "\xFE\xFF") {
                return readUtf16Line(source, start[0] == '\xFE', what);
            }
            if (start != "\xEF\xBB") {
                atStart = false;
            }
        } else if (atStart && line.size() == 3) {
            atStart = false;
            if (line.view() == "\xEF\xBB\xBF") {
                line.clear();
            }
        }
        if (line.size() > kMaxKeyLineBytes) {
            return KeyReadFailed(tooLong(what));
        }
    }
    dropCarriageReturn(line);
    if (line.size() > kMaxKeyBytes) {
        return KeyReadFailed(tooLong(what));
    }
    if (!IsValidUtf8(line.view())) {
        return KeyReadFailed(what + ": not valid UTF-8 (save it as UTF-8 or UTF-16)");
    }
    return KeyReadSucceeded(std::move(line));
}

}  // namespace taviencrypt::cli
