// Key setup: the Tavi sequence and its WordList.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>  // SecureZeroMemory
#endif

#include "allocation.h"
#include "product_table.h"
#include "quorvel.h"

// Programs built against the header read the record the library hands out:
// three pointer-sized slots in the header's order. In a 32-bit build, as the
// library has always been there, the words at 0, the end at 4 and the count
// at 8, twelve bytes in all.
static_assert(offsetof(WordList, words) == 0, "WordList::words moved");
static_assert(offsetof(WordList, end) == sizeof(uint32_t*), "WordList::end moved");
static_assert(offsetof(WordList, count) == 2 * sizeof(uint32_t*), "WordList::count moved");
static_assert(sizeof(WordList) == 3 * sizeof(uint32_t*), "WordList changed size");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(WordList, end) == 4 && offsetof(WordList, count) == 8 &&
                  sizeof(WordList) == 12,
              "the 32-bit WordList is words at 0, end at 4, count at 8, 12 bytes");
#endif

namespace {

constexpr uint32_t kKeyMultiplier = 9;
constexpr uint32_t kRecurrencePeriod = 9;

WordList* g_tavi = nullptr;

// A library must not end the program that loaded it: a failed allocation is
// reported and the key setup refused.
void reportOutOfMemory() {
    std::fputs("cL: Unable to allocate memory!\n", stderr);
}

// The words are left uninitialised: the creator writes every one. Null, with
// the line written and nothing left allocated, when memory runs out.
WordList* createWordList(uint32_t count) {
    auto* list = static_cast<WordList*>(
        quorvel::allocate(quorvel::Allocation::WordListRecord, sizeof(WordList)));
    if (list == nullptr) {
        reportOutOfMemory();
        return nullptr;
    }
    list->words = static_cast<uint32_t*>(
        quorvel::allocate(quorvel::Allocation::WordListWords, sizeof(uint32_t) * count));
    if (list->words == nullptr) {
        std::free(list);
        reportOutOfMemory();
        return nullptr;
    }
    list->count = static_cast<uint16_t>(count);
    list->end = list->words + count;
    return list;
}

// The words reveal the key (a key byte times 9 can be divided out again), so
// they are wiped with a store the compiler may not drop before being freed.
void releaseWordList(WordList* list) {
    if (list->words != nullptr) {
#if defined(_WIN32)
        SecureZeroMemory(list->words, sizeof(uint32_t) * list->count);
#else
        explicit_bzero(list->words, sizeof(uint32_t) * list->count);
#endif
        std::free(list->words);
        list->words = nullptr;
    }
    std::free(list);
}

void fillTavi(uint32_t* t, const uint8_t* key, uint32_t keyLength, const uint8_t* table) {
    for (uint32_t i = 0; i < QUORVEL_TAVI_WORDS; ++i) {
        if (i < keyLength) {
            t[i] = quorvel::multiply(table, key[i], kKeyMultiplier);
        } else if (i % kRecurrencePeriod != 0) {
            t[i] = quorvel::multiply(table, t[i - 3], t[i - 2]);
        } else {
            // Positions that are multiples of 9 take the other pair of factors.
            t[i] = quorvel::multiply(table, t[i - 2], t[i - 4]);
        }
    }
}

}  // namespace

extern "C" {

QUORVEL_API int kr_Init(const uint8_t* key, uint32_t len) {
    if (key == nullptr || g_tavi != nullptr) {
        return 0;
    }
    if (len < QUORVEL_MIN_KEY_BYTES) {
        std::fputs("Cipher: Key must at least have a length of 5 bytes!\n", stderr);
        return 0;
    }
    const uint8_t* table = quorvel::productTable();
    if (table == nullptr) {
        return 0;
    }
    WordList* tavi = createWordList(QUORVEL_TAVI_WORDS);
    if (tavi == nullptr) {
        return 0;
    }
    fillTavi(tavi->words, key, len, table);
    g_tavi = tavi;
    return 1;
}

QUORVEL_API WordList* kr_getTavi(void) {
    return g_tavi;
}

QUORVEL_API void kr_freeAll(void) {
    if (g_tavi == nullptr) {
        return;
    }
    releaseWordList(g_tavi);
    g_tavi = nullptr;
}

}  // extern "C"
