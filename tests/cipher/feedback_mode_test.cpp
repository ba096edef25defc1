/*
 * Pins down the cfb_ calls through a register that outlives each call. cfb_Init loads it, each
 * block is XORed with it, and the ciphertext of that block then replaces it, whichever direction
 * is run. A second load is refused until cfb_Reset, so the fixture resets before and after each
 * test. The tests work with byte patterns whose XOR can be checked by hand, and read the register
 * back by encrypting zeros.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel.h"

namespace {

using Block = std::array<uint8_t, 128>;

const char kOverlongMessage[] = "Cipher: Source length exceeds maximum block length!\n";

// Byte i holds i, so a shifted or misplaced byte shows up at once, and a block of 0x41 combined
// with it gives 0x41 ^ i.
Block counting() {
    Block b{};
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<uint8_t>(i);
    }
    return b;
}

Block filled(uint8_t value) {
    Block b;
    b.fill(value);
    return b;
}

class FeedbackMode : public ::testing::Test {
  protected:
    void SetUp() override { cfb_Reset(); }
    void TearDown() override { cfb_Reset(); }

    // The register as the next block would see it: encrypting zeros yields the
    // register and puts the same bytes back, so this does not disturb it.
    static Block peekRegister() {
        // The length has to be 128: a smaller one would cut what feeds back and so change the
        // register being looked at.
        Block zeros{};
        EXPECT_EQ(cfb_Encrypt(zeros.data(), 128), 1);
        return zeros;
    }
};

TEST_F(FeedbackMode, WorkedExampleEncrypts) {
    const Block iv = counting();
    ASSERT_EQ(cfb_Init(iv.data(), 128), 1);

    Block block0 = filled(0x41);
    EXPECT_EQ(cfb_Encrypt(block0.data(), 128), 1);
    for (std::size_t i = 0; i < 128; ++i) {
        ASSERT_EQ(block0[i], 0x41 ^ i) << i;
    }
    // The register now holds 0x41 ^ i, so a second block of 0x41 gives 0x41 ^ 0x41 ^ i = i, the
    // counting pattern again.
    Block block1 = filled(0x41);
    EXPECT_EQ(cfb_Encrypt(block1.data(), 128), 1);
    EXPECT_EQ(block1, counting());
    EXPECT_EQ(peekRegister(), counting()) << "the register holds the last ciphertext";
}

TEST_F(FeedbackMode, WorkedExampleDecryptsInPlace) {
    const Block iv = counting();
    Block block0{};
    for (std::size_t i = 0; i < 128; ++i) {
        block0[i] = static_cast<uint8_t>(0x41 ^ i);
    }
    // Decryption overwrites block0, so the ciphertext is copied first, both to compare with the
    // register and to run the sequence a second time.
    const Block cipher0 = block0;
    // Counting bytes serve as the second ciphertext: i ^ (0x41 ^ i) = 0x41, provided the first
    // ciphertext was fed back.
    Block block1 = counting();

    ASSERT_EQ(cfb_Init(iv.data(), 128), 1);
    EXPECT_EQ(cfb_Decrypt(block0.data(), 128), 1);
    EXPECT_EQ(block0, filled(0x41));
    EXPECT_EQ(peekRegister(), cipher0) << "the incoming ciphertext, not the plaintext";

    cfb_Reset();
    ASSERT_EQ(cfb_Init(iv.data(), 128), 1);
    block0 = cipher0;
    EXPECT_EQ(cfb_Decrypt(block0.data(), 128), 1);
    EXPECT_EQ(cfb_Decrypt(block1.data(), 128), 1);
    EXPECT_EQ(block0, filled(0x41));
    EXPECT_EQ(block1, filled(0x41));
}

TEST_F(FeedbackMode, BlockCallsOnAnEmptyRegisterAreSilentNoOps) {
    testing::internal::CaptureStderr();
    Block b = filled(0x41);
    EXPECT_EQ(cfb_Encrypt(b.data(), 128), 0);
    EXPECT_EQ(cfb_Decrypt(b.data(), 128), 0);
    EXPECT_EQ(cfb_Reset(), 0) << "also on an empty register";

    const Block iv = counting();
    ASSERT_EQ(cfb_Init(iv.data(), 0), 1) << "a load of 0 bytes is accepted";
    EXPECT_EQ(cfb_Encrypt(b.data(), 128), 0) << "but leaves the register empty";

    // No reset comes before this load, so it also shows that the load of 0 bytes did not count as
    // one.
    ASSERT_EQ(cfb_Init(iv.data(), 128), 1);
    EXPECT_EQ(cfb_Reset(), 0);
    EXPECT_EQ(cfb_Decrypt(b.data(), 128), 0) << "reset empties it";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(b, filled(0x41));
}

TEST_F(FeedbackMode, SecondLoadIsRefusedAndTheFirstValueKept) {
    const Block first = counting();
    const Block second = filled(0x77);
    ASSERT_EQ(cfb_Init(first.data(), 128), 1);
    EXPECT_EQ(cfb_Init(second.data(), 128), 0);
    // The return value alone would not reveal a partly applied second load; bytes of 0x77 here
    // would.
    EXPECT_EQ(peekRegister(), first);
}

TEST_F(FeedbackMode, OverlongRegisterRefusesBlocksWithTheMessage) {
    std::vector<uint8_t> data(70000, 0x33);
    // 129 is the first length past a block. 65535 and 65536 lie on either side of the 16-bit
    // limit: cut to 16 bits, 65536 would become 0 and pass for an empty register, and 70000 would
    // become 4464.
    for (uint32_t length : {129U, 200U, 65535U, 65536U, 70000U}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(cfb_Init(data.data(), length), 1);
        EXPECT_EQ(cfb_Init(data.data(), 5), 0) << "an overlong register counts as loaded";

        Block b = filled(0x41);
        testing::internal::CaptureStderr();
        EXPECT_EQ(cfb_Encrypt(b.data(), 128), 0);
        EXPECT_EQ(cfb_Decrypt(b.data(), 128), 0);
        // One message for each refused call, in contrast to the silent refusal on an empty
        // register.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(kOverlongMessage) + kOverlongMessage);
        EXPECT_EQ(b, filled(0x41));

        EXPECT_EQ(cfb_Reset(), 0);
        const Block iv = counting();
        ASSERT_EQ(cfb_Init(iv.data(), 128), 1) << "reset leaves overlong";
        EXPECT_EQ(peekRegister(), iv) << "and nothing of the overlong load remains";
        // Without this the load at the next length would be refused.
        cfb_Reset();
    }
}

TEST_F(FeedbackMode, ShortRegisterCombinesOnlyItsLength) {
    const Block iv = counting();
    ASSERT_EQ(cfb_Init(iv.data(), 16), 1);

    Block b0 = filled(0x41);
    ASSERT_EQ(cfb_Encrypt(b0.data(), 128), 1);
    for (std::size_t i = 0; i < 128; ++i) {
        ASSERT_EQ(b0[i], i < 16 ? (0x41 ^ i) : 0x41) << i;
    }
    // Though the first call passed 128, the register stays 16 bytes long. It now holds 0x41 ^ i
    // for those 16, so the second block starts with i and its remaining bytes pass unchanged.
    Block b1 = filled(0x41);
    ASSERT_EQ(cfb_Encrypt(b1.data(), 128), 1);
    for (std::size_t i = 0; i < 128; ++i) {
        ASSERT_EQ(b1[i], i < 16 ? i : 0x41) << "combined with this block's first 16 bytes, " << i;
    }
}

TEST_F(FeedbackMode, BlockLengthSetsHowMuchFeedsBack) {
    struct Case {
        const char* name;
        uint32_t len;
        Block expectedSecond;
    };
    // With length 2 the register keeps the first two ciphertext bytes, 0x41 and 0x40. The next
    // block of 0x41 then starts with 0x00 and 0x01, and stays 0x41 from byte 2 on.
    Block afterTwo = filled(0x41);
    afterTwo[0] = 0x00;
    afterTwo[1] = 0x01;
    const Case cases[] = {
        {"len_2_keeps_two_bytes", 2, afterTwo},
        {"len_0_keeps_nothing", 0, filled(0x41)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Block iv = counting();
        ASSERT_EQ(cfb_Init(iv.data(), 128), 1);
        Block first = filled(0x41);
        ASSERT_EQ(cfb_Encrypt(first.data(), c.len), 1);
        for (std::size_t i = 0; i < 128; ++i) {
            ASSERT_EQ(first[i], 0x41 ^ i) << "the whole block is combined, " << i;
        }
        Block second = filled(0x41);
        // This must return 1 for length 0 as well: a register cut to nothing by feedback still
        // accepts blocks, unlike one that was not loaded, which returns 0.
        ASSERT_EQ(cfb_Encrypt(second.data(), 128), 1);
        EXPECT_EQ(second, c.expectedSecond);
        cfb_Reset();
    }
}

TEST_F(FeedbackMode, OverlongBlockLengthTouchesNothingPastTheBlock) {
    const Block iv = counting();
    std::vector<uint8_t> buf(300, 0x41);
    ASSERT_EQ(cfb_Init(iv.data(), 128), 1);
    ASSERT_EQ(cfb_Encrypt(buf.data(), 300), 1);
    for (std::size_t i = 128; i < buf.size(); ++i) {
        ASSERT_EQ(buf[i], 0x41) << i;
    }
    Block expected{};
    for (std::size_t i = 0; i < 128; ++i) {
        expected[i] = static_cast<uint8_t>(0x41 ^ i);
    }
    EXPECT_EQ(peekRegister(), expected) << "at most 128 bytes feed back";

    // No reset is needed here: peekRegister left a full register, and only the bytes past 128 are
    // checked.
    std::vector<uint8_t> cipher(300, 0x10);
    ASSERT_EQ(cfb_Decrypt(cipher.data(), 300), 1);
    for (std::size_t i = 128; i < cipher.size(); ++i) {
        ASSERT_EQ(cipher[i], 0x10) << i;
    }
}

TEST_F(FeedbackMode, RoundTripWithMixedBlockLengths) {
    const Block iv = counting();
    const uint32_t lengths[] = {128, 5, 128, 0, 77, 128};
    std::vector<Block> plain;
    for (std::size_t k = 0; k < std::size(lengths); ++k) {
        Block b{};
        for (std::size_t i = 0; i < 128; ++i) {
            // The cast keeps the low 8 bits, so k = 5, i = 127 gives 1044 and is stored as 20. The
            // k * 31 term makes the blocks differ, so mixed-up blocks would not compare equal.
            b[i] = static_cast<uint8_t>(k * 31 + i * 7);
        }
        plain.push_back(b);
    }
    std::vector<Block> work = plain;
    ASSERT_EQ(cfb_Init(iv.data(), 128), 1);
    for (std::size_t k = 0; k < work.size(); ++k) {
        cfb_Encrypt(work[k].data(), lengths[k]);
    }
    cfb_Reset();
    ASSERT_EQ(cfb_Init(iv.data(), 128), 1);
    // Decryption has to repeat the same lengths in the same order, because each length decides how
    // much of that ciphertext the next block is combined with.
    for (std::size_t k = 0; k < work.size(); ++k) {
        cfb_Decrypt(work[k].data(), lengths[k]);
        EXPECT_EQ(work[k], plain[k]) << "block " << k;
    }
}

}  // namespace
