#include "core/call.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "core/block_pipeline.h"
#include "core/cipher_session.h"
#include "core/folder_flushes.h"
#include "core/input_system.h"
#include "core/litter_sweep.h"
#include "core/output_system.h"
#include "core/transform_file.h"

namespace taviencrypt {

namespace {

// How a stream on standard input is named in reports.
constexpr const char kStandardInputName[] = "(standard input)";
constexpr const char kOnlySuffix[] = "not decrypted: the name is .enc alone, which leaves no name";
constexpr const char kNoSuffix[] = "not decrypted: the name does not end in .enc";

// A job this long takes the flushes that wait before it: its time hides
// theirs, and the files before it are reported before it starts.
constexpr uint64_t kLongJobBytes = uint64_t{8} << 20;
constexpr auto kLongestWait = std::chrono::seconds(1);

#ifdef _WIN32
constexpr const char kPathSeparators[] = "\\/:";
#else
constexpr const char kPathSeparators[] = "/";
#endif

uint64_t blocksOf(uint64_t bytes) {
    return (bytes + kBlockBytes - 1) / kBlockBytes;
}

// The folder a path's last name stands in, as a path, and that name.
std::pair<std::string, std::string> splitLast(const std::string& path) {
    const std::size_t separator = path.find_last_of(kPathSeparators);
    if (separator == std::string::npos) {
        return {".", path};
    }
    std::string folder =
        path.substr(0, separator == 0 || path[separator] == ':' ? separator + 1 : separator);
    return {std::move(folder), path.substr(separator + 1)};
}

// What the system says a path names, without opening it for reading.
std::optional<InputFacts> factsOf(InputSystem& system, const std::string& path) {
    int error = 0;
    const NativeFile look = system.look(path, error);
    if (look == kNoFile) {
        return std::nullopt;
    }
    InputFacts facts;
    const bool known = system.facts(look, facts, error);
    system.close(look);
    return known ? std::optional<InputFacts>(facts) : std::nullopt;
}

// One entry of the plan: a file to run a job on, or a line that the walk of
// a folder left (a skipped entry, a folder that could not be read).
struct Entry {
    std::string path;
    bool job = true;
    // For a line:
    FileReport::Kind line = FileReport::Kind::Skipped;
    std::string text;
    // For a job the walk found: the file and the folder it must still be.
    std::optional<FileIdentity> walkedFile;
    std::optional<FileIdentity> walkedFolder;
    // What the plan found under the path, where it looked.
    std::optional<FileIdentity> identity;
    std::optional<uint64_t> blocks;
    // Why the job may not run, decided before any job.
    const char* refused = nullptr;
};

}  // namespace

bool FileReport::failed() const {
    switch (kind) {
        case Kind::Job:
            return !outcome.succeeded();
        case Kind::Skipped:
        case Kind::NotRun:
        case Kind::Repeated:
            return false;
        default:
            return true;
    }
}

ProgressSink& CallFrontEnd::jobStarting(const std::string&, std::size_t, std::optional<uint64_t>,
                                        uint64_t) {
    return m_noProgress;
}

std::string Call::CountText(std::size_t succeeded, std::size_t files) {
    return std::to_string(succeeded) + " of " + std::to_string(files) +
           (files == 1 ? " file" : " files") + " succeeded.";
}

struct Call::Impl {
    Impl(CallRequest callRequest, SecretString callKey, CallFrontEnd& callFrontEnd)
        : request(std::move(callRequest)), key(std::move(callKey)), frontEnd(callFrontEnd) {}

    CallRequest request;
    SecretString key;
    CallFrontEnd& frontEnd;
    CallSummary summary;
    std::size_t notRun = 0;

    // What the call's jobs share.
    LitterSweep litterSweep;
    PipelineBuffers pipelineBuffers;
    CallKeySetup keySetup;
    FolderFlushes folderFlushes;
    // The successes whose folders wait for their flush, in order.
    struct Waiting {
        std::string folder;
        FileReport report;
    };
    std::vector<Waiting> waiting;

    bool isStream(const std::string& path) const {
        return request.namesStreams && path == kStreamName;
    }

    InputSystem& inputSystem() const {
        return request.job.inputSystem != nullptr ? *request.job.inputSystem
                                                  : PlatformInputSystem();
    }

