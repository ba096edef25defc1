#include "core/pending_output.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/folder_flushes.h"

namespace taviencrypt {

namespace {

constexpr int kNameAttempts = 16;
// Output written between two starts of writeback; a multiple of the chunk size.
constexpr uint64_t kWritebackBytes = uint64_t{16} << 20;

constexpr const char kForeignOutput[] = "the output belongs to somebody else in a shared folder";
constexpr const char kNameTaken[] = "the temporary file was replaced";
constexpr const char kOutputBusy[] = "Encountered a sharing violation while accessing the output.";
constexpr const char kCannotNarrow[] = "the output's permissions cannot be narrowed";
constexpr const char kFolderReplaced[] =
    "the output's name leads out of the folder walked (a link, or the folder replaced)";
constexpr const char kModesIgnored[] =
    "the file system keeps no permissions: the output has those the mount gives";

// Errors with which a file system says that it keeps no permission bits.
bool modesIgnored(int error) {
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

// Where a program that must end at once finds the named temporaries that
// its running jobs would leave.
struct TemporarySlot {
    std::atomic<bool> used{false};
    std::atomic<bool> armed{false};
    NativeFile folder = kNoFile;
    NativeFile file = kNoFile;
    char name[kMaxNameBytes + 1] = {};
};
std::array<TemporarySlot, 4> g_temporaries;

TemporarySlot* registerTemporary(NativeFile folder, NativeFile file, const std::string& name) {
    if (name.size() > kMaxNameBytes) {
        return nullptr;
    }
    for (TemporarySlot& slot : g_temporaries) {
        bool expected = false;
        if (slot.used.compare_exchange_strong(expected, true)) {
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.folder = folder;
            slot.file = file;
            slot.armed.store(true);
            return &slot;
        }
    }
    return nullptr;
}

void unregisterTemporary(TemporarySlot*& slot) {
    if (slot != nullptr) {
        slot->armed.store(false);
        slot->used.store(false);
        slot = nullptr;
    }
}

int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct PendingOutput::Impl {
    OutputSystem* system = nullptr;
    OutputRequest request;
    OutputPlace place;
    bool replaces = false;
    NativeFile existing = kNoFile;  // the existing output, open for writing
    // Held open to the end, claimed against a second job of the output.
    bool claimed = false;
    NativeFile file = kNoFile;
    std::string temporaryName;  // empty while the temporary has no name
    TemporarySlot* slot = nullptr;
    bool inPlace = false;
    bool committed = false;
    bool flushDeferred = false;
    std::string flushFolder;  // the folder it waits for, when deferred
    uint64_t flushBatch = 0;  // and the batch of flushes it is in
    uint64_t written = 0;
    uint64_t writebackStarted = 0;
    std::atomic<int64_t> lastTouch{0};
    const char* note = nullptr;

    void closeFile(NativeFile& which) {
        if (which != kNoFile) {
            system->close(which);
            which = kNoFile;
        }
    }
    void removeLitter();
    bool createTemporary(OutputError& error);
    bool writeInPlace(OutputError& error);
    void named(const std::string& name) {
        temporaryName = name;
        unregisterTemporary(slot);
        slot = registerTemporary(place.folder->native(), file, name);
    }
    bool nameUnnamed(OutputError& error);
    // An output that may be replaced but appeared only while the job ran.
    void nameTakenMeanwhile(OutputError& error) const {
        if (error.exists && request.replaceExisting) {
            error.reason = kOutputBusy;
        }
    }
    bool settle(OutputError& error);
    // 0, or the error of the folder's flush.
    int lastName();
    void discard();
};

PendingOutput::PendingOutput() : m_impl(std::make_unique<Impl>()) {}

PendingOutput::~PendingOutput() {
    m_impl->discard();
}

const std::string& PendingOutput::path() const {
    return m_impl->request.path;
}

void PendingOutput::Impl::removeLitter() {
    const std::string prefix = TemporaryPrefix(place.name);
    const std::vector<std::string> candidates =
        request.sweep != nullptr ? request.sweep->candidates(*system, place, prefix)
                                 : system->list(place, prefix);
    for (const std::string& candidate : candidates) {
        if (!IsTemporaryOf(candidate, prefix)) {
            continue;
        }
        LitterFacts facts;
        const NativeFile found = system->examine(place, candidate, facts);
        if (found == kNoFile) {
            continue;
        }
        if (IsLitter(facts)) {
            system->removeExamined(place, candidate, found);
        } else {
            system->close(found);
        }
    }
}

bool PendingOutput::Impl::writeInPlace(OutputError& error) {
    // Written where it stands: held against a second job for the whole job,
    // as the input is.
    if (system->lock(existing) == LockResult::Held) {
        error.reason = kOutputBusy;
        return false;
    }
    inPlace = true;
    file = existing;
    existing = kNoFile;
    return settle(error);
}

bool PendingOutput::Impl::createTemporary(OutputError& error) {
    ModeFacts facts;
    facts.umask = 0;  // the system applies the umask as it creates the file
    facts.outputGroup = place.newFileGroup;
    if (replaces) {
        facts.replacedMode = place.mode;
    }
    const uint32_t mode = OutputMode(request.policy, facts);

    removeLitter();
    int failure = 0;
    CreateResult created = system->createTemporary(place, std::string(), mode, file, failure);
    for (int attempt = 0; created == CreateResult::Unsupported ||
                          (created == CreateResult::NameTaken && attempt < kNameAttempts);
         ++attempt) {
        const std::string candidate = TemporaryName(place.name);
        created = system->createTemporary(place, candidate, mode, file, failure);
        if (created == CreateResult::Created) {
            named(candidate);
            // Held while the job runs, so no later job takes it for litter.
            // Where locks do not work the file simply stays unlocked.
            system->lock(file);
        }
    }
    if (created != CreateResult::Created) {
        // A folder that may not be written, with an output that may. Never
        // for a full disk or a quota.
        if (created == CreateResult::Denied && replaces && existing != kNoFile) {
            return writeInPlace(error);
        }
        error.error = failure;
        error.exists = created == CreateResult::NameTaken;
        return false;
    }
    if (!claimed) {
        closeFile(existing);
    }
    lastTouch.store(secondsNow());
    system->settleOwner(place, file, request.policy);
    return settle(error);
}

// Gives the file the bits of the policy. Where the file system keeps none
// (it refuses the change, or ignores it), a file that the job created goes
// on with what the mount gives, and says so; an existing output that would
// stay wider than it may be is refused.
bool PendingOutput::Impl::settle(OutputError& error) {
    if (!system->keepsModes()) {
        return true;
    }
    uint32_t mode = 0;
    uint32_t group = 0;
    if (!system->modeOf(file, mode, group, error.error)) {
        return false;
    }
    ModeFacts facts;
    facts.umask = request.umask ? *request.umask : system->umask();
    facts.outputGroup = group;
    if (place.exists) {
        facts.replacedMode = place.mode;
    }
    const uint32_t wanted = OutputMode(request.policy, facts);
    if (mode == wanted) {
        return true;
    }
    int failure = system->setMode(file, wanted);
    uint32_t now = mode;
    if (failure == 0 && system->modeOf(file, now, group, failure) && now == wanted) {
        return true;
    }
    const bool ignored = failure == 0 ? now == mode : modesIgnored(failure);
    if (ignored && !inPlace) {
        note = kModesIgnored;
        return true;
    }
    error.error = failure;
    error.reason = kCannotNarrow;
    return false;
}

const char* PendingOutput::note() const {
    return m_impl->note;
}

bool PendingOutput::open(const OutputRequest& request, OutputError& error) {
    Impl& impl = *m_impl;
    impl.request = request;
    impl.system = request.system != nullptr ? request.system : &PlatformOutputSystem();
    const bool resolved = request.nameFree && !request.replaceExisting
                              ? impl.system->resolveFree(request.path, impl.place, error)
                              : impl.system->resolve(request.path, impl.place, error);
    if (!resolved) {
        return false;
    }
    if (request.folder && !impl.place.folder->sameFolder(*request.folder)) {
        error.reason = kFolderReplaced;
        return false;
    }
    if (impl.place.exists) {
        if (request.policy.neverWrite && impl.place.identity == *request.policy.neverWrite) {
            error.reason = kOutputIsInput;
            return false;
        }
        if (!impl.place.trusted) {
            error.reason = kForeignOutput;
            return false;
        }
        // Refuse what a plain open for writing would refuse.
        impl.existing = impl.system->openExisting(impl.place, error.error);
        if (impl.existing == kNoFile) {
            // Another job's output took the name in this very moment.
            if (error.error == OutputReplacedError()) {
                error.reason = kOutputBusy;
            }
            return false;
        }
        impl.replaces = true;
        if (!request.replaceExisting) {
            error.error = NameExistsError();
            error.exists = true;
            return false;
        }
        // Two jobs of one output never run at once, whatever their inputs.
        const LockResult claim = impl.system->claim(impl.existing);
        if (claim == LockResult::Held) {
            error.reason = kOutputBusy;
            return false;
        }
        impl.claimed = claim == LockResult::Taken;
    }
    return impl.createTemporary(error);
}

bool PendingOutput::writesInPlace() const {
    return m_impl->inPlace;
}

bool PendingOutput::writesMayWait() const {
    return m_impl->system->writesMayWait(m_impl->file);
}

bool PendingOutput::begin(OutputError& error) {
    if (m_impl->inPlace) {
        error.error = m_impl->system->truncate(m_impl->file);
        return error.error == 0;
    }
    return true;
}

int PendingOutput::write(const uint8_t* data, std::size_t size) {
    Impl& impl = *m_impl;
    if (const int error = impl.system->write(impl.file, data, size); error != 0) {
        return error;
    }
    impl.written += size;
    if (impl.written - impl.writebackStarted >= kWritebackBytes) {
        // Keep the disk busy from the start instead of leaving all of the
        // output to the final flush, with dirty pages bounded.
        impl.system->writeBack(impl.file, impl.writebackStarted,
                               impl.written - impl.writebackStarted);
        impl.writebackStarted = impl.written;
    }
    return 0;
}

void PendingOutput::keepAlive() {
    Impl& impl = *m_impl;
    const int64_t now = secondsNow();
    int64_t last = impl.lastTouch.load();
    if (impl.file != kNoFile && !impl.inPlace && now - last >= impl.request.touchEverySeconds &&
        impl.lastTouch.compare_exchange_strong(last, now)) {
        impl.system->touch(impl.file);
    }
}

bool PendingOutput::Impl::nameUnnamed(OutputError& error) {
    for (int attempt = 0;; ++attempt) {
        const std::string candidate = TemporaryName(place.name);
        bool taken = false;
        const int linkError = system->link(place, file, candidate, taken);
        if (linkError == 0) {
            named(candidate);
            return true;
        }
        if (!taken || attempt == kNameAttempts) {
            error.error = linkError;
            return false;
        }
    }
}

bool PendingOutput::commit(OutputError& error) {
    Impl& impl = *m_impl;
    if (const int flushed = impl.system->flush(impl.file); flushed != 0) {
        error.error = flushed;
        return false;
    }
    if (impl.inPlace) {
        impl.committed = true;
        return true;
    }
    // Only an output that was there at the start is replaced. One that
    // appeared while the job ran was made meanwhile by somebody else, most
    // often the same job run twice at once, and is kept: the later of two
    // such jobs is refused as if the first had held the output's claim.
    const bool replace = impl.request.replaceExisting && impl.replaces;
    if (impl.temporaryName.empty()) {
        if (!replace) {
            // The link itself refuses a name that exists by now.
            error.error = impl.system->link(impl.place, impl.file, impl.place.name, error.exists);
            if (error.error != 0) {
                impl.nameTakenMeanwhile(error);
                return false;
            }
            impl.committed = true;
            error.error = impl.lastName();
            return error.error == 0;
        }
        // A replacing rename needs a name to move from.
        if (!impl.nameUnnamed(error)) {
            return false;
        }
    }
    if (!impl.system->stillNamed(impl.place, impl.file, impl.temporaryName)) {
        error.error = NameExistsError();
        error.reason = kNameTaken;
        return false;
    }
    bool exists = false;
    error.error = impl.system->rename(impl.place, impl.file, impl.temporaryName, replace, exists);
    if (error.error != 0 && !replace && !exists && impl.request.replaceExisting) {
        // A file system that cannot refuse an existing name: replaced, as
        // the caller allowed.
        error.error = impl.system->rename(impl.place, impl.file, impl.temporaryName, true, exists);
        exists = false;
    }
    if (error.error != 0) {
        error.exists = exists && !replace;
        impl.nameTakenMeanwhile(error);
        return false;
    }
    impl.committed = true;
    impl.closeFile(impl.existing);  // the claim ends with the old output's name
    unregisterTemporary(impl.slot);
    impl.temporaryName.clear();
    error.error = impl.lastName();
    return error.error == 0;
}

// The output's name lasts once its folder is flushed: now, or with the
// call's other outputs. An output whose folder's flush fails has its name,
// but it may not last: the job fails with that error.
int PendingOutput::Impl::lastName() {
    if (request.flushes != nullptr) {
        flushFolder = request.flushes->defer(*system, std::move(place.folder), &flushBatch);
        flushDeferred = true;
        return 0;
    }
    return system->syncFolder(place);
}

bool PendingOutput::nameLastsOnFlush() const {
    return m_impl->flushDeferred;
}

const std::string& PendingOutput::flushFolder() const {
    return m_impl->flushFolder;
}

uint64_t PendingOutput::flushBatch() const {
    return m_impl->flushBatch;
}

void PendingOutput::Impl::discard() {
    unregisterTemporary(slot);
    if (system == nullptr) {
        return;
    }
    closeFile(existing);
    if (!committed && !inPlace && file != kNoFile) {
        system->discard(place, file, temporaryName);
        file = kNoFile;
    } else if (!committed && !inPlace && !temporaryName.empty()) {
        system->discard(place, kNoFile, temporaryName);
    }
    closeFile(file);
    temporaryName.clear();
}

void DiscardPendingOutputs() noexcept {
    for (TemporarySlot& slot : g_temporaries) {
        if (slot.armed.exchange(false)) {
            DiscardRegisteredTemporary(slot.folder, slot.name, slot.file);
        }
    }
}

}  // namespace taviencrypt
