#include "core/job_checks.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <iconv.h>
#endif

#include <cstring>

#include "core/key_digest.h"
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
#ifdef _WIN32
        // Windows would drop a name of blanks and take the folder for it.
        {"blank_path_is_not_empty", "key", " ", CheckVerdict::InputUnusable,
         "  contains an incorrect path."},
#else
        {"blank_path_is_not_empty", "key", " ", CheckVerdict::InputUnusable, "  was not found."},
#endif
        {"unsupported_key_before_the_probe", "\xCE\xA9mega", missing, CheckVerdict::KeyUnsupported,
         "Key contains unsupported characters!"},
        {"invalid_utf8_key", "\xFF\xFE", existing, CheckVerdict::KeyUnsupported,
         "Key contains unsupported characters!"},
        // No edit field holds one; UTF-16 read as bytes does.
        {"nul_in_the_key", std::string("correct\0horse", 13), existing,
         CheckVerdict::KeyUnsupported, "Key contains unsupported characters!"},
        {"nul_alone", std::string(1, '\0'), existing, CheckVerdict::KeyUnsupported,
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

// Digests from sha256sum over the code page's bytes, and iconv for the bytes
// of the non-Western texts.
TEST(JobChecks, DigestsTheKeyInTheChosenCodePage) {
    TempDir dir;
    const std::string existing = dir.file("plain.txt");
    testsupport::writeText(existing, "data");
    struct Case {
        const char* name;
        const char* keyUtf8;
        const char* codePage;
        const char* digestHex;  // empty: refused as unsupported
    };
    const Case cases[] = {
        // The five positions Windows-1252 leaves unassigned pass through as bytes.
        {"u0081", "\xC2\x81", "WINDOWS-1252",
         "591b7cc95037822dec5a4d593a2e2e8b19c07ddd2570e5699003d17f14c440a6"},
        {"u008d", "\xC2\x8D", "WINDOWS-1252",
         "075198bfe61765d35f990debe90959d438a943ceeb9d39440e7db5455d449086"},
        {"u008f", "\xC2\x8F", "WINDOWS-1252",
         "5e37305c587caf07e99a08e1efd0749fd3bbbb855752e4d568ac2dbfc2025464"},
        {"u0090", "\xC2\x90", "WINDOWS-1252",
         "9e076ceaf246b6003d9c2680a2b4cf0bffd069805902b0b5edeebf49039fe4bd"},
        {"u009d", "\xC2\x9D", "WINDOWS-1252",
         "9d277175737fb50041e75f641acf94d10df9b9721db8fffe874ab57f8ffb062e"},
        {"unassigned_between_letters",
         "a\xC2\x81"
         "b\xC2\x9D",
         "CP1252", "6f85decdbab5613259b90cc695f8b46351139062bd9b1f77983cb2222f2fcb3b"},
        // U+0080 is no character of Windows-1252: byte 80 is the euro sign.
        {"u0080_refused", "\xC2\x80", "WINDOWS-1252", ""},
        {"cyrillic_in_cp1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "CP1251",
         "103beab85aff4f8b5fbd13298ad26f48d02301d684cce645785f30f07197b310"},
        {"cyrillic_refused_in_windows_1252", "\xD0\x9F\xD1\x80\xD0\xB8", "WINDOWS-1252", ""},
        {"katakana_in_cp932", "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89",
         "CP932", "e0fc7d1daa0c9466f986a815450ef13a19c1c6bc7ce47e87c959e490e7060fe8"},
        // The pass-through belongs to Windows-1252 only.
        {"u0081_refused_in_cp1251", "\xC2\x81", "CP1251", ""},
        // Continuation bytes that are well formed, so the overlong form itself is refused.
        {"overlong_utf8_refused", "\xC0\xAF", "WINDOWS-1252", ""},
        {"overlong_utf8_refused_in_cp1251", "\xE0\x80\xAF", "CP1251", ""},
        // UTF-8 hashes the text's own bytes (sha256sum of "\xCE\xA9mega").
        {"utf8_keeps_the_bytes", "\xCE\xA9mega", "UTF-8",
         "57b72b920d43b183f3d28c48d6486b0dd286ed7c2a3fcb7e4ec7c7ad0b528d58"},
        {"overlong_utf8_refused_in_utf8", "\xC0\xAF", "UTF-8", ""},
        // A converter's suffix would turn the letter into a look-alike.
        {"translit_suffix_refused", "\xCE\xA9mega", "CP1252//TRANSLIT", ""},
        {"surrogate_utf8_refused", "\xED\xA0\x80", "WINDOWS-1252", ""},
        {"cut_utf8_refused", "ab\xC3", "CP1251", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckResult result = CheckJobRequest(c.keyUtf8, existing, c.codePage);
        if (std::strlen(c.digestHex) == 0) {
            EXPECT_EQ(result.verdict, CheckVerdict::KeyUnsupported);
            continue;
        }
        ASSERT_TRUE(result.passed()) << result.errorText;
        EXPECT_EQ(result.digest->bytes, testsupport::fromHex(c.digestHex));
        const CheckResult keyOnly = CheckKeyText(c.keyUtf8, c.codePage);
        ASSERT_TRUE(keyOnly.passed());
        EXPECT_EQ(keyOnly.digest->bytes, result.digest->bytes);
    }
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// The bound is on the bytes that are hashed, not on the text's UTF-8; a key
// that the code page cannot hold is too long only by its characters, and the
// order of the checks stays: empty path, length, NUL or unsupported, probe.
TEST(JobChecks, TheKeysBoundCountsTheBytesThatAreHashed) {
    TempDir dir;
    const std::string existing = dir.file("plain.txt");
    const std::string missing = dir.file("absent.txt");
    testsupport::writeText(existing, "data");
    const std::string eAcute = "\xC3\xA9";    // E9 in Windows-1252
    const std::string euro = "\xE2\x82\xAC";  // 80 in Windows-1252
    const std::string pa = "\xE3\x83\x91";    // 83 70 in CP932
    const std::string omega = "\xCE\xA9";     // in none of them
    struct Case {
        const char* name;
        std::string key;
        const char* codePage;
        std::string path;
        CheckVerdict verdict;
        const char* digestHex;  // for Passed: sha256sum of the code page's bytes
    };
    const Case cases[] = {
        {"ascii_at_the_bound", std::string(kMaxKeyBytes, 'k'), "CP1252", existing,
         CheckVerdict::Passed, nullptr},
        {"ascii_over_the_bound", std::string(kMaxKeyBytes + 1, 'k'), "CP1252", existing,
         CheckVerdict::KeyTooLong, nullptr},
        // 40,000 bytes E9, 80,000 in UTF-8.
        {"two_byte_utf8_within", repeated(eAcute, 40000), "WINDOWS-1252", existing,
         CheckVerdict::Passed, "e780eb270a7248e4574a72b4096c3cc7402ec95afcf5adb9e525776d9cc4b80e"},
        // 21,846 bytes 80, 65,538 in UTF-8.
        {"three_byte_utf8_within", repeated(euro, 21846), "CP1252", existing, CheckVerdict::Passed,
         "9f7c00edb749c8ed554aa2fde83cfea846f833553210bfd42e7399c6a457ed1b"},
        {"two_byte_utf8_at_the_bound", repeated(eAcute, kMaxKeyBytes), "CP1252", existing,
         CheckVerdict::Passed, nullptr},
        {"two_byte_utf8_over_the_bound", repeated(eAcute, 70000), "CP1252", existing,
         CheckVerdict::KeyTooLong, nullptr},
        // The same text hashed as UTF-8 is 80,000 bytes.
        {"two_byte_utf8_over_in_utf8", repeated(eAcute, 40000), "UTF-8", existing,
         CheckVerdict::KeyTooLong, nullptr},
        // Fewer characters than the bound, but two bytes each in CP932.
        {"double_byte_code_page_within", repeated(pa, 30000), "CP932", existing,
         CheckVerdict::Passed, "655db1eb3a82f9d06ceffac83b747517971beef86c5f10a443362edff1c1ac21"},
        {"double_byte_code_page_over", repeated(pa, 40000), "CP932", existing,
         CheckVerdict::KeyTooLong, nullptr},
        // Order: the length before what the code page cannot hold and before a NUL.
        {"too_many_characters_before_unsupported", repeated(eAcute, 70000) + omega, "CP1252",
         existing, CheckVerdict::KeyTooLong, nullptr},
        {"unsupported_within_the_bound", repeated(eAcute, 40000) + omega, "CP1252", existing,
         CheckVerdict::KeyUnsupported, nullptr},
        {"too_long_before_a_nul", repeated(eAcute, 70000) + std::string(1, '\0'), "CP1252",
         existing, CheckVerdict::KeyTooLong, nullptr},
        // More UTF-8 than any key within the bound can take: refused by its size
        // alone, before anything looks at what the bytes say.
        {"more_utf8_than_any_key", std::string(kMaxKeyTextBytes + 1, '\x80'), "CP1252", existing,
         CheckVerdict::KeyTooLong, nullptr},
        // The empty path still comes first, the probe still last.
        {"empty_path_before_the_bound", repeated(eAcute, 70000), "CP1252", "",
         CheckVerdict::InputEmpty, nullptr},
        {"bound_before_the_probe", repeated(eAcute, 70000), "CP1252", missing,
         CheckVerdict::KeyTooLong, nullptr},
        {"probe_after_a_long_key_within", repeated(eAcute, 40000), "CP1252", missing,
         CheckVerdict::InputUnusable, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckResult result = CheckJobRequest(c.key, c.path, c.codePage);
        EXPECT_EQ(result.verdict, c.verdict);
        if (c.verdict == CheckVerdict::KeyTooLong) {
            EXPECT_EQ(result.errorText, "Key is longer than 65536 bytes!");
        }
        if (c.digestHex != nullptr) {
            ASSERT_TRUE(result.passed()) << result.errorText;
            EXPECT_EQ(result.digest->bytes, testsupport::fromHex(c.digestHex));
        }
        // The key's checks alone agree wherever the path plays no part.
        if (c.verdict != CheckVerdict::InputEmpty && c.verdict != CheckVerdict::InputUnusable) {
            EXPECT_EQ(CheckKeyText(c.key, c.codePage).verdict, c.verdict);
        }
    }
}

#ifndef _WIN32
// Every byte of Windows-1252 that glibc's converter decodes comes back as
// the same byte; the five it leaves undefined come back too.
TEST(KeyEncoding, Windows1252AgreesWithIconvOnEveryByte) {
    const iconv_t decoder = iconv_open("UTF-8", "WINDOWS-1252");
    ASSERT_NE(decoder, reinterpret_cast<iconv_t>(-1));
    int undefined = 0;
    for (int value = 1; value < 256; ++value) {
        char byte = static_cast<char>(value);
        char utf8[8] = {};
        char* in = &byte;
        std::size_t inLeft = 1;
        char* out = utf8;
        std::size_t outLeft = sizeof utf8;
        std::string text;
        if (iconv(decoder, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
            ++undefined;
            text = {static_cast<char>(0xC2), static_cast<char>(value)};  // U+0080 + (value - 0x80)
        } else {
            text.assign(utf8, sizeof utf8 - outLeft);
        }
        const std::optional<SecretString> encoded = EncodeKeyText(text);
        ASSERT_TRUE(encoded.has_value()) << "byte " << value;
        EXPECT_EQ(encoded->view(), std::string(1, static_cast<char>(value))) << "byte " << value;
    }
    iconv_close(decoder);
    EXPECT_EQ(undefined, 5);
}

#endif

// Each Windows ANSI code page and UTF-8 by every spelling, and nothing else;
// a key of ASCII characters has the same bytes in all of them.
TEST(KeyEncoding, CodePageNamesAreExactlyTheWindowsAnsiOnesAndUtf8) {
    const char* const known[] = {
        "WINDOWS-1252", "cp1252", "CP1251", "CP932",        "CP874",        "CP936",
        "CP949",        "CP950",  "CP1250", "CP1253",       "CP1254",       "CP1255",
        "CP1256",       "CP1257", "CP1258", "windows-1250", "Windows-1258", "UTF-8",
    };
    for (const char* name : known) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsKnownCodePage(name));
        const std::optional<SecretString> encoded = EncodeKeyText("abc", name);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_EQ(encoded->view(), "abc");
    }
    const char* const unknown[] = {
        "NO-SUCH-CODE-PAGE",
        "",
        "CP1252//TRANSLIT",
        "CP1252//IGNORE",
        "UTF-16",
        "UTF-32",
        "UTF-7",
        "ISO-8859-5",
        "KOI8-R",
        "SHIFT_JIS",
        "CP437",
    };
    for (const char* name : unknown) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsKnownCodePage(name));
        EXPECT_FALSE(EncodeKeyText("abc", name).has_value());
    }
}

// The buffer that holds a secret wipes what it gives up.
TEST(SecretString, KeepsItsCharactersThroughGrowthAndMoves) {
    SecretString grown;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        grown.push_back(static_cast<char>('a' + i % 26));
        expected.push_back(static_cast<char>('a' + i % 26));
    }
    EXPECT_EQ(grown.view(), expected);
    SecretString moved(std::move(grown));
    EXPECT_TRUE(grown.empty());
    EXPECT_EQ(grown.data(), nullptr);
    EXPECT_EQ(moved.view(), expected);
    moved.truncate(3);
    EXPECT_EQ(moved.view(), "abc");

    std::string source = "short";
    SecretString taken(std::move(source));
    EXPECT_EQ(taken.view(), "short");
    EXPECT_EQ(std::string(source.data(), 5), std::string(5, '\0'));
}

}  // namespace
