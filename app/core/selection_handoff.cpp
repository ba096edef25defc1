/*
 * Packs a list of chosen paths into a byte message and unpacks it on the receiving side. The
 * message is a header of tag, version, direction, token and path count, then each path as a count
 * of UTF-16 units and the units themselves, low byte first throughout. Both directions apply the
 * same path rules, and one bad path refuses the whole message. DecodeHandoff reads through a
 * bounded Reader and yields a result only when the token and direction match and no bytes are left
 * over. The gate at the end tells how long to go on waiting.
 */
#include "selection_handoff.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/text_codec.h"

namespace taviencrypt {

namespace {

// Tag, version, direction, token and path count, in the order EncodeHandoff writes them; a change
// there must be made here and in DecodeHandoff too.
constexpr std::size_t kHeaderBytes = 4 + 4 + 4 + Handoff::kTokenBytes + 4;

void putWord(std::vector<uint8_t>& out, uint32_t value) {
    // Low byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02 01, which
    // Reader::word puts together again.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Reads from a message without ever going past its end.
class Reader {
  public:
    Reader(const uint8_t* data, std::size_t size) : m_data(data), m_left(size) {}

    bool word(uint32_t& value) {
        if (m_left < 4) {
            return false;
        }
        value = static_cast<uint32_t>(m_data[0]) | static_cast<uint32_t>(m_data[1]) << 8 |
                static_cast<uint32_t>(m_data[2]) << 16 | static_cast<uint32_t>(m_data[3]) << 24;
        advance(4);
        return true;
    }
    bool bytes(uint8_t* out, std::size_t count) {
        if (m_left < count) {
            return false;
        }
        std::memcpy(out, m_data, count);
        advance(count);
        return true;
    }
    bool units(std::u16string& out, std::size_t count) {
        // Divides what is left rather than doubling count, which could overflow. With 5 bytes
        // left, 2 units fit and 3 are refused. The test comes before resize, so a false length
        // allocates nothing.
        if (m_left / 2 < count) {
            return false;
        }
        out.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = static_cast<char16_t>(m_data[2 * i] | m_data[2 * i + 1] << 8);
        }
        advance(2 * count);
        return true;
    }
    bool atEnd() const { return m_left == 0; }

  private:
    void advance(std::size_t count) {
        m_data += count;
        m_left -= count;
    }
    const uint8_t* m_data;
    std::size_t m_left;
};

bool acceptableUnits(const std::u16string& units) {
    // A zero unit inside a path is refused, since an interface that takes zero-terminated strings
    // would see only the part before it.
    return !units.empty() && units.size() <= kHandoffMaxPathUnits &&
           units.find(u'\0') == std::u16string::npos;
}

bool separator(char c) {
    return c == '\\' || c == '/';
}

char upper(char c) {
    // Folds ASCII letters alone and does not depend on the locale; bytes of longer UTF-8
    // characters pass through unchanged.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool startsWithNoCase(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) {
        return false;
    }
    for (std::size_t i = 0; i < start.size(); ++i) {
        // Only text is folded, so start has to be given in upper case.
        if (upper(text[i]) != start[i]) {
            return false;
        }
    }
    return true;
}

// A name that Windows opens as a device in any folder: with an extension
// or a stream too, and with blanks before them.
bool deviceName(std::string_view component) {
    // For "com1 .txt" the stem is "com1 ", the loop below drops the blank, and the folded name
    // COM1 is refused.
    std::string_view stem = component.substr(0, component.find_first_of(".:"));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    std::string name;
    for (const char c : stem) {
        name += upper(c);
    }
    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" ||
        name == "CONOUT$") {
        return true;
    }
    if (!startsWithNoCase(name, "COM") && !startsWithNoCase(name, "LPT")) {
        return false;
    }
    // Exactly one digit may follow: COM1 is a device, COM10 and plain COM are not. The two-byte
    // strings are the superscript digits one, two and three in UTF-8, which Windows accepts in
    // these names as well.
    const std::string_view number = std::string_view(name).substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Where the component that starts at from ends.
std::size_t componentEnd(std::string_view path, std::size_t from, bool verbatim) {
    while (from < path.size() && (verbatim ? path[from] != '\\' : !separator(path[from]))) {
        ++from;
    }
    return from;
}

// The components of a path after its root. Behind \\?\ Windows takes each as
// it is, so only a backslash parts them and a component that it would have
// cut or resolved elsewhere (empty, ".", "..", a trailing dot or blank) is
// refused; elsewhere Windows resolves those itself.
bool acceptableComponents(std::string_view rest, bool verbatim) {
    // An empty rest passes, so a bare drive root is accepted. One separator at the very end passes
    // too, even behind the verbatim prefix, because the loop stops before it would see an empty
    // component.
    for (std::size_t at = 0; at < rest.size();) {
        const std::size_t end = componentEnd(rest, at, verbatim);
        const std::string_view component = rest.substr(at, end - at);
        if (verbatim && (component.empty() || component.back() == '.' || component.back() == ' ' ||
                         component.find('/') != std::string_view::npos)) {
            return false;
        }
        if (deviceName(component)) {
            return false;
        }
        // Steps over the separator that ended this component.
        at = end + 1;
    }
    return true;
}

// server\share and what follows, with both the server and the share named.
bool acceptableShare(std::string_view rest, bool verbatim) {
    // "server", "server\" and "\share" all fail here: the first has no separator, the second has
    // nothing after it, and the third has no server name.
    const std::size_t serverEnd = componentEnd(rest, 0, verbatim);
    if (serverEnd == 0 || serverEnd == rest.size() ||
        componentEnd(rest, serverEnd + 1, verbatim) == serverEnd + 1) {
        return false;
    }
    // Starts again from the server, so the server and share names go through the component rules
    // as well.
    return acceptableComponents(rest, verbatim);
}

bool driveRoot(std::string_view path, bool verbatim) {
    // The separator is required: "C:file" depends on the current folder of that drive and could
    // name different files in two processes.
    return path.size() >= 3 && upper(path[0]) >= 'A' && upper(path[0]) <= 'Z' && path[1] == ':' &&
           (verbatim ? path[2] == '\\' : separator(path[2]));
}

// A path that names the same file on the gathering side as on the sender's:
// X:\..., \\server\share\..., \\?\X:\... or \\?\UNC\server\share\...
bool acceptablePath(std::string_view path) {
    // Tested before the general double-separator case, which would refuse this prefix. Only the
    // exact backslash spelling gets the verbatim rules; "//?/C:/x" falls through and is refused
    // below.
    if (path.substr(0, 4) == "\\\\?\\") {
        const std::string_view rest = path.substr(4);
        if (driveRoot(rest, true)) {
            return acceptableComponents(rest.substr(3), true);
        }
        return startsWithNoCase(rest, "UNC\\") && acceptableShare(rest.substr(4), true);
    }
    if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
        // \\.\ and \\?\ with any slashes: devices, or a prefix misspelt.
        if (path.size() >= 3 && (path[2] == '.' || path[2] == '?') &&
            (path.size() == 3 || separator(path[3]))) {
            return false;
        }
        return acceptableShare(path.substr(2), false);
    }
    return driveRoot(path, false) && acceptableComponents(path.substr(3), false);
}

}  // namespace