    std::vector<Entry> plan() const;
    void refuseOverlaps(std::vector<Entry>& entries) const;
    void refuse(const Entry& entry);
    void runOne(const Entry& entry, std::size_t index, uint64_t blocksBefore);
    std::optional<CheckResult> check(const Entry& entry, const std::string& name);
    void flushWhenDue(std::optional<uint64_t> nextBytes);
    void flushFolders();
    void report(FileReport report);
    void reportOutcome(const std::string& name, JobOutcome outcome);
    void stop(bool interrupted);
};

std::vector<Entry> Call::Impl::plan() const {
    std::vector<Entry> entries;
    // Only overlaps, a walk and a bar need to know what a path is before its job.
    const bool look = request.recursive || request.paths.size() > 1 || request.sizesForProgress;
    for (const std::string& path : request.paths) {
        Entry entry;
        entry.path = path;
        if (isStream(path)) {
            entries.push_back(std::move(entry));
            continue;
        }
        const std::optional<InputFacts> facts = look ? factsOf(inputSystem(), path) : std::nullopt;
        if (!request.recursive || !facts || !facts->directory) {
            // The job's own checks refuse what is no file, with their line.
            if (facts && facts->regular) {
                entry.identity = facts->identity;
                entry.blocks = blocksOf(facts->size);
            }
            entries.push_back(std::move(entry));
            continue;
        }
        for (WalkItem& item : WalkFolder(path, request.rule)) {
            Entry found;
            found.path = std::move(item.path);
            if (item.kind == WalkItem::Kind::Job) {
                found.walkedFile = item.file;
                found.walkedFolder = item.folder;
                found.identity = item.file;
                found.blocks = blocksOf(item.size);
            } else {
                found.job = false;
                found.line = item.kind == WalkItem::Kind::Failed ? FileReport::Kind::Unreadable
                                                                 : FileReport::Kind::Skipped;
                found.text = item.reason;
                if (item.error != 0) {
                    found.text += " (" + SystemErrorText(item.error) + ")";
                }
            }
            entries.push_back(std::move(found));
        }
    }
    return entries;
}

// Before any job: a file named twice (the same file under the same output
// name) runs once, and a file whose output is another input of the call does
// not run at all, so that no job writes over what another job reads.
void Call::Impl::refuseOverlaps(std::vector<Entry>& entries) const {
    const auto outputOf = [&](const Entry& entry) {
        return request.output ? *request.output : OutputPathUnder(entry.path, request.rule);
    };
    // The inputs that are read: a name the rule gives no output is not.
    std::map<std::pair<uint64_t, uint64_t>, std::vector<std::size_t>> inputs;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].job && entries[i].identity && !outputOf(entries[i]).empty()) {
            inputs[{entries[i].identity->device, entries[i].identity->inode}].push_back(i);
        }
    }
    std::size_t sources = 0;
    for (const std::string& path : request.paths) {
        sources += isStream(path) ? 0 : 1;
    }
    // The output's folder and name, where the folder can be found.
    const auto outputPlace = [&](const Entry& entry) {
        auto [folder, name] = splitLast(outputOf(entry));
        std::optional<InputFacts> facts = factsOf(inputSystem(), folder);
        return std::make_pair(facts ? std::optional<FileIdentity>(facts->identity) : std::nullopt,
                              name);
    };
    for (auto& [identity, indexes] : inputs) {
        for (std::size_t later = 1; later < indexes.size(); ++later) {
            Entry& entry = entries[indexes[later]];
            const auto place = outputPlace(entry);
            for (std::size_t first = 0; first < later && entry.refused == nullptr; ++first) {
                const Entry& earlier = entries[indexes[first]];
                const auto earlierPlace = outputPlace(earlier);
                const bool sameName =
                    place.first && earlierPlace.first
                        ? *place.first == *earlierPlace.first && place.second == earlierPlace.second
                        : outputOf(entry) == outputOf(earlier);
                if (sameName && earlier.refused == nullptr) {
                    entry.refused = kSelectedTwice;
                }
            }
        }
    }
    // One path alone cannot name another input: a walk leaves out the outputs
    // of the other files in the folder it lists.
    if (sources < 2) {
        return;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        if (!entry.job || entry.refused != nullptr || isStream(entry.path) ||
            (request.output && isStream(*request.output))) {
            continue;
        }
        const std::string output = outputOf(entry);
        if (output.empty()) {
            continue;
        }
        const std::optional<InputFacts> facts = factsOf(inputSystem(), output);
        if (!facts || !facts->regular) {
            continue;
        }
        const auto found = inputs.find({facts->identity.device, facts->identity.inode});
        if (found == inputs.end()) {
            continue;
        }
        for (const std::size_t other : found->second) {
            if (other != i) {
                entry.refused = kOutputAlsoSelected;
            }
        }
    }
}

void Call::Impl::report(FileReport fileReport) {
    // Every line in its turn: after the files that wait for their folder's
    // flush, which therefore runs first.
    flushFolders();
    ++summary.entries;
    if (fileReport.failed()) {
        summary.failed = true;
    }
    frontEnd.report(fileReport);
}

