// The table must not exist until a key setup has passed its argument tests.
// This runs in a process of its own, so nothing else has built the table yet.
#include <gtest/gtest.h>

#include <cstdint>

#include "product_table.h"
#include "quorvel.h"

TEST(ProductTableLifecycle, FirstAcceptedKeySetupBuildsItAndReleaseKeepsIt) {
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    testing::internal::CaptureStderr();
    EXPECT_EQ(kr_Init(nullptr, 8), 0);
    EXPECT_EQ(kr_Init(key, 4), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(quorvel::productTableBuilt()) << "refused setups build nothing";

    ASSERT_EQ(kr_Init(key, 8), 1);
    EXPECT_TRUE(quorvel::productTableBuilt());
    kr_freeAll();
    EXPECT_TRUE(quorvel::productTableBuilt()) << "the table outlives the sequence";
}
