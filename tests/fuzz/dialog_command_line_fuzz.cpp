// The dialog's command line: every word list is an action, and only a
// usage error carries an error text.
#include <cstdlib>

#include "core/dialog_command_line.h"
#include "fuzz_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<std::string> words = WordsOf(data, size);
    words.erase(words.begin());  // the first word empty leaves the list empty
    const taviencrypt::DialogCommandLine line = taviencrypt::ParseDialogCommandLine(words);
    using Action = taviencrypt::DialogCommandLine::Action;
    if ((line.action == Action::UsageError) == line.error.empty()) {
        std::abort();
    }
    return 0;
}
