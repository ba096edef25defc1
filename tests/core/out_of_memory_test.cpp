// A job whose pages cannot be had fails with its text and cause, leaves no
// file behind and the library clean, and the next job runs.
#include <gtest/gtest.h>

#include "core/run_job.h"
#include "core/transform_file.h"
#include "faulty_output_system.h"
#include "job_fixtures.h"
#include "memory_seam.h"
#include "quorvel.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
using Bytes = std::vector<uint8_t>;

TEST(OutOfMemory, NoPagesForTheJobFailsItCleanly) {
    TempDir dir;
    const std::string input = dir.file("in");
    const Bytes plain = testsupport::patternBytes(300 * 1024);
    writeFile(input, plain);
    const Bytes old(20, 0x44);
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        writeFile(input + ".enc", old);
        testsupport::FaultyOutputSystem system;
        system.noUnnamedTemporaries = named;
        JobOptions options;
        options.outputSystem = &system;
        testsupport::g_noPages.store(true);
        const JobOutcome failed = testsupport::runFileJob(input, true, options);
        testsupport::g_noPages.store(false);
        EXPECT_STREQ(failed.text, "Unable to initialize cipher!");
        EXPECT_EQ(failed.cause(), "not enough memory");
        EXPECT_EQ(readFile(input + ".enc"), old);
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"in", "in.enc"}));
        EXPECT_EQ(kr_getTavi(), nullptr) << "the key setup was released";

        const JobOutcome next = testsupport::runFileJob(input, true, options);
        EXPECT_STREQ(next.text, "Data encrypted.");
        EXPECT_EQ(readFile(input + ".enc"), testsupport::encryptedWithJobDigest(plain));
    }
}

}  // namespace