std::vector<uint8_t> EncodeHandoff(const Handoff& handoff) {
    // An empty vector means refusal; a message that was built is never empty, as it holds at least
    // the header.
    if (handoff.paths.empty() || handoff.paths.size() > kHandoffMaxPaths) {
        return {};
    }
    std::vector<uint8_t> out;
    out.reserve(kHeaderBytes);
    putWord(out, kHandoffTag);
    putWord(out, kHandoffVersion);
    putWord(out, handoff.direction == Direction::Decrypt ? 1 : 0);
    out.insert(out.end(), handoff.token.begin(), handoff.token.end());
    putWord(out, static_cast<uint32_t>(handoff.paths.size()));
    for (const std::string& path : handoff.paths) {
        std::u16string units;
        // Surrogates are allowed here and kept in DecodeHandoff; the two options belong together,
        // so that both sides treat such names alike.
        if (!Utf16FromUtf8<char16_t>(path, units, InvalidUtf8::Refuse, Surrogates::Allow) ||
            !acceptableUnits(units) || !acceptablePath(path)) {
            return {};
        }
        putWord(out, static_cast<uint32_t>(units.size()));
        for (const char16_t unit : units) {
            out.push_back(static_cast<uint8_t>(unit));
            out.push_back(static_cast<uint8_t>(unit >> 8));
        }
    }
    return out;
}

std::optional<Handoff> DecodeHandoff(const void* data, std::size_t size,
                                     const Handoff::Token& expectedToken, Direction expected) {
    // A message shorter than the header is turned away before any field is read.
    if (data == nullptr || size < kHeaderBytes) {
        return std::nullopt;
    }
    Reader reader(static_cast<const uint8_t*>(data), size);
    uint32_t tag = 0;
    uint32_t version = 0;
    uint32_t direction = 0;
    uint32_t count = 0;
    Handoff handoff;
    // The order of the tests is the order of the fields, as each read moves the reader on. The
    // count is bounded here, before it is used to reserve memory below.
    if (!reader.word(tag) || tag != kHandoffTag || !reader.word(version) ||
        version != kHandoffVersion || !reader.word(direction) || direction > 1 ||
        !reader.bytes(handoff.token.data(), handoff.token.size()) ||
        handoff.token != expectedToken || !reader.word(count) || count == 0 ||
        count > kHandoffMaxPaths) {
        return std::nullopt;
    }
    handoff.direction = direction == 1 ? Direction::Decrypt : Direction::Encrypt;
    if (handoff.direction != expected) {
        return std::nullopt;
    }
    handoff.paths.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        std::u16string units;
        // The length is checked against the limit before the units are read, so the string never
        // grows past it.
        if (!reader.word(length) || length == 0 || length > kHandoffMaxPathUnits ||
            !reader.units(units, length) || !acceptableUnits(units)) {
            return std::nullopt;
        }
        std::string path;
        Utf8FromUtf16(std::u16string_view(units), path, LoneSurrogate::Keep);
        // Checked again although EncodeHandoff did so: the bytes are judged by themselves, whoever
        // wrote them.
        if (!acceptablePath(path)) {
            return std::nullopt;
        }
        handoff.paths.push_back(std::move(path));
    }
    // Bytes after the last path mean that the count and the content disagree, so the whole message
    // is refused.
    if (!reader.atEnd()) {
        return std::nullopt;
    }
    return handoff;
}

std::chrono::milliseconds HandoffGate::remaining(Clock::time_point now) const {
    if (!open(now)) {
        return std::chrono::milliseconds{0};
    }
    // Rounded up, and at least 1 ms while the gate is open: 0.3 ms left gives 1 ms. Zero is thus
    // kept for a closed gate, and a caller that waits this long does not wake early through
    // rounding.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_last + kQuiet - now);
    return std::max(left, std::chrono::milliseconds{1});
}

}  // namespace taviencrypt
