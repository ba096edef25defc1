# Cross-builds for Windows with Debian's MinGW-w64: included by the toolchain
# files mingw-w64-x86_64.cmake and mingw-w64-i686.cmake, which set
# CMAKE_SYSTEM_PROCESSOR and mingwTriplet.
#
# The -posix compilers: the win32 thread model has no std::thread. Runtimes are
# linked statically, so the programs and the DLL need no MinGW DLLs beside them
# and Wine starts them without searching for any. Tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${mingwTriplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingwTriplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingwTriplet}-windres)
find_program(CMAKE_OBJDUMP ${mingwTriplet}-objdump)

# Headers and libraries come from the compiler's own sysroot and from the
# cross-built dependencies' prefix (TAVIENCRYPT_WINDOWS_DEPS); programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${mingwTriplet})
if(DEFINED TAVIENCRYPT_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${TAVIENCRYPT_WINDOWS_DEPS})
    list(APPEND CMAKE_PREFIX_PATH ${TAVIENCRYPT_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthreads from their static archives.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

find_program(TAVIENCRYPT_WINE wine)
if(TAVIENCRYPT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVIENCRYPT_WINE})
endif()
