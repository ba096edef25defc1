// The layout of Crypto++'s types and the configuration macros that decide it,
// on both sides of the link.
//
// Compiled twice from this one file:
// - by scripts/build-windows.sh with the flags Crypto++ itself was built with
//   (TAVIENCRYPT_RECORD_LAYOUT), to assembly where each value is a constant,
//   read back into taviencrypt/dependency_layout.h in the dependencies'
//   prefix;
// - by the project's build with the project's flags (the core library's own:
//   see CMakeLists.txt beside this file), where each value is held to that
//   record and a difference stops the build.
// A difference means the project's objects and the library disagree on where
// a member lies: with CRYPTOPP_DISABLE_ASM on one side only, SHA256 is 200
// bytes to one and 192 to the other, and every key digest writes past it.
#include <cryptopp/config.h>
#include <cryptopp/sha.h>

// A macro that is either defined or not counts 1 when defined, 0 when not.
#define TAVIENCRYPT_LAYOUT_DEFINED(m) TAVIENCRYPT_IS_DEFINED_##m
#if defined(CRYPTOPP_DISABLE_ASM)
#define TAVIENCRYPT_IS_DEFINED_CRYPTOPP_DISABLE_ASM 1
#else
#define TAVIENCRYPT_IS_DEFINED_CRYPTOPP_DISABLE_ASM 0
#endif
#if defined(CRYPTOPP_SSE2_INTRIN_AVAILABLE)
#define TAVIENCRYPT_IS_DEFINED_CRYPTOPP_SSE2_INTRIN_AVAILABLE 1
#else
#define TAVIENCRYPT_IS_DEFINED_CRYPTOPP_SSE2_INTRIN_AVAILABLE 0
#endif
#if defined(CRYPTOPP_SSE2_ASM_AVAILABLE)
#define TAVIENCRYPT_IS_DEFINED_CRYPTOPP_SSE2_ASM_AVAILABLE 1
#else
#define TAVIENCRYPT_IS_DEFINED_CRYPTOPP_SSE2_ASM_AVAILABLE 0
#endif
#if defined(CRYPTOPP_SHANI_AVAILABLE)
#define TAVIENCRYPT_IS_DEFINED_CRYPTOPP_SHANI_AVAILABLE 1
#else
#define TAVIENCRYPT_IS_DEFINED_CRYPTOPP_SHANI_AVAILABLE 0
#endif
#if defined(CRYPTOPP_SSSE3_AVAILABLE)
#define TAVIENCRYPT_IS_DEFINED_CRYPTOPP_SSSE3_AVAILABLE 1
#else
#define TAVIENCRYPT_IS_DEFINED_CRYPTOPP_SSSE3_AVAILABLE 0
#endif

// NAME, VALUE: what is compared.
#define TAVIENCRYPT_LAYOUT_VALUES(X)                                                              \
    X(sizeof_SHA1, sizeof(CryptoPP::SHA1))                                                        \
    X(alignof_SHA1, alignof(CryptoPP::SHA1))                                                      \
    X(sizeof_SHA224, sizeof(CryptoPP::SHA224))                                                    \
    X(alignof_SHA224, alignof(CryptoPP::SHA224))                                                  \
    X(sizeof_SHA256, sizeof(CryptoPP::SHA256))                                                    \
    X(alignof_SHA256, alignof(CryptoPP::SHA256))                                                  \
    X(sizeof_SHA384, sizeof(CryptoPP::SHA384))                                                    \
    X(alignof_SHA384, alignof(CryptoPP::SHA384))                                                  \
    X(sizeof_SHA512, sizeof(CryptoPP::SHA512))                                                    \
    X(alignof_SHA512, alignof(CryptoPP::SHA512))                                                  \
    X(CRYPTOPP_BOOL_ALIGN16, CRYPTOPP_BOOL_ALIGN16)                                               \
    X(CRYPTOPP_DISABLE_ASM, TAVIENCRYPT_LAYOUT_DEFINED(CRYPTOPP_DISABLE_ASM))                     \
    X(CRYPTOPP_SSE2_INTRIN_AVAILABLE, TAVIENCRYPT_LAYOUT_DEFINED(CRYPTOPP_SSE2_INTRIN_AVAILABLE)) \
    X(CRYPTOPP_SSE2_ASM_AVAILABLE, TAVIENCRYPT_LAYOUT_DEFINED(CRYPTOPP_SSE2_ASM_AVAILABLE))       \
    X(CRYPTOPP_SSSE3_AVAILABLE, TAVIENCRYPT_LAYOUT_DEFINED(CRYPTOPP_SSSE3_AVAILABLE))             \
    X(CRYPTOPP_SHANI_AVAILABLE, TAVIENCRYPT_LAYOUT_DEFINED(CRYPTOPP_SHANI_AVAILABLE))

#ifdef TAVIENCRYPT_RECORD_LAYOUT
#define TAVIENCRYPT_RECORD(name, value) \
    extern "C" const unsigned int taviencrypt_layout_##name = (value);
TAVIENCRYPT_LAYOUT_VALUES(TAVIENCRYPT_RECORD)
#else
#include <taviencrypt/dependency_layout.h>
// The compiler shows both numbers below the message ("the comparison reduces to").
#define TAVIENCRYPT_COMPARE(name, value)                                                        \
    static_assert((value) == TAVIENCRYPT_DEPENDENCY_LAYOUT_##name,                              \
                  "Crypto++ was built with another layout than this build's flags give: " #name \
                  " differs (the dependency build's flags and the project's must "              \
                  "carry the same layout macros: layoutDefines in scripts/build-windows.sh)");
TAVIENCRYPT_LAYOUT_VALUES(TAVIENCRYPT_COMPARE)
#endif
