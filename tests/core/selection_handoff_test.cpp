#include "core/selection_handoff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace taviencrypt;

Handoff::Token tokenOf(uint8_t seed) {
    Handoff::Token token{};
    for (std::size_t i = 0; i < token.size(); ++i) {
        token[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return token;
}

void putWordAt(std::vector<uint8_t>& message, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        message[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Where the fields of the header sit, for the cases that spoil one.
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kDirectionAt = 8;
constexpr std::size_t kTokenAt = 12;
constexpr std::size_t kCountAt = kTokenAt + Handoff::kTokenBytes;
constexpr std::size_t kFirstLengthAt = kCountAt + 4;

TEST(Handoff, PathsComeThroughAsTheyWereSent) {
    const std::string loneSurrogate = "C:\\odd\xED\xA0\x80name.txt";  // a name Windows allows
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
    ASSERT_TRUE(DecodeHandoff(good.data(), good.size(), sent.token, Direction::Encrypt));

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
        Handoff::Token expectedToken;
        Direction expected;
    };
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
        std::vector<uint8_t> message = good;
        c.spoil(message);
        EXPECT_FALSE(DecodeHandoff(message.data(), message.size(), c.expectedToken, c.expected));
    }
    EXPECT_FALSE(DecodeHandoff(nullptr, good.size(), sent.token, Direction::Encrypt));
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
    EXPECT_TRUE(gate.open(start + quiet + 1s));
    EXPECT_EQ(gate.remaining(start + quiet), quiet - 1ms);
    EXPECT_FALSE(gate.open(start + 2 * quiet - 1ms));
    EXPECT_EQ(gate.remaining(start + 2 * quiet), 0ms);

    // Nothing taken: it closes by itself once the quiet time has passed.
    HandoffGate idle(start);
    EXPECT_FALSE(idle.open(start + quiet));

    // A job or a selection of the user's own closes it at once, for good.
    HandoffGate closed(start);
    closed.close();
    EXPECT_FALSE(closed.open(start));
    closed.taken(start + 1ms);
    EXPECT_FALSE(closed.open(start + 2ms));
    EXPECT_EQ(closed.remaining(start), 0ms);
}

}  // namespace
