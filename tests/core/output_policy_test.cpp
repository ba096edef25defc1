// The output stage's pure rules: modes, temporary names, litter.
#include "core/output_policy.h"

#include <gtest/gtest.h>

namespace {

using namespace taviencrypt;

TEST(OutputMode, NeverWiderThanTheSourceTheUmaskOrTheReplacedOutput) {
    struct Case {
        const char* name;
        uint32_t widest;
        std::optional<uint32_t> inputGroup;
        uint32_t outputGroup;
        uint32_t umask;
        std::optional<uint32_t> replaced;
        uint32_t expected;
    };
    const Case cases[] = {
        {"private_input", 0600, 100, 100, 022, std::nullopt, 0600},
        {"readable_input", 0644, 100, 100, 022, std::nullopt, 0644},
        {"read_only_input_gets_the_owners_write", 0444, 100, 100, 022, std::nullopt, 0644},
        {"umask_narrows", 0666, 100, 100, 077, std::nullopt, 0600},
        {"group_bits_only_for_the_inputs_group", 0660, 100, 200, 022, std::nullopt, 0600},
        {"no_group_without_one", 0660, std::nullopt, 100, 0, std::nullopt, 0600},
        {"set_id_and_sticky_bits_never", 07755, 100, 100, 022, std::nullopt, 0755},
        {"pipe", kStreamSourceMode, std::nullopt, 100, 022, std::nullopt, 0600},
        {"replaced_keeps_its_narrower_bits", 0644, 100, 100, 022, 0600U, 0600},
        {"replaced_narrowed_to_the_input", 0600, 100, 100, 022, 0666U, 0600},
        {"replaced_read_only_stays_read_only", 0644, 100, 100, 022, 0444U, 0444},
        {"replaced_without_owners_write_gets_none", 0666, 100, 100, 0, 0466U, 0466},
        {"replaced_narrowed_by_the_umask", 0666, 100, 100, 027, 0666U, 0640},
        {"replaced_set_user_id_is_dropped", 0755, 100, 100, 022, 04755U, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputPolicy policy;
        policy.widestMode = c.widest;
        policy.group = c.inputGroup;
        ModeFacts facts;
        facts.umask = c.umask;
        facts.outputGroup = c.outputGroup;
        facts.replacedMode = c.replaced;
        EXPECT_EQ(OutputMode(policy, facts), c.expected) << std::oct << OutputMode(policy, facts);
    }
}

TEST(TemporaryNames, FitOneNameAndAreRecognisedOnlyInTheirPattern) {
    const std::string name = TemporaryName("notes.txt.enc");
    EXPECT_TRUE(IsTemporaryOf(name, ".notes.txt.enc.")) << name;
    EXPECT_NE(TemporaryName("notes.txt.enc"), name) << "each job its own";
    EXPECT_FALSE(IsTemporaryOf(".notes.txt.enc.0123456789AB.taviencrypt-part", ".notes.txt.enc."));
    EXPECT_FALSE(IsTemporaryOf(".notes.txt.enc.0123456789a.taviencrypt-part", ".notes.txt.enc."));
    EXPECT_FALSE(IsTemporaryOf(".notes.txt.enc.0123456789ab.taviencrypt-par", ".notes.txt.enc."));

    // A long name of two-byte characters is cut on a character's edge.
    std::string wide;
    for (int i = 0; i < 120; ++i) {
        wide += "\xc3\xa9";
    }
    const std::string cut = TemporaryName(wide);
    EXPECT_LE(cut.size(), kMaxNameBytes);
    const std::string prefix = TemporaryPrefix(wide);
    EXPECT_EQ((prefix.size() - 2) % 2, 0U) << "half a character";
    EXPECT_TRUE(IsTemporaryOf(cut, prefix));
}

TEST(Litter, OnlyAnUnlockedIdleFileOfTheCallersIsLitter) {
    struct Case {
        const char* name;
        LitterFacts facts;
        bool litter;
    };
    const int64_t old = kStaleTemporarySeconds;
    const Case cases[] = {
        {"killed_jobs", {true, true, true, old}, true},
        {"written_a_minute_ago", {true, true, true, kTemporaryTouchSeconds}, false},
        {"held_by_a_running_job", {true, true, false, old}, false},
        {"another_users", {true, false, true, old}, false},
        {"not_a_regular_file", {false, true, true, old}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsLitter(c.facts), c.litter);
    }
}

}  // namespace
