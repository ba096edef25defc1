# Finds a Crypto++ built as a static library with its headers under
# include/cryptopp (the Windows cross-build's prefix; Linux finds Debian's
# libcrypto++-dev through pkg-config instead).
#
# Defines CryptoPP::CryptoPP and CryptoPP_FOUND.

find_path(CryptoPP_INCLUDE_DIR NAMES cryptopp/sha.h)
find_library(CryptoPP_LIBRARY NAMES cryptopp crypto++)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(CryptoPP REQUIRED_VARS CryptoPP_LIBRARY CryptoPP_INCLUDE_DIR)

if(CryptoPP_FOUND AND NOT TARGET CryptoPP::CryptoPP)
    add_library(CryptoPP::CryptoPP UNKNOWN IMPORTED)
    set_target_properties(CryptoPP::CryptoPP PROPERTIES
        IMPORTED_LOCATION "${CryptoPP_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${CryptoPP_INCLUDE_DIR}")
endif()

mark_as_advanced(CryptoPP_INCLUDE_DIR CryptoPP_LIBRARY)
