#include "core/output_policy.h"

#include <algorithm>
#include <random>

#include "core/input_file.h"

namespace taviencrypt {

namespace {

constexpr char kTemporarySuffix[] = ".taviencrypt-part";
constexpr std::size_t kSuffixLength = sizeof kTemporarySuffix - 1;
constexpr uint32_t kPermissionBits = 0777;
constexpr uint32_t kOwnerWrite = 0200;
constexpr uint32_t kGroupBits = 0070;

bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

}  // namespace

OutputPolicy PolicyForInput(const InputFile& input) {
    OutputPolicy policy;
    policy.neverWrite = input.identity();
    policy.widestMode = input.permissions();
    policy.group = input.group();
    policy.accessFrom = input.path();
    return policy;
}

uint32_t OutputMode(const OutputPolicy& policy, const ModeFacts& facts) {
    uint32_t mode = policy.widestMode & kPermissionBits & ~facts.umask;
    if (facts.replacedMode) {
        mode &= *facts.replacedMode & kPermissionBits;
        mode |= *facts.replacedMode & kOwnerWrite;
    } else {
        mode |= kOwnerWrite;
    }
    if (!policy.group || *policy.group != facts.outputGroup) {
        mode &= ~kGroupBits;
    }
    return mode;
}

std::string TemporaryPrefix(const std::string& outputName) {
    const std::size_t room = kMaxNameBytes - 2 - kTemporaryRandomCharacters - kSuffixLength;
    std::size_t cut = std::min(room, outputName.size());
    // Never half a character: Windows could not name the file at all.
    while (cut > 0 && cut < outputName.size() && continuationByte(outputName[cut])) {
        --cut;
    }
    return "." + outputName.substr(0, cut) + ".";
}

std::string TemporaryName(const std::string& outputName) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string name = TemporaryPrefix(outputName);
    for (std::size_t i = 0; i < kTemporaryRandomCharacters; ++i) {
        name.push_back(kAlphabet[pick(source)]);
    }
    return name + kTemporarySuffix;
}

bool IsTemporaryOf(const std::string& candidate, const std::string& prefix) {
    if (candidate.size() != prefix.size() + kTemporaryRandomCharacters + kSuffixLength ||
        candidate.compare(0, prefix.size(), prefix) != 0 ||
        candidate.compare(candidate.size() - kSuffixLength, kSuffixLength, kTemporarySuffix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < prefix.size() + kTemporaryRandomCharacters; ++i) {
        const char c = candidate[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

bool LooksTemporary(const std::string& name) {
    return name.size() > 2 + kTemporaryRandomCharacters + kSuffixLength && name.front() == '.' &&
           name.compare(name.size() - kSuffixLength, kSuffixLength, kTemporarySuffix) == 0;
}

bool IsLitter(const LitterFacts& facts) {
    return facts.regular && facts.callersOwn && facts.lockTaken &&
           facts.idleSeconds >= kStaleTemporarySeconds;
}

}  // namespace taviencrypt
