#include "core/call.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/block_pipeline.h"
#include "core/cipher_session.h"
#include "core/folder_flushes.h"
#include "core/input_system.h"
#include "core/litter_sweep.h"
#include "core/output_system.h"
#include "core/processors.h"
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

// Jobs side by side: the most entries, or bytes of their lines, that wait for
// an earlier one to be reported; while the window is full, no job starts.
constexpr std::size_t kMostWaitingEntries = 4096;
constexpr std::size_t kMostWaitingLineBytes = std::size_t{2} << 20;
// Jobs handed out ahead for each worker, so that one rarely waits for the
// call's thread.
constexpr std::size_t kQueuedPerWorker = 16;
// How often the bar moves while jobs run side by side.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// The descriptors a job may hold at once: its input, its temporary, its
// output's folder, a listing of that folder, and one to spare. A few more
// stay free for the process's own.
constexpr std::size_t kDescriptorsPerJob = 5;
constexpr std::size_t kDescriptorsKept = 2;
constexpr std::size_t kWalkLeastDescriptors = 3;
// Paths looked at on one thread before the plan takes another.
constexpr std::size_t kPathsPerLookingThread = 1024;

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
    InputFacts facts;
    return system.factsAt(path, facts, error) ? std::optional<InputFacts>(facts) : std::nullopt;
}

// What each path names, as factsOf tells it, on up to threads threads for a
// long list: before any job, a call of many files is otherwise one core's
// system calls. Where no thread can be had, this one does the rest.
std::vector<std::optional<InputFacts>> factsOfEach(InputSystem& system,
                                                   const std::vector<const std::string*>& paths,
                                                   std::size_t threads) {
    std::vector<std::optional<InputFacts>> facts(paths.size());
    const auto some = [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            if (paths[i] != nullptr) {
                facts[i] = factsOf(system, *paths[i]);
            }
        }
    };
    threads = std::clamp<std::size_t>(paths.size() / kPathsPerLookingThread, 1,
                                      std::max<std::size_t>(threads, 1));
    const std::size_t share = (paths.size() + threads - 1) / threads;
    std::vector<std::thread> others;
    others.reserve(threads);
    std::size_t first = share;
    try {
        for (; first < paths.size(); first += share) {
            others.emplace_back(some, first, std::min(paths.size(), first + share));
        }
    } catch (const std::system_error&) {
        some(first, paths.size());
    } catch (const std::bad_alloc&) {
        some(first, paths.size());
    }
    some(0, std::min(paths.size(), share));
    for (std::thread& other : others) {
        other.join();
    }
    return facts;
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
    // A folder to walk: its files come one at a time as the call goes on.
    bool walkRoot = false;
    // For a walk root counted before the call: its files.
    std::optional<uint64_t> walkFiles;
};

// The inputs met so far with the outputs they go to, packed: the file's
// identity, its output folder's, and a hash of the output's name. A tree
// of a hundred thousand files costs a few MiB; a hash that collides only
// ever keeps a file from running twice, with its line.
class SeenInputs {
  public:
    struct Key {
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t folder = 0;
        uint64_t name = 0;
        auto operator<=>(const Key&) const = default;
    };

    static Key KeyOf(const FileIdentity& file, const FileIdentity& folder,
                     const std::string& name) {
        // FNV-1a over the name, the folder's device folded in.
        uint64_t hash = 1469598103934665603ULL ^ folder.device;
        for (const char c : name) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        }
        return {file.device, file.inode, folder.inode, hash};
    }

    // False when the key was there already.
    bool insert(const Key& key) {
        if (std::binary_search(m_sorted.begin(), m_sorted.end(), key) ||
            std::find(m_recent.begin(), m_recent.end(), key) != m_recent.end()) {
            return false;
        }
        m_recent.push_back(key);
        if (m_recent.size() >= kRecent) {
            std::sort(m_recent.begin(), m_recent.end());
            std::vector<Key> merged;
            merged.reserve(m_sorted.size() + m_recent.size());
            std::merge(m_sorted.begin(), m_sorted.end(), m_recent.begin(), m_recent.end(),
                       std::back_inserter(merged));
            m_sorted = std::move(merged);
            m_recent.clear();
        }
        return true;
    }

  private:
    static constexpr std::size_t kRecent = 64;
    std::vector<Key> m_sorted;
    std::vector<Key> m_recent;
};

// A job whose checks passed and whose output may be written: what it needs
// to run.
struct ReadyJob {
    std::string name;
    std::unique_ptr<JobSource> source;
    std::unique_ptr<JobSink> sink;
    std::unique_ptr<KeyDigest> digest;
    JobOptions options;
};

