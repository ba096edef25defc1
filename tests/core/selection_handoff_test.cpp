/*
 * Puts selections of paths through EncodeHandoff and DecodeHandoff and checks what arrives and
 * what is refused. Encoding answers an empty vector when it refuses, decoding answers no value,
 * and the receiver passes in the token and direction it expects. Bad input is made in two ways: by
 * spoiling a good message at known offsets, and by writing messages by hand so that the decoder is
 * judged without the encoder. The last test drives HandoffGate with time points of its own, so
 * nothing waits for a real clock.
 */
#include "core/selection_handoff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace taviencrypt;

// Gives byte i the value seed + 7 * i modulo 256, so seed 9 yields 9, 16, 23 and so on. Different
// seeds give tokens that differ in every byte, and the same seed gives the same token again.
Handoff::Token tokenOf(uint8_t seed) {
    Handoff::Token token{};
    for (std::size_t i = 0; i < token.size(); ++i) {
        token[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return token;
}

// Writes the value least significant byte first: 0x7FFF becomes FF 7F 00 00. It overwrites four
// bytes that must already exist, so a caller has to make the message long enough beforehand.
void putWordAt(std::vector<uint8_t>& message, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        message[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Where the fields of the header sit, for the cases that spoil one.
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kDirectionAt = 8;
constexpr std::size_t kTokenAt = 12;
// Computed from the token's length, so the count and the first path's length move along if
// kTokenBytes changes.
constexpr std::size_t kCountAt = kTokenAt + Handoff::kTokenBytes;
constexpr std::size_t kFirstLengthAt = kCountAt + 4;

TEST(Handoff, PathsComeThroughAsTheyWereSent) {
    // ED A0 80 is U+D800 in three-byte form, which strict UTF-8 refuses. The handoff has to carry
    // it unchanged all the same, or such a file could not be selected.
    const std::string loneSurrogate = "C:\\odd\xED\xA0\x80name.txt";  // a name Windows allows
    // The drive and its backslash take three units, so this path has exactly kHandoffMaxPathUnits.
    // The refused one in the next test has one unit more.
    const std::string longest = "C:\\" + std::string(kHandoffMaxPathUnits - 3, 'a');
    const std::vector<std::vector<std::string>> selections = {
        {"C:\\Users\\me\\a.txt"},
        {"C:\\a b\\Zoë.txt", "\\\\server\\share\\ Ω \xF0\x9F\x94\x91.bin", loneSurrogate},
        {longest},
    };
    for (const Direction direction : {Direction::Encrypt, Direction::Decrypt}) {
        for (const auto& paths : selections) {
            Handoff sent;
            sent.direction = direction;
            sent.token = tokenOf(3);
            sent.paths = paths;
            const std::vector<uint8_t> message = EncodeHandoff(sent);
            ASSERT_FALSE(message.empty());
            const auto got = DecodeHandoff(message.data(), message.size(), sent.token, direction);
            ASSERT_TRUE(got.has_value()) << paths.front().substr(0, 40);
            EXPECT_EQ(got->paths, paths);
            EXPECT_EQ(got->direction, direction);
        }
    }
}

TEST(Handoff, NothingIsSentThatCouldNotComeThrough) {
    // One bad path refuses the whole selection, even behind a good one. The explicit length 6
    // keeps the zero byte inside the string, where a plain literal would end at it. The last two
    // entries are each one past a bound: a path of kHandoffMaxPathUnits + 1 units and a list of
    // kHandoffMaxPaths + 1 paths.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {""},
        {"C:\\a", std::string("C:\\b\0c", 6)},
        {"C:\\not utf-8 \xE9.txt"},
        {"C:\\" + std::string(kHandoffMaxPathUnits - 2, 'a')},
        std::vector<std::string>(kHandoffMaxPaths + 1, "C:\\a"),
    };
    for (const auto& paths : refused) {
        Handoff sent;
        sent.paths = paths;
        EXPECT_TRUE(EncodeHandoff(sent).empty()) << paths.size();
    }
}

// Every way a message can be wrong is refused as a whole, so that no part of
// it lands in the selection.
TEST(Handoff, MalformedOrForeignMessagesAreRefused) {
    Handoff sent;
    sent.direction = Direction::Encrypt;
    sent.token = tokenOf(9);
    sent.paths = {"C:\\one.txt", "C:\\two.txt"};
    const std::vector<uint8_t> good = EncodeHandoff(sent);
    // The untouched message has to decode first; otherwise the refusals below would prove nothing
    // about the change each case makes.
    ASSERT_TRUE(DecodeHandoff(good.data(), good.size(), sent.token, Direction::Encrypt));

    // The spoiler edits the bytes, while the other two fields are what the receiver expects. The
    // first two cases leave the bytes alone and vary only that expectation.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
        Handoff::Token expectedToken;
        Direction expected;
    };
    // Both paths have 10 units, so each takes 4 + 20 bytes. A count of 1 therefore leaves 24 bytes
    // unread, a count of 3 asks for a length where the message has ended, and a length of 0x7FFF
    // units would need 65534 bytes.
    const Case cases[] = {
        {"another token", [](auto&) {}, tokenOf(10), Direction::Encrypt},
        {"the other direction", [](auto&) {}, tokenOf(9), Direction::Decrypt},
        {"another tag", [](auto& m) { m[0] ^= 1; }, tokenOf(9), Direction::Encrypt},
        {"another version", [](auto& m) { putWordAt(m, kVersionAt, 2); }, tokenOf(9),
         Direction::Encrypt},
        {"no such direction", [](auto& m) { putWordAt(m, kDirectionAt, 2); }, tokenOf(9),
         Direction::Encrypt},
        {"a token byte changed", [](auto& m) { m[kTokenAt + 15] ^= 0x80; }, tokenOf(9),
         Direction::Encrypt},
        {"no paths", [](auto& m) { putWordAt(m, kCountAt, 0); }, tokenOf(9), Direction::Encrypt},
        {"more paths than sent", [](auto& m) { putWordAt(m, kCountAt, 3); }, tokenOf(9),
         Direction::Encrypt},
        {"fewer paths than sent", [](auto& m) { putWordAt(m, kCountAt, 1); }, tokenOf(9),
         Direction::Encrypt},
        {"a count beyond the bound", [](auto& m) { putWordAt(m, kCountAt, kHandoffMaxPaths + 1); },
         tokenOf(9), Direction::Encrypt},
        {"a length past the end", [](auto& m) { putWordAt(m, kFirstLengthAt, 0x7FFF); }, tokenOf(9),
         Direction::Encrypt},
        {"a huge length", [](auto& m) { putWordAt(m, kFirstLengthAt, 0xFFFFFFFF); }, tokenOf(9),
         Direction::Encrypt},
        {"an empty path", [](auto& m) { putWordAt(m, kFirstLengthAt, 0); }, tokenOf(9),
         Direction::Encrypt},
        {"U+0000 inside a path",
         [](auto& m) {
             // Four length bytes come first, then two bytes for each unit, so offsets 2 and 3 hold
             // the second unit, the colon of the first path. Both must be cleared to make it
             // U+0000.
             m[kFirstLengthAt + 4 + 2] = 0;
             m[kFirstLengthAt + 4 + 3] = 0;
         },
         tokenOf(9), Direction::Encrypt},
        {"a byte too many", [](auto& m) { m.push_back(0); }, tokenOf(9), Direction::Encrypt},
        {"a byte too few", [](auto& m) { m.pop_back(); }, tokenOf(9), Direction::Encrypt},
        {"only the header", [](auto& m) { m.resize(kFirstLengthAt); }, tokenOf(9),
         Direction::Encrypt},
        {"shorter than the header", [](auto& m) { m.resize(kCountAt); }, tokenOf(9),
         Direction::Encrypt},
        {"nothing", [](auto& m) { m.clear(); }, tokenOf(9), Direction::Encrypt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils a fresh copy, so the damage of one does not carry over into the next.
        std::vector<uint8_t> message = good;
        c.spoil(message);
        EXPECT_FALSE(DecodeHandoff(message.data(), message.size(), c.expectedToken, c.expected));
    }
    // A null pointer with a size above zero has to be refused before any byte is read.
    EXPECT_FALSE(DecodeHandoff(nullptr, good.size(), sent.token, Direction::Encrypt));
}

// A message as a sender of its own could write it, for paths that
// EncodeHandoff refuses to send. Paths of ASCII only.
std::vector<uint8_t> messageOf(const std::vector<std::string>& paths, const Handoff::Token& token) {
    // The zeros also fill the direction word, which is not written below; the test decodes with
    // Direction::Encrypt to match it.
    std::vector<uint8_t> message(kCountAt, 0);
    putWordAt(message, 0, kHandoffTag);
    putWordAt(message, kVersionAt, kHandoffVersion);
    std::copy(token.begin(), token.end(), message.begin() + kTokenAt);
    const auto append = [&](uint32_t value) {
        message.resize(message.size() + 4);
        putWordAt(message, message.size() - 4, value);
    };
    append(static_cast<uint32_t>(paths.size()));
    for (const std::string& path : paths) {
        // Lengths count UTF-16 units, not bytes. An ASCII character is one unit, sent as its own
        // byte and a zero, so the string's size is the right count; a path with other characters
        // would come out wrong.
        append(static_cast<uint32_t>(path.size()));
        for (const char c : path) {
            message.push_back(static_cast<uint8_t>(c));
            message.push_back(0);
        }
    }
    return message;
}

// The forms of a Windows path the gathering dialog reads as the sender
// meant them: a drive, a share, and both behind the \\?\ prefix, whose
// paths Windows takes as they are. Refused: the device namespace, every other
// form behind that prefix, a device name anywhere (it opens the device, not a
// file), and, behind the prefix, a component that Windows would otherwise
// have cut (".", "..", a trailing dot or blank): it names another file there.
TEST(Handoff, PathsAreTakenOrRefusedByTheirForm) {
    struct Case {
        const char* name;
        std::string path;
        bool taken;
    };
    // A name is a device only if the whole word before a dot, colon or trailing blank matches:
    // CONSOLE, COM10 and nullish pass, while aux.txt, "nul .txt" and CON:x do not.
    const Case cases[] = {
        {"drive", "C:\\Users\\me\\a.txt", true},
        {"drive_small_letter", "d:\\a.txt", true},
        {"share", "\\\\server\\share\\folder\\a.txt", true},
        {"share_named_like_a_host", "\\\\files.example\\share$\\a.b.txt", true},
        {"long_drive", "\\\\?\\C:\\Users\\me\\a.txt", true},
        {"long_share", "\\\\?\\UNC\\server\\share\\a.txt", true},
        {"long_share_small_letters", "\\\\?\\unc\\server\\share\\a.txt", true},
        {"names_that_only_start_like_devices", "C:\\CONSOLE\\COM10.txt\\nullish\\auxiliary", true},
        {"dots_in_a_drive_path", "C:\\a\\..\\b.\\c", true},
        {"relative", "a.txt", false},
        {"drive_relative", "C:a.txt", false},
        {"root_relative", "\\a.txt", false},
        {"device_namespace", "\\\\.\\C:\\a.txt", false},
        {"device_namespace_drive", "\\\\.\\PhysicalDrive0", false},
        {"device_namespace_slashes", "//./C:/a.txt", false},
        {"long_with_slashes", "//?/C:/a.txt", false},
        {"globalroot", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\a.txt", false},
        {"volume_guid", "\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\a.txt", false},
        {"long_pipe", "\\\\?\\pipe\\x", false},
        {"long_drive_without_root", "\\\\?\\C:a.txt", false},
        {"long_share_without_share", "\\\\?\\UNC\\server", false},
        {"nt_prefix", "\\??\\C:\\a.txt", false},
        {"share_without_share", "\\\\server", false},
        {"share_with_empty_share", "\\\\server\\\\a.txt", false},
        {"device", "C:\\NUL", false},
        {"device_small_letters", "C:\\dir\\con", false},
        {"device_with_extension", "C:\\dir\\aux.txt", false},
        {"device_as_folder", "C:\\PRN\\a.txt", false},
        {"device_com", "C:\\com1", false},
        {"device_lpt_with_extension", "C:\\LPT9.log", false},
        {"device_with_blank_before_the_dot", "C:\\nul .txt", false},
        {"device_with_stream", "C:\\dir\\CON:x", false},
        {"console_input", "C:\\CONIN$", false},
        {"device_on_a_share", "\\\\server\\share\\PRN", false},
        {"device_as_share", "\\\\server\\NUL\\a.txt", false},
        {"device_in_a_long_path", "\\\\?\\C:\\dir\\COM3.txt", false},
        {"long_dot", "\\\\?\\C:\\a\\.\\b", false},
        {"long_dot_dot", "\\\\?\\C:\\a\\..\\b", false},
        {"long_trailing_dot", "\\\\?\\C:\\a.\\b", false},
        {"long_trailing_blank", "\\\\?\\C:\\a \\b", false},
        {"long_last_trailing_dot", "\\\\?\\C:\\a\\b.", false},
        {"long_empty_component", "\\\\?\\C:\\a\\\\b", false},
        {"long_share_trailing_dot", "\\\\?\\UNC\\server\\share.\\a", false},
        {"long_slash_inside", "\\\\?\\C:\\a/b", false},
    };
    const Handoff::Token token = tokenOf(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handoff sent;
        sent.token = token;
        // The good path in front makes sure that the second one decides, and that a refusal takes
        // the whole selection with it.
        sent.paths = {"C:\\first.txt", c.path};
        const std::vector<uint8_t> encoded = EncodeHandoff(sent);
        EXPECT_EQ(!encoded.empty(), c.taken);
        // Built by hand because EncodeHandoff returns nothing for the refused paths. The decoder
        // has to reach the same verdict by itself, since it cannot rely on the sender having
        // checked.
        const std::vector<uint8_t> message = messageOf(sent.paths, token);
        const auto got = DecodeHandoff(message.data(), message.size(), token, Direction::Encrypt);
        EXPECT_EQ(got.has_value(), c.taken);
        if (got) {
            EXPECT_EQ(got->paths, sent.paths);
        }
    }
}

// Device names with a superscript digit are devices too.
TEST(Handoff, SuperscriptDevicesAreRefused) {
    // C2 B9 is superscript one and C2 B3 superscript three.
    for (const char* path : {"C:\\COM\xC2\xB9", "C:\\lpt\xC2\xB3.txt"}) {
        Handoff sent;
        sent.paths = {path};
        EXPECT_TRUE(EncodeHandoff(sent).empty()) << path;
    }
    Handoff sent;
    // Two superscript digits are no device number, just as COM10 is none. This also shows that a
    // Handoff with its default token and direction can be encoded, so the refusals above come from
    // the paths.
    sent.paths = {"C:\\COM\xC2\xB9\xC2\xB9"};
    EXPECT_FALSE(EncodeHandoff(sent).empty());
}

TEST(HandoffGate, OpenWhileFilesKeepComingClosedForGoodOnceClosed) {
    using namespace std::chrono_literals;
    const HandoffGate::Clock::time_point start{};
    const auto quiet = HandoffGate::kQuiet;

    HandoffGate gate(start);
    EXPECT_TRUE(gate.open(start));
    EXPECT_EQ(gate.remaining(start), quiet);
    EXPECT_TRUE(gate.open(start + quiet - 1ms));
    // Files taken late in the quiet time keep it open for another one.
    gate.taken(start + quiet - 1ms);
    // The files taken at quiet - 1ms moved the end to 2 * quiet - 1ms. This line needs kQuiet to
    // be longer than 1s + 1ms.
    EXPECT_TRUE(gate.open(start + quiet + 1s));
    // From quiet to the new end at 2 * quiet - 1ms leaves quiet - 1ms.
    EXPECT_EQ(gate.remaining(start + quiet), quiet - 1ms);
    // The end itself already counts as closed.
    EXPECT_FALSE(gate.open(start + 2 * quiet - 1ms));
    // One millisecond past the end the answer is zero, not a negative time.
    EXPECT_EQ(gate.remaining(start + 2 * quiet), 0ms);

    // Nothing taken: it closes by itself once the quiet time has passed.
    HandoffGate idle(start);
    EXPECT_FALSE(idle.open(start + quiet));

    // A job or a selection of the user's own closes it at once, for good.
    HandoffGate closed(start);
    closed.close();
    EXPECT_FALSE(closed.open(start));
    // Files reported after the close must not start another quiet time.
    closed.taken(start + 1ms);
    EXPECT_FALSE(closed.open(start + 2ms));
    EXPECT_EQ(closed.remaining(start), 0ms);
}

}  // namespace
