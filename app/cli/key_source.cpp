#include "cli/key_source.h"

#include <string_view>

#include "core/text_codec.h"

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
    Utf16Decoder decoder;  // a lone surrogate is refused
    auto put = [&line](char32_t c) { AppendUtf8(line, c); };
    const std::string loneSurrogate = what + ": not valid UTF-16 (a lone surrogate)";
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
        const char32_t unit = bigEndian ? (first << 8U) | second : (second << 8U) | first;
        WipeMemory(pair, sizeof pair);
        if (unit == '\n') {
            if (!decoder.finish(put)) {
                return KeyReadFailed(loneSurrogate);
            }
            break;
        }
        if (!decoder.feed(unit, put)) {
            return KeyReadFailed(loneSurrogate);
        }
        if (line.size() > kMaxKeyLineBytes) {
            return KeyReadFailed(tooLong(what));
        }
    }
    if (!decoder.finish(put)) {
        return KeyReadFailed(loneSurrogate);
    }
    dropCarriageReturn(line);
    if (line.size() > kMaxKeyTextBytes) {
        return KeyReadFailed(tooLong(what));
    }
    return KeyReadSucceeded(std::move(line));
}

// NULs on every other byte, on at least half of the even or of the odd
// positions and on none of the others: ASCII, or most of any text, in UTF-16
// read as bytes. One NUL in a text of bytes is not that.
bool looksLikeUtf16(std::string_view line) {
    std::size_t nuls[2] = {0, 0};
    for (std::size_t i = 0; i < line.size(); ++i) {
        nuls[i % 2] += line[i] == '\0' ? 1 : 0;
    }
    const std::size_t evens = (line.size() + 1) / 2;
    const std::size_t odds = line.size() / 2;
    return (nuls[1] == 0 && nuls[0] > 0 && nuls[0] * 2 >= evens) ||
           (nuls[0] == 0 && nuls[1] > 0 && nuls[1] * 2 >= odds);
}

}  // namespace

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
    if (line.size() > kMaxKeyTextBytes) {
        return KeyReadFailed(tooLong(what));
    }
    // Without its byte-order mark, UTF-16 reads as bytes with NULs between,
    // which the key's checks refuse: say why.
    const bool utf16 = looksLikeUtf16(line.view());
    const std::string utf16Note = what + " looks like UTF-16 without a byte-order mark";
    if (!IsValidUtf8(line.view())) {
        return KeyReadFailed(what + ": not valid UTF-8 (" +
                             (utf16 ? utf16Note + "; save it with one, or as UTF-8"
                                    : std::string("save it as UTF-8 or UTF-16")) +
                             ")");
    }
    KeyRead read = KeyReadSucceeded(std::move(line));
    if (utf16) {
        read.note = utf16Note;
    }
    return read;
}

}  // namespace taviencrypt::cli
