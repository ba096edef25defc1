#include "dialog_command_line.h"

namespace taviencrypt {

namespace {

constexpr const char kUsage[] =
    "Usage: taviencrypt [--encrypt|--decrypt] [FILE...]\n"
    "       taviencrypt --help | --version\n"
    "\n"
    "Opens the dialog that encrypts or decrypts files with a key text, with\n"
    "the first FILE, when given, in its input field. With several files the\n"
    "key is asked once and each file is done in turn. The output is written\n"
    "beside each input with .enc or .dec appended and replaces a file of that\n"
    "name.\n"
    "\n"
    "  --encrypt   start with Encrypt selected (the default)\n"
    "  --decrypt   start with Decrypt selected\n"
    "  --          the arguments after it are files\n";

}  // namespace

DialogCommandLine ParseDialogCommandLine(const std::vector<std::string>& args) {
    DialogCommandLine result;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            result.action = DialogCommandLine::Action::PrintHelp;
            return result;
        } else if (!optionsEnded && arg == "--version") {
            result.action = DialogCommandLine::Action::PrintVersion;
            return result;
        } else if (!optionsEnded && (arg == "--encrypt" || arg == "--decrypt")) {
            const Direction direction =
                arg == "--encrypt" ? Direction::Encrypt : Direction::Decrypt;
            if (result.direction && *result.direction != direction) {
                result.action = DialogCommandLine::Action::UsageError;
                result.error = "--encrypt and --decrypt together";
                return result;
            }
            result.direction = direction;
        } else if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
            result.action = DialogCommandLine::Action::UsageError;
            result.error = "unknown option '" + arg + "'";
            return result;
        } else {
            result.inputFiles.push_back(arg);
        }
    }
    return result;
}

std::string DialogUsageText() {
    return kUsage;
}

}  // namespace taviencrypt
