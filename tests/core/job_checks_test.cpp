#include "core/job_checks.h"

#include <gtest/gtest.h>

#include "digest_vectors.h"
#include "temp_dir.h"

namespace {

using namespace taviencrypt;
using testsupport::TempDir;

TEST(JobChecks, RunInOrderWithTheirTexts) {
    TempDir dir;
    const std::string existing = dir.file("plain.txt");
    const std::string missing = dir.file("absent.txt");
    testsupport::writeText(existing, "data");

    struct Case {
        const char* name;
        std::string key;
        std::string path;
        CheckVerdict verdict;
        std::string text;
    };
    const Case cases[] = {
        {"both_empty_reports_the_key", "", "", CheckVerdict::KeyEmpty, "Key is empty!"},
        {"empty_key_before_missing_file", "", missing, CheckVerdict::KeyEmpty, "Key is empty!"},
        {"empty_path", "key", "", CheckVerdict::InputEmpty, "Input is empty!"},
        {"blank_path_is_not_empty", "key", " ", CheckVerdict::InputUnusable, "  was not found."},
        {"unsupported_key_before_the_probe", "\xCE\xA9mega", missing, CheckVerdict::KeyUnsupported,
         "Key contains unsupported characters!"},
        {"invalid_utf8_key", "\xFF\xFE", existing, CheckVerdict::KeyUnsupported,
         "Key contains unsupported characters!"},
        {"probe_failure", "key", missing, CheckVerdict::InputUnusable, missing + " was not found."},
        {"blank_key_passes", " ", existing, CheckVerdict::Passed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckResult result = CheckJobRequest(c.key, c.path);
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.errorText, c.text);
        EXPECT_EQ(result.digest != nullptr, c.verdict == CheckVerdict::Passed);
    }
}

TEST(JobChecks, DigestIsTheSha256OfTheWindows1252Bytes) {
    TempDir dir;
    const std::string existing = dir.file("plain.txt");
    testsupport::writeText(existing, "data");
    for (const auto& vector : testsupport::kDigestVectors) {
        SCOPED_TRACE(vector.name);
        const CheckResult result = CheckJobRequest(vector.keyUtf8, existing);
        ASSERT_TRUE(result.passed()) << result.errorText;
        EXPECT_EQ(result.digest->bytes, testsupport::fromHex(vector.digestHex));
    }
}

}  // namespace