void Call::Impl::flushFolders() {
    if (folderFlushes.empty()) {
        return;
    }
    const std::vector<FolderFlushes::Failure> failures = folderFlushes.flush();
    std::vector<Waiting> ready = std::exchange(waiting, {});
    for (Waiting& entry : ready) {
        const auto failed = std::find_if(
            failures.begin(), failures.end(),
            [&](const FolderFlushes::Failure& failure) { return failure.folder == entry.folder; });
        FileReport& done = entry.report;
        if (failed != failures.end()) {
            // Its name is there, but may not last.
            done.outcome = Failed(kOutputWriteFailed, JobStage::Write, failed->error);
            done.line = done.name + ": " + kOutputWriteFailed + " (" + done.outcome.cause() + ")";
            summary.failed = true;
        } else {
            ++summary.succeeded;
        }
        ++summary.entries;
        frontEnd.report(done);
    }
}

void Call::Impl::stop(bool interrupted) {
    summary.stopped = true;
    summary.interrupted = summary.interrupted || interrupted;
}

void Call::Impl::reportOutcome(const std::string& name, JobOutcome outcome) {
    FileReport done;
    done.kind = FileReport::Kind::Job;
    done.name = name;
    done.line = name + ": " + outcome.text;
    if (const std::string cause = outcome.cause(); !cause.empty()) {
        done.line += " (" + cause + ")";
    } else if (outcome.note != nullptr) {
        done.line += std::string(" (") + outcome.note + ")";
    }
    const bool interrupted = outcome.interrupted();
    const bool waits = outcome.succeeded() && outcome.awaitsFolderFlush;
    const std::string folder = outcome.flushFolder;
    done.outcome = std::move(outcome);
    if (waits) {
        // Reported once the folder's flush has made its name last, or as
        // failed when it could not.
        waiting.push_back({folder, std::move(done)});
        return;
    }
    if (done.outcome.succeeded()) {
        ++summary.succeeded;
    }
    report(std::move(done));
    if (interrupted) {
        stop(true);
    }
}

void Call::Impl::flushWhenDue(std::optional<uint64_t> nextBytes) {
    const bool longJob = !nextBytes || *nextBytes >= kLongJobBytes;
    if (folderFlushes.folders() >= FolderFlushes::kMostFolders ||
        folderFlushes.waited() >= kLongestWait || longJob) {
        flushFolders();
    }
}

// The key's checks, and the probe of the path unless it is a stream. With one
// job the key text is wiped as soon as its digest exists.
std::optional<CheckResult> Call::Impl::check(const Entry& entry, const std::string& name) {
    CheckResult result =
        isStream(entry.path)
            ? CheckKeyText(key.view(), request.codePage)
            : CheckJobRequest(key.view(), entry.path, request.codePage, request.ignoreLocks);
    if (summary.jobs == 1) {
        key = SecretString();
    }
    if (result.passed()) {
        return result;
    }
    FileReport refused;
    refused.name = name;
    refused.verdict = result.verdict;
    refused.reason = result.errorText;
    if (result.keyRejected()) {
        refused.kind = FileReport::Kind::KeyRejected;
        refused.line = result.errorText;
        report(std::move(refused));
        stop(false);  // every other file would share it
        summary.keyRejected = true;
        return std::nullopt;
    }
    refused.kind = FileReport::Kind::CheckFailed;
    refused.line = request.wholeErrorTexts && result.inputCause != FileErrorCause::None
                       ? FileErrorText(result.inputCause, entry.path, kWholeFileErrorText)
                       : result.errorText;
    if (result.inputLockHeld && !request.heldLockText.empty()) {
        refused.line += " (" + request.heldLockText + ")";
    }
    report(std::move(refused));
    return std::nullopt;
}

// An entry that may not run: not run, and why. After a stop, every entry
// that has not had its turn.
void Call::Impl::refuse(const Entry& entry) {
    FileReport line;
    line.kind = entry.refused == nullptr          ? FileReport::Kind::NotRun
                : entry.refused == kSelectedTwice ? FileReport::Kind::Repeated
                                                  : FileReport::Kind::Refused;
    line.name = isStream(entry.path) ? kStandardInputName : entry.path;
    line.line = line.name + ": " + kNotRun;
    if (entry.refused != nullptr) {
        line.reason = entry.refused;
        line.line += std::string(" (") + entry.refused + ")";
    } else {
        ++notRun;
    }
    report(std::move(line));
}

