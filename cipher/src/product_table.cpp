#include "product_table.h"

#include <cstdio>
#include <cstdlib>

#include "allocation.h"

extern "C" {
#include <jerasure/galois.h>
}

namespace quorvel {

namespace {

constexpr int kWordSize = 8;

uint8_t* g_table = nullptr;  // never released: later key setups reuse it

const uint8_t* reportNotBuilt() {
    std::fputs("Cipher: Unable to build the product table!\n", stderr);
    return nullptr;
}

}  // namespace

bool productTableBuilt() {
    return g_table != nullptr;
}

const uint8_t* productTable() {
    if (g_table != nullptr) {
        return g_table;
    }
    // Log tables are the cheapest of the library's methods to set up (its
    // default for w = 8 builds far larger tables), and every product is read
    // once here anyway. Polynomial 0 is the library's default, 0x11D.
    gf_t* field = galois_init_field(kWordSize, GF_MULT_LOG_TABLE, GF_REGION_DEFAULT,
                                    GF_DIVIDE_DEFAULT, 0, 0, 0);
    if (field == nullptr) {
        return reportNotBuilt();
    }
    galois_change_technique(field, kWordSize);
    auto* table = static_cast<uint8_t*>(allocate(Allocation::ProductTable, kProductTableSize));
    if (table == nullptr) {
        return reportNotBuilt();
    }
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            const int product =
                galois_single_multiply(static_cast<int>(a), static_cast<int>(b), kWordSize);
            table[(a << 8) | b] = static_cast<uint8_t>(product);
        }
    }
    g_table = table;
    return g_table;
}

}  // namespace quorvel
