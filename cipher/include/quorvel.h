/*
 * Quorvel: the key setup and the 128-byte feedback mode behind Taviencrypt.
 *
 * All state is process-wide and unguarded: call these functions from one
 * thread at a time. Results are 1 for success and 0 for a refused call, which
 * changes nothing.
 */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stdint.h>

#if defined(QUORVEL_BUILDING)
#define QUORVEL_API __attribute__((visibility("default")))
#else
#define QUORVEL_API
#endif

/* Marks the calls whose result says whether the job may go on: ignoring it
   is a warning where the compiler has the attribute, and nothing elsewhere. */
#if defined(__has_attribute)
#if __has_attribute(warn_unused_result)
#define QUORVEL_CHECK_RESULT __attribute__((warn_unused_result))
#endif
#endif
#ifndef QUORVEL_CHECK_RESULT
#define QUORVEL_CHECK_RESULT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Number of words in the Tavi sequence. */
#define QUORVEL_TAVI_WORDS 4224
/* Size of the feedback register and of one block, in bytes. */
#define QUORVEL_BLOCK_BYTES 128
/* Shortest key that kr_Init accepts, in bytes. */
#define QUORVEL_MIN_KEY_BYTES 5

/* A counted array of 32-bit words. The field order is part of the interface. */
typedef struct WordList {
    uint32_t* words; /* first word */
    uint32_t* end;   /* one past the last word: words + count */
    uint16_t count;  /* number of words */
} WordList;

/*
 * Builds the Tavi sequence from the first min(len, 4224) bytes of key.
 * Refuses (0) a null key, a sequence that already exists, and len < 5 (the last
 * with a line on stderr). When memory runs out it writes a line on stderr and
 * returns 0 with nothing built; it never ends the process. The key is not kept.
 */
QUORVEL_CHECK_RESULT QUORVEL_API int kr_Init(const uint8_t* key, uint32_t len);

/* The Tavi sequence, owned by the library and valid until kr_freeAll; or null. */
QUORVEL_API WordList* kr_getTavi(void);

/* Wipes and releases the Tavi sequence; does nothing when there is none. */
QUORVEL_API void kr_freeAll(void);

/*
 * Loads the feedback register with the first min(len, 128) bytes of data.
 * len 0 leaves it empty; len above 128 leaves it overlong, so that block calls
 * refuse. Returns 0 when the register is already loaded, and for null data
 * with len above 0 (null data with len 0 is a load of nothing).
 */
QUORVEL_CHECK_RESULT QUORVEL_API int cfb_Init(const uint8_t* data, uint32_t len);

/*
 * Transform buf in place with the register, then take the block's ciphertext,
 * its first min(len, 128) bytes, into the register. buf must hold at least as
 * many bytes as the register length passed to cfb_Init and at least len bytes.
 * A null buf is refused with 0, silently, whatever len. No refusal reads buf.
 */
QUORVEL_API int cfb_Encrypt(uint8_t* buf, uint32_t len);
QUORVEL_API int cfb_Decrypt(uint8_t* buf, uint32_t len);

/* Zeroes and empties the register. Always returns 0. */
QUORVEL_API int cfb_Reset(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H */