void Call::Impl::runOne(const Entry& entry, std::size_t index, uint64_t blocksBefore) {
    const bool fromStream = isStream(entry.path);
    const std::string name = fromStream ? kStandardInputName : entry.path;
    FileReport line;
    line.name = name;
    ProgressSink& progress = frontEnd.jobStarting(name, index, entry.blocks, blocksBefore);
    const std::string outputPath =
        request.output
            ? *request.output
            : (fromStream ? std::string(kStreamName) : OutputPathUnder(entry.path, request.rule));
    if (outputPath.empty()) {
        // Stripping .enc from a name that is only .enc leaves no name.
        const bool onlySuffix = splitLast(entry.path).second == kEncryptedSuffix;
        line.kind = FileReport::Kind::NoName;
        line.reason = onlySuffix ? kOnlySuffix : kNoSuffix;
        line.line = name + ": " + line.reason;
        report(std::move(line));
        return;
    }
    const bool toStream = isStream(outputPath);
    std::optional<CheckResult> checked = check(entry, name);
    if (!checked) {
        return;
    }
    if (entry.walkedFile && !(checked->input.identity() == *entry.walkedFile)) {
        line.kind = FileReport::Kind::Replaced;
        line.reason = kFileReplacedDuringWalk;
        line.line = name + ": " + kFileReplacedDuringWalk;
        report(std::move(line));
        return;
    }
    flushWhenDue(fromStream ? std::nullopt : std::optional<uint64_t>(checked->input.size()));
    bool replace = false;
    if (!toStream) {
        const bool exists = !request.force && OutputNameTaken(outputPath);
        replace = request.force;
        if (exists) {
            // The question comes after the lines of the files before it.
            flushFolders();
            switch (frontEnd.mayReplace(outputPath)) {
                case CallFrontEnd::Replace::Yes:
                    replace = true;
                    break;
                case CallFrontEnd::Replace::Stop:
                    stop(true);
                    return;
                case CallFrontEnd::Replace::No:
                    line.kind = FileReport::Kind::NotReplaced;
                    line.name = outputPath;
                    line.reason = request.notReplacedText;
                    line.line = outputPath + ": " + request.notReplacedText;
                    report(std::move(line));
                    return;
            }
        }
    }
    std::unique_ptr<JobSource> source = fromStream ? JobSource::Stream(request.inputStream)
                                                   : JobSource::File(std::move(checked->input));
    std::unique_ptr<JobSink> sink =
        toStream ? JobSink::Stream(request.outputStream) : JobSink::File(outputPath, replace);
    JobOptions options = request.job;
    options.outputFolder = entry.walkedFolder;
    CallShares shares;
    shares.litterSweep = &litterSweep;
    shares.pipelineBuffers = &pipelineBuffers;
    shares.folderFlushes = &folderFlushes;
    // One job has nothing to share, and holds no digest while it runs.
    shares.keySetup = summary.jobs > 1 ? &keySetup : nullptr;
    std::unique_ptr<KeyDigest> digest = std::move(checked->digest);
    const Direction direction = request.rule.direction;
    JobOutcome outcome = frontEnd.runJob([&] {
        return RunJob(std::move(source), std::move(sink), std::move(digest), direction, progress,
                      options, shares);
    });
    reportOutcome(name, std::move(outcome));
}

Call::Call(CallRequest request, SecretString key, CallFrontEnd& frontEnd)
    : m_impl(std::make_unique<Impl>(std::move(request), std::move(key), frontEnd)) {}

Call::~Call() = default;

CallSummary Call::run() {
    Impl& call = *m_impl;
    std::vector<Entry> entries;
    try {
        entries = call.plan();
    } catch (const std::bad_alloc&) {
        // A tree too large to hold its list: nothing has been written yet.
        call.summary.planTooLarge = true;
        call.summary.failed = true;
        return call.summary;
    }
    call.refuseOverlaps(entries);
    uint64_t blocks = 0;
    for (const Entry& entry : entries) {
        if (entry.job && entry.refused == nullptr) {
            ++call.summary.jobs;
            blocks += entry.blocks.value_or(0);
        }
    }
    call.frontEnd.planned(call.summary.jobs, blocks);
    std::size_t index = 0;
    uint64_t blocksBefore = 0;
    for (const Entry& entry : entries) {
        if (!call.summary.stopped && call.frontEnd.stopRequested()) {
            call.stop(false);
        }
        if (call.summary.stopped) {
            // What was refused before any job stays refused; the rest is not
            // run, and the walk's lines after the stop are not told.
            if (entry.job) {
                call.refuse(entry);
            }
            continue;
        }
        if (!entry.job) {
            // Built whole: the 32-bit compiler takes the assignments of a
            // default report's strings here for reads of uninitialized ones.
            call.report(FileReport{.kind = entry.line,
                                   .name = entry.path,
                                   .reason = entry.text,
                                   .verdict = CheckVerdict::Passed,
                                   .outcome = JobOutcome(),
                                   .line = entry.path + ": " + entry.text});
            continue;
        }
        if (entry.refused != nullptr) {
            call.refuse(entry);
            continue;
        }
        ++index;
        call.runOne(entry, index, blocksBefore);
        blocksBefore += entry.blocks.value_or(0);
    }
    // Nothing ends the call before the flushes that its reported files wait for.
    call.flushFolders();
    call.key = SecretString();
    call.summary.finished = call.notRun == 0;
    return call.summary;
}

}  // namespace taviencrypt
