/*
 * Checks the key setup from outside, comparing the words it builds with a reference computation
 * and with products worked out one by one. kr_Init builds one sequence for the whole process and
 * refuses another until kr_freeAll, so the fixture releases before and after each test. The words
 * are copied out while the sequence is held, since releasing wipes and frees them. Other tests fix
 * the order of the refusals and follow how single key bytes carry through the recurrence.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quorvel.h"
#include "reference_cipher.h"

namespace {

// Compared with the whole of stderr, so it must match the text in kr_Init to the byte, newline
// included.
const char kShortKeyMessage[] = "Cipher: Key must at least have a length of 5 bytes!\n";

class KeySetup : public ::testing::Test {
  protected:
    void SetUp() override { kr_freeAll(); }
    void TearDown() override { kr_freeAll(); }

    // Call it only while a sequence is held, as the list is read straight away. The range check
    // comes before the cast, which would otherwise hide stray upper bits of the 32-bit word.
    static std::vector<uint8_t> taviBytes() {
        const WordList* list = kr_getTavi();
        std::vector<uint8_t> bytes;
        for (const uint32_t* w = list->words; w != list->end; ++w) {
            EXPECT_LE(*w, 0xFFU) << "every word holds one byte value";
            bytes.push_back(static_cast<uint8_t>(*w));
        }
        return bytes;
    }

    // Builds the sequence for key and returns its words, releasing it again.
    static std::vector<uint8_t> taviFor(const std::vector<uint8_t>& key) {
        EXPECT_EQ(kr_Init(key.data(), static_cast<uint32_t>(key.size())), 1);
        std::vector<uint8_t> words = taviBytes();
        kr_freeAll();
        return words;
    }

    // A fixed seed gives the same key on every run, so a failure can be repeated.
    static std::vector<uint8_t> randomKey(std::size_t length, unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<uint8_t> key(length);
        for (auto& b : key) {
            b = static_cast<uint8_t>(rng());
        }
        return key;
    }
};

TEST_F(KeySetup, MatchesTheRecurrenceForKeysOfManyLengths) {
    // 5 is the shortest key accepted. With 9 bytes, word 9 is the product of words 7 and 5; with
    // 10 it comes from the key. 4223 leaves only the last word to the recurrence, and 4224 leaves
    // none.
    for (std::size_t length : {5U, 6U, 8U, 9U, 10U, 31U, 32U, 33U, 100U, 4223U, 4224U}) {
        const std::vector<uint8_t> key = randomKey(length, static_cast<unsigned>(length));
        const std::vector<uint8_t> words = taviFor(key);
        ASSERT_EQ(words.size(), reference::kTaviWords);
        EXPECT_EQ(words, reference::taviSequence(key)) << "key length " << length;
    }
}

TEST_F(KeySetup, WordListShapeIsThatOfTheInterface) {
    const std::vector<uint8_t> key = randomKey(32, 1);
    ASSERT_EQ(kr_Init(key.data(), 32), 1);
    const WordList* list = kr_getTavi();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 4224);
    EXPECT_EQ(list->end, list->words + 4224);
    EXPECT_EQ(kr_getTavi(), list) << "the same record until released";
}

TEST_F(KeySetup, ThirtyTwoByteKeyFormsWords32To45FromTheRightPairs) {
    const std::vector<uint8_t> key = randomKey(32, 7);
    const std::vector<uint8_t> t = taviFor(key);
    auto mul = reference::gfMultiply;
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(t[i], mul(key[i], 9)) << i;
    }
    // Word 32 is the first formed by the recurrence. 36 and 45 are the multiples of 9 in this
    // range, and their neighbours 35, 37 and 44 show that the other pair of factors is used there
    // alone.
    EXPECT_EQ(t[32], mul(t[29], t[30]));
    EXPECT_EQ(t[33], mul(t[30], t[31]));
    EXPECT_EQ(t[34], mul(t[31], t[32]));
    EXPECT_EQ(t[35], mul(t[32], t[33]));
    EXPECT_EQ(t[36], mul(t[34], t[32])) << "a multiple of 9 takes words i-2 and i-4";
    EXPECT_EQ(t[37], mul(t[34], t[35]));
    EXPECT_EQ(t[44], mul(t[41], t[42]));
    EXPECT_EQ(t[45], mul(t[43], t[41]));
}

TEST_F(KeySetup, LengthFiveIsAcceptedAndFourRefusedWithTheMessage) {
    const std::vector<uint8_t> key = randomKey(5, 3);

    testing::internal::CaptureStderr();
    EXPECT_EQ(kr_Init(key.data(), 4), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kShortKeyMessage);
    EXPECT_EQ(kr_getTavi(), nullptr);

    // No release is needed first, because the refused call stored no sequence.
    testing::internal::CaptureStderr();
    EXPECT_EQ(kr_Init(key.data(), 5), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(taviBytes(), reference::taviSequence(key));
}

TEST_F(KeySetup, RefusalsRunInOrderAndChangeNothing) {
    const std::vector<uint8_t> first = randomKey(32, 11);
    const std::vector<uint8_t> second = randomKey(32, 12);

    testing::internal::CaptureStderr();
    EXPECT_EQ(kr_Init(nullptr, 32), 0);
    EXPECT_EQ(kr_Init(nullptr, 2), 0) << "a null key is refused before the length";
    // Every refusal returns 0, so the silence is what proves the order: had the length been tested
    // first, the call with length 2 would have written the short-key message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(kr_getTavi(), nullptr);

    ASSERT_EQ(kr_Init(first.data(), 32), 1);
    const WordList* held = kr_getTavi();
    testing::internal::CaptureStderr();
    EXPECT_EQ(kr_Init(second.data(), 32), 0);
    EXPECT_EQ(kr_Init(second.data(), 2), 0) << "an existing sequence is tested before the length";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(kr_getTavi(), held);
    EXPECT_EQ(taviBytes(), reference::taviSequence(first));
}

TEST_F(KeySetup, LifecycleOfTheSequence) {
    EXPECT_EQ(kr_getTavi(), nullptr) << "none before any setup";
    kr_freeAll();
    kr_freeAll();
    EXPECT_EQ(kr_getTavi(), nullptr) << "releasing nothing does nothing";

    const std::vector<uint8_t> key = randomKey(32, 5);
    // Releasing drops the sequence but not the product table, so the second setup for this key
    // runs on the table already built.
    const std::vector<uint8_t> once = taviFor(key);
    EXPECT_EQ(kr_getTavi(), nullptr) << "none after release";
    EXPECT_EQ(taviFor(key), once) << "the same key gives the same sequence again";
}

// Each of the 4224 words has a key byte of its own here, so the recurrence does not run and bytes
// from 4224 on are not read.
TEST_F(KeySetup, LongKeysUseOnlyTheirFirst4224Bytes) {
    const std::vector<uint8_t> longKey = randomKey(5000, 9);
    const std::vector<uint8_t> prefix(longKey.begin(), longKey.begin() + 4224);
    const std::vector<uint8_t> words = taviFor(longKey);
    EXPECT_EQ(words, taviFor(prefix));
    for (std::size_t i = 0; i < 4224; ++i) {
        ASSERT_EQ(words[i], reference::gfMultiply(longKey[i], 9)) << "word " << i;
    }
}

TEST_F(KeySetup, ZeroBytes) {
    EXPECT_EQ(taviFor(std::vector<uint8_t>(32, 0)), std::vector<uint8_t>(4224, 0))
        << "an all-zero key gives an all-zero sequence";

    // Words from 32 on reach back no further than word 29, so the zero at byte 10 is not used
    // again. Products of nonzero bytes in this field are nonzero, so no other word can become 0.
    std::vector<uint8_t> key(32, 0x5A);
    key[10] = 0;
    std::vector<uint8_t> t = taviFor(key);
    EXPECT_EQ(t[10], 0);
    for (std::size_t i = 0; i < 4224; ++i) {
        if (i != 10) {
            ASSERT_NE(t[i], 0) << "a zero among bytes 0..28 stays in its own word, " << i;
        }
    }

    // A zero in the last three bytes spreads to everything. With byte 31 zero, word 32 is still
    // nonzero, but 33 = 30 * 31 and 34 = 31 * 32 are 0, as are 35 and 36, and later words multiply
    // those. Hence the check starts at 34.
    for (std::size_t tail : {29U, 30U, 31U}) {
        std::vector<uint8_t> k = randomKey(32, 40);
        for (auto& b : k) {
            b |= 1;  // no zero elsewhere
        }
        // Has to follow the loop above, which would turn this zero into 1.
        k[tail] = 0;
        t = taviFor(k);
        for (std::size_t i = 34; i < 4224; ++i) {
            ASSERT_EQ(t[i], 0) << "zero at byte " << tail << ", word " << i;
        }
    }
}

TEST_F(KeySetup, KeysAgreeingInBytes29To31AgreeFromWord32On) {
    std::vector<uint8_t> a = randomKey(32, 21);
    std::vector<uint8_t> b = randomKey(32, 22);
    b[29] = a[29];
    b[30] = a[30];
    b[31] = a[31];
    const std::vector<uint8_t> ta = taviFor(a);
    const std::vector<uint8_t> tb = taviFor(b);
    // Makes sure the keys really differ in their first 29 bytes; otherwise the equality below
    // would prove nothing. Multiplying by 9 keeps distinct bytes distinct.
    EXPECT_NE(std::vector<uint8_t>(ta.begin(), ta.begin() + 29),
              std::vector<uint8_t>(tb.begin(), tb.begin() + 29));
    EXPECT_EQ(std::vector<uint8_t>(ta.begin() + 32, ta.end()),
              std::vector<uint8_t>(tb.begin() + 32, tb.end()));
}

}  // namespace