// A job's progress while it runs beside others: the job steps it, and the
// call moves it on to the front end's sink from its own thread.
class ProgressRelay final : public ProgressSink {
  public:
    void setRange(uint64_t upper) override {
        m_range.store(upper, std::memory_order_relaxed);
        m_rangeKnown.store(true, std::memory_order_release);
    }
    void setStep(uint64_t) override {}
    // Only the job's thread writes: no locked increment for every block.
    void stepIt() override {
        m_steps.store(m_steps.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    void resetPosition() override {}

    uint64_t steps() const { return m_steps.load(std::memory_order_relaxed); }
    std::optional<uint64_t> range() const {
        if (!m_rangeKnown.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        return m_range.load(std::memory_order_relaxed);
    }

  private:
    std::atomic<uint64_t> m_steps{0};
    std::atomic<uint64_t> m_range{0};
    std::atomic<bool> m_rangeKnown{false};
};

// One entry of a call whose jobs run side by side, from its turn until its
// report is made.
struct Slot {
    FileReport report;
    bool done = false;
    // A job handed to a worker: index from 1, its planned blocks and those
    // planned before it, and its progress.
    bool job = false;
    std::size_t index = 0;
    std::optional<uint64_t> blocks;
    uint64_t blocksBefore = 0;
    ProgressRelay relay;
    ReadyJob ready;
    // Before its job: its entry and output, checked by the worker; an
    // existing output waits for the front end's answer on the call's thread.
    enum class Phase { Check, Run, Question };
    Phase phase = Phase::Run;
    Entry entry;
    std::string outputPath;
    std::optional<CheckResult> checked;
    // The bar follows the oldest entry: its sink, once it is the oldest.
    ProgressSink* shown = nullptr;
    uint64_t stepsShown = 0;
    bool rangeShown = false;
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
    // Read once for a call of several jobs: nothing here changes it.
    std::optional<uint32_t> umask;
    // The successes whose folders wait for their flush, in order.
    struct Waiting {
        std::string folder;
        FileReport report;
    };
    std::vector<Waiting> waiting;

    // The arguments as planned, and the walk of the one being walked.
    std::vector<Entry> arguments;
    std::size_t nextArgument = 0;
    std::unique_ptr<FolderWalker> walk;
    std::string walkRoot;
    // Where several paths may name one file: every input met, by identity.
    std::optional<SeenInputs> seen;
    std::size_t walkReserve = kWalkReservedDescriptors;

    // Jobs side by side (see runSideBySide).
    std::size_t workers = 1;
    std::mutex lock;
    std::condition_variable changed;  // a job is done: for the call's thread
    std::condition_variable work;     // a job is handed out, or the call closes
    std::deque<Slot*> queue;          // handed out, not yet taken by a worker
    std::size_t running = 0;          // handed out, not yet done
    std::size_t idleWorkers = 0;
    bool callWaits = false;
    std::size_t wakeAtRunning = 0;
    std::vector<Slot*> runningSlots;
    std::size_t jobsDone = 0;
    // The steps of the jobs done and not yet reported.
    uint64_t doneSteps = 0;
    bool closing = false;
    std::deque<std::unique_ptr<Slot>> window;  // in the call's order
    std::size_t windowLineBytes = 0;
    std::atomic<int> writersInPlace{0};
    std::atomic<bool> stopping{false};

    bool isStream(const std::string& path) const {
        return request.namesStreams && path == kStreamName;
    }

    InputSystem& inputSystem() const {
        return request.job.inputSystem != nullptr ? *request.job.inputSystem
                                                  : PlatformInputSystem();
    }

    std::vector<Entry> plan() const;
    bool nextEntry(Entry& entry);
    void endWalkOnStop();
    void refuseOverlaps(std::vector<Entry>& entries) const;
    void refuse(const Entry& entry);
    void runOne(const Entry& entry, std::size_t index, uint64_t blocksBefore);
    std::optional<ReadyJob> prepare(const Entry& entry);
    std::optional<CheckResult> check(const Entry& entry, const std::string& name);
    std::optional<CheckResult> checkOnly(const Entry& entry, FileReport& refused) const;
    std::string outputPathOf(const Entry& entry) const;
    ReadyJob makeReady(const Entry& entry, const std::string& name, const std::string& outputPath,
                       CheckResult checked, bool replace, bool nameFree = false) const;
    void checkInWorker(Slot& slot);
    // Where a report made before its job goes: reported now, or, side by
    // side, into the window after the entries before it.
    void line(FileReport report);
    std::size_t chooseWorkers();
    void runSideBySide();
    void worker();
    void settle(Slot& slot, JobOutcome outcome);
    Slot& admit(std::unique_ptr<Slot> slot);
    bool reportReady(bool flushNow);
    void waitForChange();
    void moveProgress();
    void drainAll();
    void flushWhenDue(std::optional<uint64_t> nextBytes);
    void flushFolders();
    void report(FileReport report);
    void reportOutcome(const std::string& name, JobOutcome outcome);
    void stop(bool interrupted);
};

std::vector<Entry> Call::Impl::plan() const {
    std::vector<Entry> entries;
    entries.reserve(request.paths.size());
    // Only overlaps, a walk and a bar need to know what a path is before its job.
    const bool look = request.recursive || request.paths.size() > 1 || request.sizesForProgress;
    std::vector<const std::string*> looked;
    if (look) {
        looked.reserve(request.paths.size());
        for (const std::string& path : request.paths) {
            looked.push_back(isStream(path) ? nullptr : &path);
        }
    }
    const std::vector<std::optional<InputFacts>> found =
        factsOfEach(inputSystem(), looked, request.jobs);
    for (std::size_t i = 0; i < request.paths.size(); ++i) {
        const std::string& path = request.paths[i];
        Entry entry;
        entry.path = path;
        if (isStream(path)) {
            entries.push_back(std::move(entry));
            continue;
        }
        const std::optional<InputFacts> facts = look ? found[i] : std::nullopt;
        if (!request.recursive || !facts || !facts->directory) {
            // The job's own checks refuse what is no file, with their line.
            if (facts && facts->regular) {
                entry.identity = facts->identity;
                entry.blocks = blocksOf(facts->size);
            }
            entries.push_back(std::move(entry));
            continue;
        }
        // Walked as the call goes on; only its count is taken now, for a bar.
        entry.walkRoot = true;
        entry.job = false;
        if (request.sizesForProgress) {
            const WalkCount count = CountWalk(path, request.rule);
            entry.blocks = count.blocks;
            entry.walkFiles = count.files;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The next entry of the call, in order: an argument, or the next item of
// the folder being walked. A file met again with the same output is not run.
bool Call::Impl::nextEntry(Entry& entry) {
    for (;;) {
        if (walk) {
            WalkItem item;
            if (!walk->next(item)) {
                walk.reset();
                continue;
            }
            entry = Entry();
            entry.path = std::move(item.path);
            if (item.kind == WalkItem::Kind::Job) {
                entry.walkedFile = item.file;
                entry.walkedFolder = item.folder;
                entry.identity = item.file;
                entry.blocks = blocksOf(item.size);
                if (seen && !seen->insert(SeenInputs::KeyOf(
                                item.file, item.folder,
                                splitLast(OutputPathUnder(entry.path, request.rule)).second))) {
                    entry.refused = kSelectedTwice;
                }
            } else {
                entry.job = false;
                entry.line = item.kind == WalkItem::Kind::Failed ? FileReport::Kind::Unreadable
                                                                 : FileReport::Kind::Skipped;
                entry.text = item.reason;
                if (item.error != 0) {
                    entry.text += " (" + SystemErrorText(item.error) + ")";
                }
            }
            return true;
        }
        if (nextArgument == arguments.size()) {
            return false;
        }
        Entry& argument = arguments[nextArgument++];
        if (argument.walkRoot && summary.stopped) {
            // Not walked at all: not run, as one.
            argument.walkRoot = false;
            argument.job = true;
        }
        if (argument.walkRoot) {
            walkRoot = argument.path;
            walk = std::make_unique<FolderWalker>(argument.path, request.rule, PlatformTreeSystem(),
                                                  walkReserve);
            continue;
        }
        if (seen && argument.job && argument.refused == nullptr && argument.identity) {
            const auto [folder, name] = splitLast(
                request.output ? *request.output : OutputPathUnder(argument.path, request.rule));
            if (const std::optional<InputFacts> place = factsOf(inputSystem(), folder);
                place &&
                !seen->insert(SeenInputs::KeyOf(*argument.identity, place->identity, name))) {
                argument.refused = kSelectedTwice;
            }
        }
        entry = std::move(argument);
        return true;
    }
}

// After a stop: the walk goes no further, and one line says how much of it
// was left.
void Call::Impl::endWalkOnStop() {
    if (!walk) {
        return;
    }
    const std::size_t ahead = walk->foldersAhead();
    walk.reset();
    if (ahead > 0) {
        ++notRun;
        line(FileReport{.kind = FileReport::Kind::Skipped,
                        .name = walkRoot,
                        .reason = std::string(),
                        .verdict = CheckVerdict::Passed,
                        .outcome = JobOutcome(),
                        .line = walkRoot + ": the walk was stopped before " +
                                std::to_string(ahead) + (ahead == 1 ? " folder" : " folders")});
    }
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
    // The outputs that exist, looked at all at once.
    std::vector<std::string> outputs(entries.size());
    std::vector<const std::string*> looked(entries.size(), nullptr);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        if (!entry.job || entry.refused != nullptr || isStream(entry.path) ||
            (request.output && isStream(*request.output))) {
            continue;
        }
        outputs[i] = outputOf(entry);
        if (!outputs[i].empty()) {
            looked[i] = &outputs[i];
        }
    }
    const std::vector<std::optional<InputFacts>> found =
        factsOfEach(inputSystem(), looked, request.jobs);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::optional<InputFacts>& facts = found[i];
        if (!facts || !facts->regular) {
            continue;
        }
        const auto match = inputs.find({facts->identity.device, facts->identity.inode});
        if (match == inputs.end()) {
            continue;
        }
        for (const std::size_t other : match->second) {
            if (other != i) {
                entries[i].refused = kOutputAlsoSelected;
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
    stopping = true;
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

// The key's checks, and the probe of the path unless it is a stream; on a
// failure, refused holds its report. Touches nothing of the call's.
std::optional<CheckResult> Call::Impl::checkOnly(const Entry& entry, FileReport& refused) const {
    CheckResult result =
        isStream(entry.path)
            ? CheckKeyText(key.view(), request.codePage)
            : CheckJobRequest(key.view(), entry.path, request.codePage, request.ignoreLocks);
    if (result.passed()) {
        return result;
    }
    refused.verdict = result.verdict;
    refused.reason = result.errorText;
    if (result.keyRejected()) {
        refused.kind = FileReport::Kind::KeyRejected;
        refused.line = result.errorText;
        return std::nullopt;
    }
    refused.kind = FileReport::Kind::CheckFailed;
    refused.line = request.wholeErrorTexts && result.inputCause != FileErrorCause::None
                       ? FileErrorText(result.inputCause, entry.path, kWholeFileErrorText)
                       : result.errorText;
    if (result.inputLockHeld && !request.heldLockText.empty()) {
        refused.line += " (" + request.heldLockText + ")";
    }
    return std::nullopt;
}

// The checks, with their line when they fail. With one job the key text is
// wiped as soon as its digest exists.
std::optional<CheckResult> Call::Impl::check(const Entry& entry, const std::string& name) {
    FileReport refused;
    refused.name = name;
    std::optional<CheckResult> result = checkOnly(entry, refused);
    if (summary.jobs == 1) {
        key = SecretString();
    }
    if (result) {
        return result;
    }
    const bool keyRejected = refused.kind == FileReport::Kind::KeyRejected;
    line(std::move(refused));
    if (keyRejected) {
        stop(false);  // every other file would share it
        summary.keyRejected = true;
    }
    return std::nullopt;
}

// An entry that may not run: not run, and why. After a stop, every entry
// that has not had its turn.
void Call::Impl::refuse(const Entry& entry) {
    FileReport notRunLine;
    notRunLine.kind = entry.refused == nullptr          ? FileReport::Kind::NotRun
                      : entry.refused == kSelectedTwice ? FileReport::Kind::Repeated
                                                        : FileReport::Kind::Refused;
    notRunLine.name = isStream(entry.path) ? kStandardInputName : entry.path;
    notRunLine.line = notRunLine.name + ": " + kNotRun;
    if (entry.refused != nullptr) {
        notRunLine.reason = entry.refused;
        notRunLine.line += std::string(" (") + entry.refused + ")";
    } else {
        ++notRun;
    }
    line(std::move(notRunLine));
}

void Call::Impl::runOne(const Entry& entry, std::size_t index, uint64_t blocksBefore) {
    const std::string name = isStream(entry.path) ? kStandardInputName : entry.path;
    ProgressSink& progress = frontEnd.jobStarting(name, index, entry.blocks, blocksBefore);
    std::optional<ReadyJob> ready = prepare(entry);
    if (!ready) {
        return;
    }
    CallShares shares;
    shares.litterSweep = &litterSweep;
    shares.pipelineBuffers = &pipelineBuffers;
    shares.folderFlushes = &folderFlushes;
    shares.umask = umask;
    // One job has nothing to share, and holds no digest while it runs.
    shares.keySetup = summary.jobs > 1 ? &keySetup : nullptr;
    const Direction direction = request.rule.direction;
    JobOutcome outcome = frontEnd.runJob([&] {
        return RunJob(std::move(ready->source), std::move(ready->sink), std::move(ready->digest),
                      direction, progress, ready->options, shares);
    });
    reportOutcome(ready->name, std::move(outcome));
}

void Call::Impl::line(FileReport fileReport) {
    if (workers == 1) {
        report(std::move(fileReport));
        return;
    }
    auto slot = std::make_unique<Slot>();
    slot->report = std::move(fileReport);
    slot->done = true;
    admit(std::move(slot));
}

// The entry's output name, its checks and the question before an existing
// output is replaced; what the job then needs, or nothing when the entry
// ended here with its line. One job after another; side by side, the
// workers check their entries (checkInWorker).
std::optional<ReadyJob> Call::Impl::prepare(const Entry& entry) {
    const bool fromStream = isStream(entry.path);
    const std::string name = fromStream ? kStandardInputName : entry.path;
    FileReport refused;
    refused.name = name;
    const std::string outputPath = outputPathOf(entry);
    if (outputPath.empty()) {
        // Stripping .enc from a name that is only .enc leaves no name.
        const bool onlySuffix = splitLast(entry.path).second == kEncryptedSuffix;
        refused.kind = FileReport::Kind::NoName;
        refused.reason = onlySuffix ? kOnlySuffix : kNoSuffix;
        refused.line = name + ": " + refused.reason;
        line(std::move(refused));
        return std::nullopt;
    }
    const bool toStream = isStream(outputPath);
    std::optional<CheckResult> checked = check(entry, name);
    if (!checked) {
        return std::nullopt;
    }
    if (entry.walkedFile && !(checked->input.identity() == *entry.walkedFile)) {
        refused.kind = FileReport::Kind::Replaced;
        refused.reason = kFileReplacedDuringWalk;
        refused.line = name + ": " + kFileReplacedDuringWalk;
        line(std::move(refused));
        return std::nullopt;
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
                    return std::nullopt;
                case CallFrontEnd::Replace::No:
                    refused.kind = FileReport::Kind::NotReplaced;
                    refused.name = outputPath;
                    refused.reason = request.notReplacedText;
                    refused.line = outputPath + ": " + request.notReplacedText;
                    line(std::move(refused));
                    return std::nullopt;
            }
        }
    }
    return makeReady(entry, name, outputPath, std::move(*checked), replace);
}

std::string Call::Impl::outputPathOf(const Entry& entry) const {
    if (request.output) {
        return *request.output;
    }
    return isStream(entry.path) ? std::string(kStreamName)
                                : OutputPathUnder(entry.path, request.rule);
}

ReadyJob Call::Impl::makeReady(const Entry& entry, const std::string& name,
                               const std::string& outputPath, CheckResult checked, bool replace,
                               bool nameFree) const {
    ReadyJob ready;
    ready.name = name;
    ready.source = isStream(entry.path) ? JobSource::Stream(request.inputStream)
                                        : JobSource::File(std::move(checked.input));
    ready.sink = isStream(outputPath) ? JobSink::Stream(request.outputStream)
                                      : JobSink::File(outputPath, replace, nameFree);
    ready.digest = std::move(checked.digest);
    ready.options = request.job;
    ready.options.outputFolder = entry.walkedFolder;
    return ready;
}

// On a worker: the checks of an entry of a call side by side, and whether
// its output exists. Sets the slot's report when the entry ends here, its
// job when it may run, or leaves the question to the call's thread.
void Call::Impl::checkInWorker(Slot& slot) {
    const Entry& entry = slot.entry;
    FileReport& report = slot.report;
    std::optional<CheckResult> checked = checkOnly(entry, report);
    if (!checked) {
        return;
    }
    if (entry.walkedFile && !(checked->input.identity() == *entry.walkedFile)) {
        report.kind = FileReport::Kind::Replaced;
        report.reason = kFileReplacedDuringWalk;
        report.line = report.name + ": " + kFileReplacedDuringWalk;
        return;
    }
    const OutputName now = isStream(slot.outputPath) || request.force
                               ? OutputName::Other
                               : LookAtOutputName(slot.outputPath);
    if (now == OutputName::Taken) {
        slot.phase = Slot::Phase::Question;
        slot.checked = std::move(checked);
        return;
    }
    slot.ready = makeReady(entry, report.name, slot.outputPath, std::move(*checked), request.force,
                           now == OutputName::Free);
    slot.phase = Slot::Phase::Run;
}

// How many jobs may run side by side: as many as asked for, where the
// descriptors left hold their files and at least one folder waiting for its
// flush; the folders that may wait are what remains, up to their most.
std::size_t Call::Impl::chooseWorkers() {
    // A walk that was not counted may hold any number of files.
    const bool uncounted = std::any_of(arguments.begin(), arguments.end(), [](const Entry& entry) {
        return entry.walkRoot && !entry.walkFiles;
    });
    const std::size_t planned = uncounted ? SIZE_MAX : summary.jobs;
    std::size_t asked = std::max<std::size_t>(request.jobs, 1);
    if (planned < asked) {
        asked = std::max<std::size_t>(planned, 1);
    }
    const std::optional<DescriptorRoom> room = DescriptorsNow();
    if (!room) {
        return asked;
    }
    const std::size_t used = room->open + kDescriptorsKept;
    const std::size_t free = room->limit > used ? room->limit - used : 0;
    // A walk needs its root, one level and a listing; what the jobs and the
    // folder flushes leave is the walk's, for deeper trees.
    const bool walks = std::any_of(arguments.begin(), arguments.end(),
                                   [](const Entry& entry) { return entry.walkRoot; });
    const std::size_t walkLeast = walks ? kWalkLeastDescriptors : 0;
    std::size_t chosen = asked;
    while (chosen > 1 && chosen * kDescriptorsPerJob + 1 + walkLeast > free) {
        --chosen;
    }
    const std::size_t jobsNeed = chosen * kDescriptorsPerJob;
    const std::size_t left = free > jobsNeed + walkLeast ? free - jobsNeed - walkLeast : 0;
    const std::size_t folders = std::clamp<std::size_t>(left, 1, FolderFlushes::kMostFolders);
    folderFlushes.setMostFolders(folders);
    // The walk may keep open what the rest leaves, and never less than its least.
    const std::size_t forWalk =
        std::max(walkLeast, free > jobsNeed + folders ? free - jobsNeed - folders : 0);
    walkReserve = room->limit > forWalk ? room->limit - forWalk : 0;
    if (chosen < std::max<std::size_t>(request.jobs, 1) && chosen < planned) {
        frontEnd.jobsLimited(chosen, room->limit);
    }
    return chosen;
}

Slot& Call::Impl::admit(std::unique_ptr<Slot> slot) {
    Slot& admitted = *slot;
    const std::lock_guard<std::mutex> held(lock);
    windowLineBytes += admitted.report.line.size();
    window.push_back(std::move(slot));
    return admitted;
}

// A worker: takes the jobs handed out, in order, until the call closes.
void Call::Impl::worker() {
    PipelineBuffers buffers;
    CallShares shares;
    shares.litterSweep = &litterSweep;
    shares.pipelineBuffers = &buffers;
    shares.folderFlushes = &folderFlushes;
    shares.keySetup = &keySetup;
    shares.takeTurns = true;
    shares.umask = umask;
    const Direction direction = request.rule.direction;
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> held(lock);
            ++idleWorkers;
            work.wait(held, [this] { return closing || !queue.empty(); });
            --idleWorkers;
            if (queue.empty()) {
                return;
            }
            slot = queue.front();
            queue.pop_front();
        }
        JobOutcome outcome;
        bool ran = false;
        // A stop lets no job start that has not: those are not run.
        const bool stopped =
            stopping.load() || (request.job.interrupt != nullptr && request.job.interrupt->load());
        if (!stopped && slot->phase == Slot::Phase::Check) {
            checkInWorker(*slot);
        }
        if (!stopped && slot->phase == Slot::Phase::Run && slot->report.line.empty()) {
            ReadyJob& ready = slot->ready;
            ready.options.writersInPlace = &writersInPlace;
            outcome =
                RunJob(std::move(ready.source), std::move(ready.sink), std::move(ready.digest),
                       direction, slot->relay, ready.options, shares);
            ran = true;
        }
        {
            const std::lock_guard<std::mutex> held(lock);
            if (ran) {
                settle(*slot, std::move(outcome));
            } else if (stopped) {
                slot->report.kind = FileReport::Kind::NotRun;
                slot->report.line = slot->report.name + ": " + kNotRun;
            } else {
                windowLineBytes += slot->report.line.size();
            }
            slot->ready = ReadyJob();
            slot->done = true;
            --running;
            ++jobsDone;
            doneSteps += slot->relay.steps();
            runningSlots.erase(std::find(runningSlots.begin(), runningSlots.end(), slot));
            // Only the call's own thread waits for it, and a wakeup costs
            // more than a small job: it is woken only while it waits, and
            // then once half of what it handed out is done (it hands out
            // many at once), once the oldest entry is, or the last.
            if (callWaits && (running <= wakeAtRunning || window.front().get() == slot)) {
                changed.notify_one();
            }
        }
    }
}

// A job's outcome as its report, with the lock held.
void Call::Impl::settle(Slot& slot, JobOutcome outcome) {
    FileReport& done = slot.report;
    done.kind = FileReport::Kind::Job;
    done.line = done.name + ": " + outcome.text;
    if (const std::string cause = outcome.cause(); !cause.empty()) {
        done.line += " (" + cause + ")";
    } else if (outcome.note != nullptr) {
        done.line += std::string(" (") + outcome.note + ")";
    }
    done.outcome = std::move(outcome);
    windowLineBytes += done.line.size();
}

// Reports the oldest entries that are done, in order, each success only
// once its folder's flush has run; flushes first when flushNow, or when the
// oldest waits for it and waiting would gain nothing. True when any was
// reported.
bool Call::Impl::reportReady(bool flushNow) {
    bool any = false;
    Slot* question = nullptr;
    for (;;) {
        std::unique_ptr<Slot> slot;
        {
            const std::lock_guard<std::mutex> held(lock);
            if (window.empty() || !window.front()->done) {
                break;
            }
            Slot& oldest = *window.front();
            const JobOutcome& outcome = oldest.report.outcome;
            const bool asks = oldest.phase == Slot::Phase::Question && oldest.report.line.empty();
            if (asks && stopping.load()) {
                oldest.report.kind = FileReport::Kind::NotRun;
                oldest.report.line = oldest.report.name + ": " + kNotRun;
            }
            if (asks && !stopping.load()) {
                question = &oldest;
            } else if (oldest.report.kind == FileReport::Kind::Job && outcome.succeeded() &&
                       outcome.awaitsFolderFlush && !folderFlushes.flushed(outcome.flushBatch)) {
                const bool windowFull = window.size() >= kMostWaitingEntries ||
                                        windowLineBytes >= kMostWaitingLineBytes;
                // Others that run may still join the flush; a full window,
                // a long wait, or the end (flushNow) does not wait.
                // While jobs are handed out, a worker idle for a moment is no
                // reason: more of them come to share the flush.
                const bool due = flushNow || windowFull ||
                                 folderFlushes.folders() >= folderFlushes.mostFolders() ||
                                 folderFlushes.waited() >= kLongestWait;
                if (!due) {
                    break;
                }
            } else {
                slot = std::move(window.front());
                window.pop_front();
                windowLineBytes -= std::min(windowLineBytes, slot->report.line.size());
                if (slot->job && slot->done) {
                    doneSteps -= std::min(doneSteps, slot->relay.steps());
                }
            }
        }
        if (question != nullptr) {
            // Every entry before it is reported: the question comes in turn,
            // while the later jobs go on.
            Slot& asked = *std::exchange(question, nullptr);
            if (asked.shown == nullptr) {
                // The bar, and the front end, are at this file now.
                asked.shown = &frontEnd.jobStarting(asked.report.name, asked.index, asked.blocks,
                                                    asked.blocksBefore);
            }
            const CallFrontEnd::Replace answer = frontEnd.mayReplace(asked.outputPath);
            const std::lock_guard<std::mutex> held(lock);
            if (answer == CallFrontEnd::Replace::Yes) {
                asked.ready = makeReady(asked.entry, asked.report.name, asked.outputPath,
                                        std::move(*asked.checked), true);
                asked.checked.reset();
                asked.phase = Slot::Phase::Run;
                asked.done = false;
                ++running;
                runningSlots.push_back(&asked);
                queue.push_back(&asked);
                work.notify_one();
                break;
            }
            asked.checked.reset();
            if (answer == CallFrontEnd::Replace::Stop) {
                stop(true);
                asked.report.kind = FileReport::Kind::NotRun;
                asked.report.line = asked.report.name + ": " + kNotRun;
            } else {
                asked.report.kind = FileReport::Kind::NotReplaced;
                asked.report.name = asked.outputPath;
                asked.report.reason = request.notReplacedText;
                asked.report.line = asked.outputPath + ": " + request.notReplacedText;
            }
            continue;
        }
        if (!slot) {
            folderFlushes.flush();
            continue;
        }
        FileReport& done = slot->report;
        if (slot->job && summary.keyRejected) {
            // Told once; every later file shares it and does not run.
            done.kind = FileReport::Kind::NotRun;
            done.line = done.name + ": " + kNotRun;
        } else if (done.kind == FileReport::Kind::KeyRejected) {
            stop(false);
            summary.keyRejected = true;
        }
        if (done.kind == FileReport::Kind::Job && done.outcome.succeeded() &&
            done.outcome.awaitsFolderFlush) {
            if (const int error =
                    folderFlushes.errorIn(done.outcome.flushBatch, done.outcome.flushFolder);
                error != 0) {
                // Its name is there, but may not last.
                done.outcome = Failed(kOutputWriteFailed, JobStage::Write, error);
                done.line =
                    done.name + ": " + kOutputWriteFailed + " (" + done.outcome.cause() + ")";
            }
        }
        if (slot->job && slot->shown == nullptr && done.kind != FileReport::Kind::NotRun) {
            // Too quick to have been the oldest while it ran: the bar still
            // goes through it.
            slot->shown =
                &frontEnd.jobStarting(done.name, slot->index, slot->blocks, slot->blocksBefore);
        }
        if (slot->shown != nullptr) {
            for (uint64_t steps = slot->relay.steps(); slot->stepsShown < steps;
                 ++slot->stepsShown) {
                slot->shown->stepIt();
            }
        }
        if (done.kind == FileReport::Kind::Job) {
            if (done.outcome.succeeded()) {
                ++summary.succeeded;
            }
            if (done.outcome.interrupted()) {
                stop(true);
            }
        } else if (done.kind == FileReport::Kind::NotRun) {
            ++notRun;
        }
        ++summary.entries;
        if (done.failed()) {
            summary.failed = true;
        }
        frontEnd.report(done);
        any = true;
    }
    return any;
}

// Moves the oldest running job's progress, and what the later ones have done
// beside it, to the front end's bar: the bar shows the oldest file's name
// and the call's whole count.
void Call::Impl::moveProgress() {
    Slot* oldest = nullptr;
    uint64_t all = 0;
    {
        const std::lock_guard<std::mutex> held(lock);
        for (const std::unique_ptr<Slot>& slot : window) {
            if (slot->job) {
                oldest = slot.get();
                break;
            }
        }
        all = doneSteps;
        for (const Slot* slot : runningSlots) {
            all += slot->relay.steps();
        }
    }
    if (oldest == nullptr || oldest->shown == nullptr) {
        return;
    }
    if (!oldest->rangeShown) {
        if (const std::optional<uint64_t> range = oldest->relay.range()) {
            // The sink starts the file again at its range.
            oldest->shown->setRange(*range);
            oldest->rangeShown = true;
            oldest->stepsShown = 0;
        }
    }
    // The later jobs' steps count as the oldest's until it is done: the
    // call's count is right, only the name is the oldest's.
    for (const uint64_t steps = all; oldest->stepsShown < steps; ++oldest->stepsShown) {
        oldest->shown->stepIt();
    }
}

// Waits until a job ends or a little time has passed, moving the bar.
void Call::Impl::waitForChange() {
    {
        // The bar follows the oldest job; it begins on this thread.
        std::unique_lock<std::mutex> held(lock);
        for (const std::unique_ptr<Slot>& slot : window) {
            if (slot->job) {
                if (slot->shown == nullptr && !slot->done) {
                    Slot& oldest = *slot;
                    held.unlock();
                    oldest.shown = &frontEnd.jobStarting(oldest.report.name, oldest.index,
                                                         oldest.blocks, oldest.blocksBefore);
                }
                break;
            }
        }
    }
    frontEnd.waitForJobs([this] {
        {
            // What is reportable now has been reported: the next change
            // is a job's end, or the time a waiting flush is due.
            std::unique_lock<std::mutex> held(lock);
            const std::size_t doneBefore = jobsDone;
            callWaits = true;
            changed.wait_for(held, kProgressEvery, [&] { return jobsDone != doneBefore; });
            callWaits = false;
        }
        moveProgress();
    });
    if (request.job.writingInPlace != nullptr && writersInPlace.load() == 0) {
        // No running job writes in place now: a stop would leave every
        // output as it was. A job raises the count before the flag.
        request.job.writingInPlace->store(false);
        if (writersInPlace.load() != 0) {
            request.job.writingInPlace->store(true);
        }
    }
}

// Waits for every entry handed out, and reports them all.
void Call::Impl::drainAll() {
    for (;;) {
        bool idle = false;
        {
            const std::lock_guard<std::mutex> held(lock);
            idle = running == 0;
        }
        // Once none runs, none can join a flush that the oldest waits for.
        reportReady(idle);
        {
            const std::lock_guard<std::mutex> held(lock);
            if (window.empty()) {
                return;
            }
        }
        waitForChange();
    }
}

// The jobs of the call on several workers: the entries are taken in order on
// this thread (checks, questions, lines before a job), each job is handed to
// the next free worker, and every entry is reported in order once it and
// those before it are done. The key is set up once, before any worker runs.
void Call::Impl::runSideBySide() {
    if (request.job.writingInPlace != nullptr) {
        // Raised by the jobs that write in place, lowered when none runs.
        request.job.writingInPlace->store(false);
    }
    if (CheckResult keyCheck = CheckKeyText(key.view(), request.codePage);
        keyCheck.passed() && keyCheck.digest) {
        // A key the library refuses fails each job with its line.
        keySetup.setUp(std::move(keyCheck.digest));
    }
    std::vector<std::thread> threads;
    const auto close = [&] {
        {
            const std::lock_guard<std::mutex> held(lock);
            closing = true;
        }
        work.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
    };
    try {
        for (std::size_t i = 0; i < workers; ++i) {
            threads.emplace_back([this] { worker(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there are do the work.
        if (threads.empty()) {
            close();
            workers = 1;
            return;
        }
    }
    {
        const std::lock_guard<std::mutex> held(lock);
        wakeAtRunning = kQueuedPerWorker * threads.size() / 2;
    }
    std::size_t index = 0;
    uint64_t blocksBefore = 0;
    Entry entry;
    while (nextEntry(entry)) {
        reportReady(false);
        if (!summary.stopped && frontEnd.stopRequested()) {
            stop(false);
        }
        if (summary.stopped) {
            if (entry.job) {
                refuse(entry);
            }
            endWalkOnStop();
            continue;
        }
        if (!entry.job) {
            line(FileReport{.kind = entry.line,
                            .name = entry.path,
                            .reason = entry.text,
                            .verdict = CheckVerdict::Passed,
                            .outcome = JobOutcome(),
                            .line = entry.path + ": " + entry.text});
            continue;
        }
        if (entry.refused != nullptr) {
            refuse(entry);
            continue;
        }
        ++index;
        // Room for one more: a worker free and the window not full.
        for (;;) {
            {
                const std::lock_guard<std::mutex> held(lock);
                if (running < kQueuedPerWorker * threads.size() &&
                    window.size() < kMostWaitingEntries &&
                    windowLineBytes < kMostWaitingLineBytes) {
                    break;
                }
            }
            if (!reportReady(false)) {
                waitForChange();
            }
        }
        auto slot = std::make_unique<Slot>();
        slot->job = true;
        slot->index = index;
        slot->blocks = entry.blocks;
        slot->blocksBefore = blocksBefore;
        slot->report.name = isStream(entry.path) ? kStandardInputName : entry.path;
        blocksBefore += entry.blocks.value_or(0);
        slot->outputPath = outputPathOf(entry);
        if (slot->outputPath.empty()) {
            // Stripping .enc from a name that is only .enc leaves no name.
            FileReport& noName = slot->report;
            noName.kind = FileReport::Kind::NoName;
            noName.reason =
                splitLast(entry.path).second == kEncryptedSuffix ? kOnlySuffix : kNoSuffix;
            noName.line = noName.name + ": " + noName.reason;
            slot->job = false;
            slot->done = true;
            admit(std::move(slot));
            continue;
        }
        slot->entry = std::move(entry);
        slot->phase = Slot::Phase::Check;
        Slot& admitted = admit(std::move(slot));
        {
            const std::lock_guard<std::mutex> held(lock);
            ++running;
            runningSlots.push_back(&admitted);
            queue.push_back(&admitted);
            if (idleWorkers > 0) {
                work.notify_one();
            }
        }
    }
    drainAll();
    close();
}

Call::Call(CallRequest request, SecretString key, CallFrontEnd& frontEnd)
    : m_impl(std::make_unique<Impl>(std::move(request), std::move(key), frontEnd)) {}

Call::~Call() = default;

CallSummary Call::run() {
    Impl& call = *m_impl;
    try {
        call.arguments = call.plan();
    } catch (const std::bad_alloc&) {
        // Too many paths to hold their list: nothing has been written yet.
        call.summary.planTooLarge = true;
        call.summary.failed = true;
        return call.summary;
    }
    call.refuseOverlaps(call.arguments);
    uint64_t blocks = 0;
    std::size_t walks = 0;
    for (const Entry& entry : call.arguments) {
        if (entry.walkRoot) {
            ++walks;
            // A walk not counted is taken for several jobs.
            call.summary.jobs += static_cast<std::size_t>(entry.walkFiles.value_or(2));
            blocks += entry.blocks.value_or(0);
        } else if (entry.job && entry.refused == nullptr) {
            ++call.summary.jobs;
            blocks += entry.blocks.value_or(0);
        }
    }
    std::size_t sources = 0;
    for (const std::string& path : call.request.paths) {
        sources += call.isStream(path) ? 0 : 1;
    }
    if (walks > 0 && sources > 1) {
        // One walk meets each file once; with other paths, it may meet them.
        call.seen.emplace();
    }
    call.frontEnd.planned(call.summary.jobs, blocks);
    if (call.summary.jobs > 1) {
        OutputSystem& outputs = call.request.job.outputSystem != nullptr
                                    ? *call.request.job.outputSystem
                                    : PlatformOutputSystem();
        call.umask = outputs.umask();
    }
    call.workers = call.chooseWorkers();
    if (call.workers > 1) {
        call.runSideBySide();
        if (call.workers > 1) {
            call.flushFolders();
            call.key = SecretString();
            call.summary.finished = call.notRun == 0;
            return call.summary;
        }
    }
    std::size_t index = 0;
    uint64_t blocksBefore = 0;
    Entry entry;
    while (call.nextEntry(entry)) {
        if (!call.summary.stopped && call.frontEnd.stopRequested()) {
            call.stop(false);
        }
        if (call.summary.stopped) {
            // What was refused before any job stays refused; the rest is not
            // run, and the walk goes no further.
            if (entry.job) {
                call.refuse(entry);
            }
            call.endWalkOnStop();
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
