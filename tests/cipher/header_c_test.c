/* The public header compiled as C: set up a key, encrypt a block, decrypt it.
   Also built against the installed library by the install test. */
#include <quorvel.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* The record as a C program sees it; a 32-bit one at fixed offsets. */
_Static_assert(offsetof(WordList, words) == 0, "WordList.words moved");
_Static_assert(offsetof(WordList, end) == sizeof(uint32_t*), "WordList.end moved");
_Static_assert(offsetof(WordList, count) == 2 * sizeof(uint32_t*), "WordList.count moved");
_Static_assert(sizeof(WordList) == 3 * sizeof(uint32_t*), "WordList changed size");
#if UINTPTR_MAX == 0xFFFFFFFFu
_Static_assert(offsetof(WordList, end) == 4 && offsetof(WordList, count) == 8 &&
                   sizeof(WordList) == 12,
               "the 32-bit WordList is words at 0, end at 4, count at 8, 12 bytes");
#endif

int main(void) {
    static const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t iv[QUORVEL_BLOCK_BYTES];
    uint8_t block[QUORVEL_BLOCK_BYTES];
    uint8_t original[QUORVEL_BLOCK_BYTES];
    const WordList* tavi;
    int i;

    if (kr_Init(key, sizeof key) != 1 || (tavi = kr_getTavi()) == NULL || tavi->count != 4224) {
        fputs("key setup failed\n", stderr);
        return 1;
    }
    for (i = 0; i < QUORVEL_BLOCK_BYTES; ++i) {
        iv[i] = (uint8_t)tavi->words[i];
        original[i] = (uint8_t)(i * 3);
    }
    memcpy(block, original, sizeof block);

    if (cfb_Init(iv, sizeof iv) != 1 || cfb_Encrypt(block, sizeof block) != 1) {
        return 1;
    }
    if (memcmp(block, original, sizeof block) == 0) {
        fputs("block unchanged by encryption\n", stderr);
        return 1;
    }
    cfb_Reset();
    if (cfb_Init(iv, sizeof iv) != 1 || cfb_Decrypt(block, sizeof block) != 1) {
        return 1;
    }
    if (cfb_Reset() != 0 || memcmp(block, original, sizeof block) != 0) {
        fputs("round trip failed\n", stderr);
        return 1;
    }
    kr_freeAll();
    return kr_getTavi() == NULL ? 0 : 1;
}
