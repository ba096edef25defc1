#include "ok_handler.h"

#include <algorithm>
#include <set>

#include "core/call.h"
#include "core/folder_survey.h"
#include "core/job_checks.h"
#include "core/program_info.h"
#include "core/selection.h"
#include "core/transform_file.h"

namespace taviencrypt {

namespace {

// The dialog's side of a call: every report kept for the one box at the end,
// the bar of one job or of the whole selection.
class DialogFrontEnd final : public CallFrontEnd {
  public:
    DialogFrontEnd(OkHandlerPlatform& platform, bool selection)
        : m_platform(platform), m_selection(selection), m_selectionBar(platform.progressBar()) {}

    // The dialog writes over the output of a file the user named without a
    // question, as it always has; over one that only a walk reached, as the
    // question before the first job was answered (and not over one that
    // appeared since).
    Replace mayReplace(const std::string& outputPath) override {
        return namedOutputs.count(outputPath) != 0 || replaceWalked ? Replace::Yes : Replace::No;
    }
    void report(const FileReport& report) override {
        reports.push_back(report);
        if (report.kind == FileReport::Kind::NotReplaced) {
            // Told as the file not run, not as its output.
            FileReport& kept = reports.back();
            kept.name = m_current;
            kept.line = m_current + ": " + kNotRun + " (" + kOutputExists + ")";
        }
    }
    bool stopRequested() override { return m_platform.stopRequested(); }

    void planned(std::size_t, uint64_t blocks) override {
        if (m_selection) {
            m_selectionBar.begin(blocks);
        }
    }
    ProgressSink& jobStarting(const std::string& name, std::size_t, std::optional<uint64_t>,
                              uint64_t blocksBefore) override {
        m_current = name;
        if (!m_selection) {
            return m_platform.progressBar();
        }
        m_selectionBar.startFile(blocksBefore);
        return m_selectionBar;
    }
    JobOutcome runJob(const std::function<JobOutcome()>& job) override {
        return m_platform.runJob(job);
    }
    void waitForJobs(const std::function<void()>& wait) override { m_platform.waitForJobs(wait); }

    void end() {
        if (m_selection) {
            m_selectionBar.finish();
        }
    }

    std::vector<FileReport> reports;
    // The outputs of the files named, not found by a walk.
    std::set<std::string> namedOutputs;
    bool replaceWalked = false;

