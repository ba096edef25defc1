#include "ok_handler.h"

#include <algorithm>

#include "core/call.h"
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

    // The dialog writes over an existing output without a question.
    Replace mayReplace(const std::string&) override { return Replace::Yes; }
    void report(const FileReport& report) override { reports.push_back(report); }
    bool stopRequested() override { return m_platform.stopRequested(); }

    void planned(std::size_t, uint64_t blocks) override {
        if (m_selection) {
            m_selectionBar.begin(blocks);
        }
    }
    ProgressSink& jobStarting(const std::string&, std::size_t, std::optional<uint64_t>,
                              uint64_t blocksBefore) override {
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

  private:
    OkHandlerPlatform& m_platform;
    bool m_selection;
    SelectionProgress m_selectionBar;
};

}  // namespace

std::string OutcomeDetail(const JobOutcome& outcome) {
    return outcome.succeeded() ? outcome.outputPath : outcome.cause();
}

namespace {

// The paths not to decrypt, after the question; nullopt: nothing runs.
std::optional<std::vector<std::string>> leaveOutUnencryptedNames(OkHandlerPlatform& platform,
                                                                 std::vector<std::string>& paths) {
    std::vector<std::string> encrypted;
    std::vector<std::string> others;
    for (std::string& path : paths) {
        (EndsInEncryptedSuffix(path) ? encrypted : others).push_back(std::move(path));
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

}  // namespace

void RunOkHandler(OkHandlerPlatform& platform) {
    std::vector<std::string> paths = platform.inputPaths();
    if (paths.empty()) {
        paths.emplace_back();
    }
    const bool selection = paths.size() > 1;
    const Direction direction = platform.decryptChecked() ? Direction::Decrypt : Direction::Encrypt;
    std::vector<std::string> leftOut;
    if (direction == Direction::Decrypt && platform.guardsDecryptNames()) {
        std::optional<std::vector<std::string>> others = leaveOutUnencryptedNames(platform, paths);
        if (!others) {
            return;
        }
        leftOut = std::move(*others);
    }
    // The key text lives only while the call digests it.
    SecretString key = platform.keyText();
    if (direction == Direction::Encrypt && paths.size() > 1 && !key.empty() &&
        !platform.keyConfirmed(key)) {
        return;
    }
    CallRequest request;
    request.paths = std::move(paths);
    request.rule.direction = direction;
    request.force = true;
    request.job = platform.optionsOfEachJob();
    request.jobs = selection ? platform.jobsSideBySide() : 1;
    DialogFrontEnd dialog(platform, selection);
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
        Call::CountText(summary.succeeded, dialog.reports.size() + leftOut.size());
    std::string text = summary.stopped ? std::string(kJobInterrupted) : count;
    std::string detail = summary.stopped ? count : std::string();
    if (const std::string place = outputsPlace(dialog.reports, direction); !place.empty()) {
        detail += (detail.empty() ? "" : "\n") + place;
    }
    for (const FileReport& report : dialog.reports) {
        if (!(report.kind == FileReport::Kind::Job && report.outcome.succeeded())) {
            detail += (detail.empty() ? "" : "\n") + report.line;
        }
    }
    for (const std::string& path : leftOut) {
        detail +=
            (detail.empty() ? "" : "\n") + path + ": " + kNotRun + " (" + kNotAnEncryptedName + ")";
    }
    platform.messageBox(text, detail, kInfoTitle);
}

}  // namespace taviencrypt
