// The text codecs every front end uses. Expected bytes are the encodings as
// the Unicode standard gives them.
#include "core/text_codec.h"

#include <gtest/gtest.h>

#include "core/code_page.h"

#include <string>

namespace {

using namespace taviencrypt;

TEST(TextCodec, StrictUtf8RefusesWhatIsNoCharacter) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // An overlong form spends more bytes than the value needs: C0 AF, E0 80 AF and F0 80 80 AF
    // would all decode to 2F, the slash. F4 8F BF BF is U+10FFFF, and F4 90 80 80 is the value
    // just after it.
    const Case cases[] = {
        {"ascii_and_nul", std::string("a\0b", 3), true},
        {"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91", true},
        {"highest_character", "\xF4\x8F\xBF\xBF", true},
        // Well-formed lead and continuation bytes: only the overlong check refuses these.
        {"overlong_two_bytes", "\xC0\xAF", false},
        {"overlong_two_bytes_c1", "\xC1\xBF", false},
        {"overlong_three_bytes", "\xE0\x80\xAF", false},
        {"overlong_four_bytes", "\xF0\x80\x80\xAF", false},
        {"beyond_u10ffff", "\xF4\x90\x80\x80", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"lone_continuation", "\x80", false},
        {"cut_off", "ab\xE2\x82", false},
        {"lead_without_continuation", "\xC3(", false},
        {"five_byte_lead", "\xF8\x88\x80\x80\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
    }
}

TEST(TextCodec, Utf16ToUtf8WithEachRuleForLoneSurrogates) {
    struct Case {
        const char* name;
        std::u16string units;
        LoneSurrogate lone;
        const char* utf8;  // null: refused
    };
    // In the case with two highs, D800 has no partner and becomes the question mark, while D801
    // and DC00 form U+10400, or F0 90 90 80. A high unit must therefore not swallow the next unit
    // when that is another high. Keep writes a lone unit in three-byte form, DC00 as ED B0 80.
    const Case cases[] = {
        {"bmp", u"a\u00E9\u20AC", LoneSurrogate::Refuse, "a\xC3\xA9\xE2\x82\xAC"},
        {"pair", u"\U0001F511", LoneSurrogate::Refuse, "\xF0\x9F\x94\x91"},
        {"lone_high_refused", {0xD800, u'x'}, LoneSurrogate::Refuse, nullptr},
        {"lone_low_refused", {u'x', 0xDC00}, LoneSurrogate::Refuse, nullptr},
        {"high_at_the_end_refused", {u'x', 0xDBFF}, LoneSurrogate::Refuse, nullptr},
        {"lone_high_replaced", {0xD800, u'x'}, LoneSurrogate::Replace, "\xEF\xBF\xBDx"},
        {"two_highs_then_a_low",
         {0xD800, 0xD801, 0xDC00},
         LoneSurrogate::Question,
         "?\xF0\x90\x90\x80"},
        {"lone_low_kept", {u'y', 0xDC00}, LoneSurrogate::Keep, "y\xED\xB0\x80"},
        {"high_at_the_end_kept", {0xDBFF}, LoneSurrogate::Keep, "\xED\xAF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string utf8;
        const bool converted = Utf8FromUtf16(std::u16string_view(c.units), utf8, c.lone);
        // An assertion, not an expectation, so that a conversion which wrongly succeeds never
        // reaches the comparison with a null text.
        ASSERT_EQ(converted, c.utf8 != nullptr);
        if (converted) {
            EXPECT_EQ(utf8, c.utf8);
        }
    }
}

TEST(TextCodec, Utf8ToUtf16AndBackKeepsEveryNameTheSystemCanHold) {
    const std::u16string names[] = {
        u"plain.txt",      u"Gr\u00FC\u00DFe-\u65E5\u672C",
        u"\U0001F511 key", {u'a', 0xD800, u'b'},  // a lone surrogate, as Windows names may hold
        {0xDC00, 0xD800},                         // a low before a high: two lone ones, not a pair
    };
    for (const std::u16string& name : names) {
        std::string utf8;
        // Keep and Allow belong together: the first writes a lone surrogate as three bytes, the
        // second reads those bytes back. With the default of the second, names three and four in
        // spirit of the list would be refused on the way back.
        ASSERT_TRUE(Utf8FromUtf16(std::u16string_view(name), utf8, LoneSurrogate::Keep));
        std::u16string back;
        ASSERT_TRUE(Utf16FromUtf8<char16_t>(utf8, back, InvalidUtf8::Refuse, Surrogates::Allow));
        EXPECT_EQ(back, name);
    }
    // The strict form takes no surrogate; shown texts get U+FFFD for bad bytes.
    std::u16string strict;
    EXPECT_FALSE(Utf16FromUtf8<char16_t>("a\xED\xA0\x80", strict, InvalidUtf8::Refuse));
    std::u16string shown;
    // The literal is split because a hex escape takes in as many hex digits as follow, and b is
    // one. The pair C0 AF is replaced by a single U+FFFD, not by one for each byte.
    ASSERT_TRUE(
        Utf16FromUtf8<char16_t>("a\xFF"
                                "b\xC0\xAF",
                                shown, InvalidUtf8::Replace));
    EXPECT_EQ(shown, u"a\uFFFDb\uFFFD");
}

TEST(TextCodec, KeyCodePagesAreTheAnsiOnesAndUtf8) {
    struct Case {
        const char* name;
        unsigned number;  // 0: refused
    };
    // Letter case does not matter, but the rest of the name must match exactly: blanks, a leading
    // zero or a suffix such as //IGNORE refuse it. The CP spelling takes 874, 932, 936, 949, 950
    // and 1250 to 1258, the WINDOWS spelling only the 125x group, and UTF-8 needs its hyphen.
    const Case cases[] = {
        {"CP874", 874},
        {"cp932", 932},
        {"CP936", 936},
        {"Cp949", 949},
        {"CP950", 950},
        {"CP1250", 1250},
        {"CP1252", 1252},
        {"CP1258", 1258},
        {"WINDOWS-1250", 1250},
        {"windows-1252", 1252},
        {"Windows-1258", 1258},
        {"UTF-8", 65001},
        {"utf-8", 65001},
        {"", 0},
        {"CP1252//TRANSLIT", 0},
        {"CP1252//IGNORE", 0},
        {"WINDOWS-1252//TRANSLIT", 0},
        {"UTF-16", 0},
        {"UTF-16LE", 0},
        {"UTF-32", 0},
        {"UTF-7", 0},
        {"UTF8", 0},
        {"CP1249", 0},
        {"CP1259", 0},
        {"CP01252", 0},
        {"CP437", 0},
        {"CP65001", 0},
        {"WINDOWS-874", 0},
        {"WINDOWS-932", 0},
        {"ISO-8859-1", 0},
        {"SHIFT_JIS", 0},
        {" CP1252", 0},
        {"CP1252 ", 0},
        {"CP", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<unsigned> number = KeyCodePageNumber(c.name);
        // A refusal has no value and is read as 0 here, which is why the table can use 0 for it.
        EXPECT_EQ(number.value_or(0), c.number);
    }
}

#ifndef _WIN32
// A key typed on a terminal set to another character set reaches UTF-8.
TEST(TextCodec, TypedKeysDecodeFromTheTerminalsCharacterSet) {
    // CP1251 has one byte for each letter, UTF-8 two for these, so three typed bytes become six.
    const std::optional<SecretString> cyrillic = DecodeFromCharset("\xCF\xF0\xE8", "CP1251");
    ASSERT_TRUE(cyrillic.has_value());
    EXPECT_EQ(cyrillic->view(), "\xD0\x9F\xD1\x80\xD0\xB8");  // При
    const std::optional<SecretString> latin = DecodeFromCharset(
        "Gr\xFC\xDF"
        "e",
        "ISO-8859-1");
    ASSERT_TRUE(latin.has_value());
    EXPECT_EQ(latin->view(),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    // Half a character of a multibyte set is no key.
    EXPECT_FALSE(DecodeFromCharset("\x82", "SHIFT_JIS").has_value());
    // An unknown character set gives no key at all; the bytes are not passed through as they came.
    EXPECT_FALSE(DecodeFromCharset("abc", "NO-SUCH-CHARSET").has_value());
}
#endif

}  // namespace
