# Cross-builds for 32-bit Windows with Debian's MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(mingwTriplet i686-w64-mingw32)
# Any i686, as the compiler's default is: no SSE assumed, x87 arithmetic. The
# dependencies are built for the same (scripts/build-windows.sh).
set(CMAKE_C_FLAGS_INIT "-march=i686 -mtune=generic")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mtune=generic")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
