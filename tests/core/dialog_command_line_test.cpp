#include "core/dialog_command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace taviencrypt;
using Action = DialogCommandLine::Action;

// Both dialogs read their arguments with this parser: the Linux one as the
// file system's bytes, the Windows one as UTF-8 from the wide command line.
TEST(DialogCommandLine, ReadsDirectionFilesAndOptions) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Action action;
        std::vector<std::string> files;
        std::optional<Direction> direction;
    };
    const auto enc = Direction::Encrypt;
    const auto dec = Direction::Decrypt;
    const Case cases[] = {
        {"none", {}, Action::RunDialog, {}, std::nullopt},
        {"file", {"notes.txt"}, Action::RunDialog, {"notes.txt"}, std::nullopt},
        {"dash file after --", {"--", "-notes"}, Action::RunDialog, {"-notes"}, std::nullopt},
        {"options after -- are files",
         {"--decrypt", "--", "--encrypt", "a"},
         Action::RunDialog,
         {"--encrypt", "a"},
         dec},
        {"several files in order",
         {"b", "a", "--decrypt", "c"},
         Action::RunDialog,
         {"b", "a", "c"},
         dec},
        {"encrypt", {"--encrypt", "a"}, Action::RunDialog, {"a"}, enc},
        {"a lone dash is a file", {"-"}, Action::RunDialog, {"-"}, std::nullopt},
        {"a Windows path with spaces and letters beyond ASCII",
         {"--encrypt", "C:\\Users\\Zoë\\My Files\\a b.txt"},
         Action::RunDialog,
         {"C:\\Users\\Zoë\\My Files\\a b.txt"},
         enc},
        {"the same direction twice", {"--decrypt", "--decrypt"}, Action::RunDialog, {}, dec},
        {"both directions", {"--encrypt", "--decrypt"}, Action::UsageError, {}, std::nullopt},
        {"help", {"--help"}, Action::PrintHelp, {}, std::nullopt},
        {"help after a file", {"notes.txt", "-h"}, Action::PrintHelp, {}, std::nullopt},
        {"version", {"--version"}, Action::PrintVersion, {}, std::nullopt},
        {"unknown option", {"--frobnicate"}, Action::UsageError, {}, std::nullopt},
        {"a Windows-style switch is no option of ours",
         {"/encrypt"},
         Action::RunDialog,
         {"/encrypt"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DialogCommandLine command = ParseDialogCommandLine(c.args);
        EXPECT_EQ(command.action, c.action);
        if (c.action == Action::RunDialog) {
            EXPECT_EQ(command.inputFiles, c.files);
            EXPECT_EQ(command.direction, c.direction);
        } else if (c.action == Action::UsageError) {
            EXPECT_FALSE(command.error.empty());
        }
    }
}

TEST(DialogCommandLine, UsageNamesBothDirections) {
    const std::string usage = DialogUsageText();
    EXPECT_EQ(usage.rfind("Usage: taviencrypt [--encrypt|--decrypt] [FILE...]\n", 0), 0u);
    EXPECT_NE(usage.find("--decrypt   start with Decrypt selected"), std::string::npos);
    EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
