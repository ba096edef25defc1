// Allocation failures inside the key setup, made through the test build's
// allocation seam: the library reports them, builds nothing and lets the
// program live on, and the next key setup works.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "allocation.h"
#include "product_table.h"
#include "quorvel.h"
#include "reference_cipher.h"

namespace {

std::vector<uint8_t> randomKey(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> key(32);
    for (auto& b : key) {
        b = static_cast<uint8_t>(rng());
    }
    return key;
}

std::vector<uint8_t> taviBytes() {
    const WordList* list = kr_getTavi();
    std::vector<uint8_t> bytes;
    for (const uint32_t* w = list->words; w != list->end; ++w) {
        bytes.push_back(static_cast<uint8_t>(*w));
    }
    return bytes;
}

// A key setup after a failed one: accepted, silent, and the right sequence.
void expectWorkingKeySetup(unsigned seed) {
    const std::vector<uint8_t> key = randomKey(seed);
    testing::internal::CaptureStderr();
    ASSERT_EQ(kr_Init(key.data(), 32), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(taviBytes(), reference::taviSequence(key));
    kr_freeAll();
}

// Runs as a test process of its own (one per test), so the table is absent.
TEST(AllocationFailure, ProductTableThatCannotBeBuiltStaysAbsentAndIsBuiltLater) {
    ASSERT_FALSE(quorvel::productTableBuilt()) << "needs a process with no key setup yet";
    const std::vector<uint8_t> key = randomKey(1);

    quorvel::failNextAllocation(quorvel::Allocation::ProductTable);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kr_Init(key.data(), 32), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Cipher: ", 0), 0U) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_EQ(kr_getTavi(), nullptr);
    EXPECT_FALSE(quorvel::productTableBuilt());

    expectWorkingKeySetup(2);
    EXPECT_TRUE(quorvel::productTableBuilt()) << "the next key setup built it";
}

TEST(AllocationFailure, WordListThatCannotBeAllocatedBuildsNothing) {
    struct Case {
        const char* name;
        quorvel::Allocation failing;
    };
    const Case cases[] = {
        {"record", quorvel::Allocation::WordListRecord},
        {"word_array", quorvel::Allocation::WordListWords},
    };
    unsigned seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> key = randomKey(seed++);
        quorvel::failNextAllocation(c.failing);
        testing::internal::CaptureStderr();
        EXPECT_EQ(kr_Init(key.data(), 32), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "cL: Unable to allocate memory!\n");
        EXPECT_EQ(kr_getTavi(), nullptr);

        expectWorkingKeySetup(seed++);
    }
}

}  // namespace
