#include "ok_handler.h"

#include "core/job_checks.h"
#include "core/selection.h"

namespace taviencrypt {

namespace {

void runSelection(OkHandlerPlatform& platform, std::vector<std::string> paths) {
    {
        // One key for all: a key that is refused is refused once.
        const SecretString key = platform.keyText();
        const CheckResult check = CheckKeyText(key.view());
        if (!check.passed()) {
            platform.messageBox(check.errorText, std::string(), kErrorTitle);
            platform.focusField(DialogField::Key);
            return;
        }
    }
    const Direction direction = platform.decryptChecked() ? Direction::Decrypt : Direction::Encrypt;
    Selection selection(std::move(paths), direction);
    SelectionProgress* progress = platform.selectionProgress();
    if (progress != nullptr) {
        std::vector<uint64_t> sizes;
        for (std::size_t i = 0; i < selection.size(); ++i) {
            const Selection::Entry& entry = selection.entry(i);
            sizes.push_back(entry.state == Selection::State::Pending ? EstimatedFileSize(entry.path)
                                                                     : 0);
        }
        progress->begin(std::move(sizes));
    }
    while (const std::optional<std::size_t> index = selection.next()) {
        const std::string& path = selection.entry(*index).path;
        CheckResult check;
        {
            const SecretString key = platform.keyText();
            check = CheckJobRequest(key.view(), path);
        }
        if (!check.passed()) {
            selection.recordCheckFailure(*index, check.errorText);
        } else {
            if (progress != nullptr) {
                progress->startFile(*index);
            }
            selection.recordOutcome(*index,
                                    platform.transformFile(path, std::move(check.digest), direction,
                                                           std::move(check.input)));
        }
        if (platform.stopRequested()) {
            selection.stop();
        }
    }
    if (progress != nullptr) {
        progress->finish();
    }
    const Selection::Summary summary = selection.summary();
    platform.messageBox(summary.text, summary.detail, kInfoTitle);
}

}  // namespace

std::string OutcomeDetail(const JobOutcome& outcome) {
    return outcome.succeeded() ? outcome.outputPath : outcome.cause();
}

void RunOkHandler(OkHandlerPlatform& platform) {
    std::vector<std::string> paths = platform.inputPaths();
    if (paths.size() > 1) {
        runSelection(platform, std::move(paths));
        return;
    }
    const std::string path = paths.empty() ? std::string() : paths.front();
    CheckResult check;
    {
        // The key text lives only while the checks digest it.
        const SecretString key = platform.keyText();
        check = CheckJobRequest(key.view(), path);
    }
    if (!check.passed()) {
        platform.messageBox(check.errorText, std::string(), kErrorTitle);
        platform.focusField(check.keyRejected() ? DialogField::Key : DialogField::Input);
        return;
    }
    const Direction direction = platform.decryptChecked() ? Direction::Decrypt : Direction::Encrypt;
    const JobOutcome outcome =
        platform.transformFile(path, std::move(check.digest), direction, std::move(check.input));
    platform.messageBox(outcome.text, OutcomeDetail(outcome), kInfoTitle);
}

}  // namespace taviencrypt
