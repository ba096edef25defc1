#include "ok_handler.h"

#include <algorithm>

#include "core/call.h"
#include "core/job_checks.h"
#include "core/selection.h"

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

void RunOkHandler(OkHandlerPlatform& platform) {
    std::vector<std::string> paths = platform.inputPaths();
    if (paths.empty()) {
        paths.emplace_back();
    }
    const bool selection = paths.size() > 1;
    CallRequest request;
    request.paths = std::move(paths);
    request.rule.direction = platform.decryptChecked() ? Direction::Decrypt : Direction::Encrypt;
    request.force = true;
    request.job = platform.optionsOfEachJob();
    DialogFrontEnd dialog(platform, selection);
    // The key text lives only while the call digests it.
    CallSummary summary = Call(std::move(request), platform.keyText(), dialog).run();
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
    const std::string count = Call::CountText(summary.succeeded, dialog.reports.size());
    std::string text = summary.stopped ? std::string(kJobInterrupted) : count;
    std::string detail = summary.stopped ? count : std::string();
    for (const FileReport& report : dialog.reports) {
        if (!(report.kind == FileReport::Kind::Job && report.outcome.succeeded())) {
            detail += (detail.empty() ? "" : "\n") + report.line;
        }
    }
    platform.messageBox(text, detail, kInfoTitle);
}

}  // namespace taviencrypt
