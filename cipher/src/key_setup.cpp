// Key setup: the Tavi sequence and its WordList.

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
