// The process-wide GF(2^8) product table used by the key setup.
#pragma once

#include <cstdint>

namespace quorvel {

// Entries in the table: one per ordered pair of bytes.
inline constexpr unsigned kProductTableSize = 256U * 256U;

// The table, built on first use from the Galois-field library's products in
// GF(2^8) (word size 8, reduction polynomial 0x11D). The entry at (a << 8) | b
// holds a * b. When it cannot be built, writes a line to stderr and returns
// null, and the table stays absent so that a later call tries again; once
// built it stays until the process ends.
const uint8_t* productTable();

// Whether the table has been built in this process.
bool productTableBuilt();

// One product through the table.
inline uint8_t multiply(const uint8_t* table, uint32_t a, uint32_t b) {
    return table[((a & 0xFFU) << 8) | (b & 0xFFU)];
}

}  // namespace quorvel
