// An input beyond 4 GiB, made sparse so that only its output takes disk space.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/transform_file.h"
#include "digest_vectors.h"
#include "recording_progress.h"
#include "reference_cipher.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;

// Encrypts a sparse file of 4 GiB plus 200 bytes through TransformFile, then checks the progress
// counts, the output length and sampled blocks against the reference cipher. A size cut to 32 bits
// would leave 200 bytes, or two blocks, so the step count and the reads at high offsets would
// expose it.
TEST(LongInput, BeyondFourGibIsProcessedWhole) {
    testsupport::TempDir dir;
    constexpr uint64_t kSize = (uint64_t{1} << 32) + 200;
    struct statvfs fsInfo {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &fsInfo), 0);
    // Widening f_bavail first keeps the product in 64 bits. The margin is 1 GiB on top of the
    // output; the input is nearly all hole.
    if (static_cast<uint64_t>(fsInfo.f_bavail) * fsInfo.f_frsize < kSize + (uint64_t{1} << 30)) {
        GTEST_SKIP() << "needs about 5 GiB free beside the test folder";
    }

    const std::string input = dir.file("huge");
    const uint8_t tail[] = "the end of a file past the 32-bit size";
    {
        const int fd = open(input.c_str(), O_WRONLY | O_CREAT, 0644);
        // Extending the empty file leaves a hole that reads back as zeros.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
        ASSERT_EQ(pwrite(fd, tail, sizeof tail, static_cast<off_t>(kSize - sizeof tail)),
                  static_cast<ssize_t>(sizeof tail));
        close(fd);
    }

    const auto digestBytes = testsupport::fromHex(testsupport::kDigestVectors[0].digestHex);
    auto digest = std::make_unique<KeyDigest>();
    // The digest object is moved into TransformFile, so digestBytes stays behind to key the
    // reference below.
    digest->bytes = digestBytes;
    testsupport::RecordingProgress progress;
    ASSERT_STREQ(TransformFile(input, std::move(digest), 1, progress).text, "Data encrypted.");
    // Rounds up: 33554433 full blocks plus one of 72 bytes give 33554434 steps.
    EXPECT_EQ(progress.steps, (kSize + 127) / 128);
    EXPECT_EQ(progress.events.front(), "range " + std::to_string((kSize + 127) / 128));

    // Zero blocks leave the register as it is, so every block of the zero run
    // encrypts to the initial register; the last block is then data ^ that.
    const std::vector<uint8_t> key(digestBytes.begin(), digestBytes.end());
    const std::vector<uint8_t> tavi = reference::taviSequence(key);
    const int fd = open((input + ".enc").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_END), static_cast<off_t>(kSize));
    uint8_t block[128];
    // The first block, the one at 2 GiB where a signed 32-bit offset overflows, and the last below
    // 4 GiB.
    for (uint64_t offset : {uint64_t{0}, uint64_t{1} << 31, (uint64_t{1} << 32) - 128}) {
        ASSERT_EQ(pread(fd, block, 128, static_cast<off_t>(offset)), 128);
        for (int i = 0; i < 128; ++i) {
            ASSERT_EQ(block[i], tavi[static_cast<std::size_t>(i)]) << offset << "+" << i;
        }
    }
    const uint64_t lastBlock = kSize / 128 * 128;
    const auto lastLength = static_cast<std::size_t>(kSize - lastBlock);
    ASSERT_EQ(pread(fd, block, lastLength, static_cast<off_t>(lastBlock)),
              static_cast<ssize_t>(lastLength));
    close(fd);
    const uint64_t tailStart = kSize - sizeof tail;
    for (std::size_t i = 0; i < lastLength; ++i) {
        const uint64_t at = lastBlock + i;
        // The tail is 39 bytes with its terminating NUL, so bytes 0 to 32 of this block are zero
        // and the text starts at 33.
        const uint8_t plain = at >= tailStart ? tail[at - tailStart] : 0;
        ASSERT_EQ(block[i], plain ^ tavi[i]) << i;
    }
}

}  // namespace
