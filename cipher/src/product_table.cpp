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
    auto* table = static_cast<uint8_t*>(allocate(Allocation::ProductTable, kProductTableSize));
    if (table == nullptr) {
        return reportNotBuilt();
    }
    // A field of our own, released once the table is filled, so that the
    // field library's process-wide state stays as its other users left it.
    // Log tables are the cheapest of its methods to set up (its default for
    // w = 8 builds far larger tables). Polynomial 0 is its default, 0x11D.
    gf_t* field = galois_init_field(kWordSize, GF_MULT_LOG_TABLE, GF_REGION_DEFAULT,
                                    GF_DIVIDE_DEFAULT, 0, 0, 0);
    if (field == nullptr) {
        std::free(table);
        return reportNotBuilt();
    }
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t b = 0; b < 256; ++b) {
            table[(a << 8) | b] = static_cast<uint8_t>(field->multiply.w32(field, a, b));
        }
    }
    // The field library allocated both the field and its scratch space
    // (which it therefore does not free itself) and leaves their release to
    // the caller.
    std::free(field->scratch);
    std::free(field);
    g_table = table;
    return g_table;
}

}  // namespace quorvel
