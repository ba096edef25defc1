// The command line's options: any words are a usage error, help, or
// arguments that keep the rules between the options.
#include <cstdlib>

#include "cli/options.h"
#include "fuzz_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<std::string> words = WordsOf(data, size);
    words.insert(words.begin(), "taviencrypt-cli");
    taviencrypt::cli::Arguments args;
    if (!taviencrypt::cli::ParseArguments(words, args)) {
        // Understood: one way of giving the key at most.
        if (args.keyFile && args.keyFd) {
            std::abort();
        }
    }
    return 0;
}