  private:
    OkHandlerPlatform& m_platform;
    bool m_selection;
    SelectionProgress m_selectionBar;
    std::string m_current;  // the input of the job under way
};

}  // namespace

std::string OutcomeDetail(const JobOutcome& outcome) {
    return outcome.succeeded() ? outcome.outputPath : outcome.cause();
}

namespace {

// The paths not to decrypt, after the question; nullopt: nothing runs.
// A folder walked is no name to ask about: its walk takes only .enc files.
std::optional<std::vector<std::string>> leaveOutUnencryptedNames(OkHandlerPlatform& platform,
                                                                 std::vector<std::string>& paths,
                                                                 bool walks) {
    std::vector<std::string> encrypted;
    std::vector<std::string> others;
    for (std::string& path : paths) {
        const bool taken = EndsInEncryptedSuffix(path) || (walks && NamesFolder(path));
        (taken ? encrypted : others).push_back(std::move(path));
    }
    paths = std::move(encrypted);
    if (others.empty()) {
        return others;
    }
    if (paths.empty()) {
        if (!platform.askYesNo(kNoneEncryptedQuestion, kApplicationName, DefaultAnswer::No)) {
            return std::nullopt;
        }
        paths = std::move(others);
        return std::vector<std::string>();
    }
    if (!platform.askYesNo(SomeNotEncryptedQuestion(others.size(), paths.size()), kApplicationName,
                           DefaultAnswer::Yes)) {
        return std::nullopt;
    }
    return others;
}

// Where a selection's outputs went, told once for all of them: each beside
// its input under its name and the suffix; empty when none succeeded or one
// went elsewhere.
std::string outputsPlace(const std::vector<FileReport>& reports, Direction direction) {
    const char* suffix = direction == Direction::Encrypt ? kEncryptedSuffix : kDecryptedSuffix;
    bool any = false;
    for (const FileReport& report : reports) {
        if (report.kind == FileReport::Kind::Job && report.outcome.succeeded()) {
            if (report.outcome.outputPath != report.name + suffix) {
                return {};
            }
            any = true;
        }
    }
    return any ? std::string(kOutputsPlaceLead) + suffix : std::string();
}

// What a walked selection's box counts.
struct Tally {
    std::size_t done = 0;
    std::size_t failed = 0;
    std::size_t notRun = 0;
    std::size_t skipped = 0;
};

Tally tallyOf(const std::vector<FileReport>& reports) {
    Tally tally;
    for (const FileReport& report : reports) {
        switch (report.kind) {
            case FileReport::Kind::Job:
                if (report.outcome.succeeded()) {
                    ++tally.done;
                } else {
                    ++(report.outcome.interrupted() ? tally.notRun : tally.failed);
                }
                break;
            case FileReport::Kind::NotRun:
            case FileReport::Kind::NotReplaced:
            case FileReport::Kind::Repeated:
                ++tally.notRun;
                break;
            case FileReport::Kind::Skipped:
                ++tally.skipped;
                break;
            default:
                ++tally.failed;
                break;
        }
    }
    return tally;
}

// The files of the box's count: a skipped entry or a folder that could not
// be read is none.
std::size_t filesOf(const std::vector<FileReport>& reports) {
    return static_cast<std::size_t>(
        std::count_if(reports.begin(), reports.end(), [](const FileReport& report) {
            return report.kind != FileReport::Kind::Skipped &&
                   report.kind != FileReport::Kind::Unreadable;
        }));
}

void addLine(std::string& detail, const std::string& line) {
    detail += (detail.empty() ? "" : "\n") + line;
}

}  // namespace

void RunOkHandler(OkHandlerPlatform& platform) {
    std::vector<std::string> paths = platform.inputPaths();
    if (paths.empty()) {
        paths.emplace_back();
    }
    const Direction direction = platform.decryptChecked() ? Direction::Decrypt : Direction::Encrypt;
    const bool walks = platform.walksFolders();
    // Several chosen stay a selection, also when the question leaves one.
    const bool several = paths.size() > 1;
    std::vector<std::string> leftOut;
    if (direction == Direction::Decrypt && platform.guardsDecryptNames()) {
        std::optional<std::vector<std::string>> others =
            leaveOutUnencryptedNames(platform, paths, walks);
        if (!others) {
            return;
        }
        leftOut = std::move(*others);
    }
    WalkRule rule;
    rule.direction = direction;
    const FolderSurvey survey = walks ? SurveySelection(paths, rule) : FolderSurvey();
    const bool selection = several || survey.walks();
    if (survey.walks() && survey.files == 0) {
        // Before the key, which nothing would use.
        platform.messageBox(direction == Direction::Encrypt ? kNothingToEncrypt : kNothingToDecrypt,
                            SurveyText(survey), kInfoTitle);
        return;
    }
    // The key text lives only while the call digests it.
    SecretString key = platform.keyText();
    if (direction == Direction::Encrypt && selection && !key.empty() &&
        !platform.keyConfirmed(key)) {
        return;
    }
    DialogFrontEnd dialog(platform, selection);
    for (const std::string& path : paths) {
        if (!survey.walks() || !NamesFolder(path)) {
            dialog.namedOutputs.insert(OutputPathUnder(path, rule));
        }
    }
    const std::size_t existing = static_cast<std::size_t>(std::count_if(
        survey.existingOutputs.begin(), survey.existingOutputs.end(),
        [&](const std::string& output) { return dialog.namedOutputs.count(output) == 0; }));
    if (existing > 0) {
        dialog.replaceWalked = platform.askYesNo(ReplaceOutputsQuestion(existing), kApplicationName,
                                                 DefaultAnswer::No);
    }
    CallRequest request;
    request.paths = std::move(paths);
    request.rule = rule;
    request.recursive = survey.walks();
    // A walk's outputs are asked about; everything else is replaced as ever.
    request.force = !survey.walks();
    request.job = platform.optionsOfEachJob();
    request.jobs = selection ? platform.jobsSideBySide() : 1;
    CallSummary summary = Call(std::move(request), std::move(key), dialog).run();
    dialog.end();
    if (dialog.reports.empty()) {
        return;
    }
    const auto keyRejected = std::find_if(
        dialog.reports.begin(), dialog.reports.end(),
        [](const FileReport& report) { return report.kind == FileReport::Kind::KeyRejected; });
    if (keyRejected != dialog.reports.end()) {
        // A key refused is refused once, for every file.
        platform.messageBox(keyRejected->line, std::string(), kErrorTitle);
        platform.focusField(DialogField::Key);
        return;
    }
    const FileReport& first = dialog.reports.front();
    if (!selection && first.kind == FileReport::Kind::CheckFailed) {
        platform.messageBox(first.line, std::string(), kErrorTitle);
        platform.focusField(DialogField::Input);
        return;
    }
    if (!selection) {
        platform.messageBox(first.outcome.text, OutcomeDetail(first.outcome), kInfoTitle);
        return;
    }
    const std::string count =
        Call::CountText(summary.succeeded, filesOf(dialog.reports) + leftOut.size());
    std::string text = summary.stopped ? std::string(kJobInterrupted) : count;
    std::string detail = summary.stopped ? count : std::string();
    if (survey.walks()) {
        Tally tally = tallyOf(dialog.reports);
        tally.notRun += leftOut.size();
        // The walk leaves temporaries out without a line.
        tally.skipped += survey.temporaries;
        addLine(detail, std::to_string(tally.done) + " done, " + std::to_string(tally.failed) +
                            " failed, " + std::to_string(tally.notRun) + " not run, " +
                            std::to_string(tally.skipped) + " skipped");
    }
    if (const std::string place = outputsPlace(dialog.reports, direction); !place.empty()) {
        addLine(detail, place);
    }
    std::vector<std::string> lines;
    for (const FileReport& report : dialog.reports) {
        if (!(report.kind == FileReport::Kind::Job && report.outcome.succeeded()) &&
            report.kind != FileReport::Kind::Skipped) {
            lines.push_back(report.line);
        }
    }
    for (const std::string& path : leftOut) {
        lines.push_back(path + ": " + kNotRun + " (" + kNotAnEncryptedName + ")");
    }
    for (std::size_t i = 0; i < lines.size() && i < kMostNamedLines; ++i) {
        addLine(detail, lines[i]);
    }
    if (lines.size() > kMostNamedLines) {
        addLine(detail, "and " + std::to_string(lines.size() - kMostNamedLines) + " more");
    }
    platform.messageBox(text, detail, kInfoTitle);
}

}  // namespace taviencrypt
