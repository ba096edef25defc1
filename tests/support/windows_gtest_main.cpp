// The tests' main on Windows. Standard output in binary mode: in text mode
// every line of a test program's case list would end in CR LF, and ctest would
// take the CR for part of the names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
