#include "core/transform_file.h"

namespace taviencrypt {

std::string OutputPathFor(const std::string& inputPath, Direction direction) {
    return inputPath + (direction == Direction::Encrypt ? kEncryptedSuffix : kDecryptedSuffix);
}

JobOutcome TransformFile(InputFile input, std::unique_ptr<KeyDigest> digest, int encrypt,
                         ProgressSink& progress, const JobOptions& options,
                         const CallShares& shares) {
    const Direction direction = DirectionOf(encrypt != 0);
    std::string outputPath =
        options.outputPath.empty() ? OutputPathFor(input.path(), direction) : options.outputPath;
    return RunJob(JobSource::File(std::move(input)),
                  JobSink::File(std::move(outputPath), options.replaceExisting), std::move(digest),
                  direction, progress, options, shares);
}

JobOutcome TransformFile(const std::string& inputPath, std::unique_ptr<KeyDigest> digest,
                         int encrypt, ProgressSink& progress, const JobOptions& options,
                         const CallShares& shares) {
    InputOpenError openError;
    InputFile input = InputFile::Open(inputPath, openError, options.inputSystem);
    if (!input.isOpen()) {
        return Failed(kInputOpenFailed, JobStage::Input, openError.error);
    }
    return TransformFile(std::move(input), std::move(digest), encrypt, progress, options, shares);
}

}  // namespace taviencrypt
