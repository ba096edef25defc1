#include "product_table.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "reference_cipher.h"

namespace {

struct Product {
    const char* name;
    uint8_t a;
    uint8_t b;
    uint8_t expected;
};

// Check values of GF(2^8) reduced by 0x11D.
const Product kCheckValues[] = {
    {"two_times_x7_wraps", 0x02, 0x80, 0x1D}, {"x4_squared", 0x10, 0x10, 0x1D},
    {"three_times_seven", 0x03, 0x07, 0x09},  {"nine_squared", 0x09, 0x09, 0x41},
    {"nine_times_41", 0x09, 0x41, 0x73},      {"x7_squared", 0x80, 0x80, 0x13},
    {"53_times_ca", 0x53, 0xCA, 0x8F},        {"ff_squared", 0xFF, 0xFF, 0xE2},
    {"zero_times_nine", 0x00, 0x09, 0x00},    {"one_times_nine", 0x01, 0x09, 0x09},
    {"two_times_nine", 0x02, 0x09, 0x12},     {"three_times_nine", 0x03, 0x09, 0x1B},
    {"1d_times_nine", 0x1D, 0x09, 0xF5},      {"x7_times_nine", 0x80, 0x09, 0xF4},
    {"ff_times_nine", 0xFF, 0x09, 0x54},
};

TEST(ProductTable, HoldsTheCheckValues) {
    const uint8_t* table = quorvel::productTable();
    for (const Product& p : kCheckValues) {
        EXPECT_EQ(quorvel::multiply(table, p.a, p.b), p.expected) << p.name;
        EXPECT_EQ(reference::gfMultiply(p.a, p.b), p.expected) << "reference " << p.name;
    }
}

TEST(ProductTable, EveryEntryObeysTheFieldLaws) {
    const uint8_t* table = quorvel::productTable();
    for (unsigned a = 0; a < 256; ++a) {
        const auto byteA = static_cast<uint8_t>(a);
        ASSERT_EQ(table[(a << 8) | 1], a) << "1 is neutral";
        ASSERT_EQ(table[(a << 8) | 0], 0) << "0 absorbs";
        ASSERT_EQ(table[a], 0) << "0 absorbs from the left";
        for (unsigned b = 0; b < 256; ++b) {
            const auto byteB = static_cast<uint8_t>(b);
            ASSERT_EQ(table[(a << 8) | b], table[(b << 8) | a]) << a << "," << b;
            ASSERT_EQ(table[(a << 8) | b], reference::gfMultiply(byteA, byteB)) << a << "," << b;
        }
    }
}

TEST(ProductTable, IsBuiltOnceAndKept) {
    const uint8_t* first = quorvel::productTable();
    EXPECT_TRUE(quorvel::productTableBuilt());
    EXPECT_EQ(quorvel::productTable(), first);
}

}  // namespace
