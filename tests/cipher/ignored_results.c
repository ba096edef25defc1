/* Every call of the header with its result ignored: only those that must be
   checked may warn (check_unused_result.cmake). */
#include <quorvel.h>

void ignoreEveryResult(uint8_t* block) {
    kr_Init(block, QUORVEL_BLOCK_BYTES);
    cfb_Init(block, QUORVEL_BLOCK_BYTES);
    cfb_Encrypt(block, QUORVEL_BLOCK_BYTES);
    cfb_Decrypt(block, QUORVEL_BLOCK_BYTES);
    cfb_Reset();
    kr_getTavi();
    kr_freeAll();
}
