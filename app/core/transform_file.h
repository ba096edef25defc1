// One whole file encrypted or decrypted into a new file beside it.
#pragma once

#include <memory>
#include <string>

#include "core/run_job.h"

namespace taviencrypt {

inline constexpr const char kEncryptedSuffix[] = ".enc";
inline constexpr const char kDecryptedSuffix[] = ".dec";

// The input path with the direction's suffix appended.
std::string OutputPathFor(const std::string& inputPath, Direction direction);

// Encrypts (encrypt != 0) or decrypts inputPath into OutputPathFor(inputPath),
// one progress step per 128-byte block, and returns one of the result texts.
//
// The output is written to a temporary file and moved onto the output path
// only once it is complete and on disk: a failing job leaves any earlier
// output as it was and no other file behind. The output path may not lead to
// the input itself. The digest is wiped and released in every case.
//
// This form opens and locks the input itself; a caller that has checked the
// input hands over the open, locked file instead, so that no writer can
// slip in between the check and the job.
JobOutcome TransformFile(const std::string& inputPath, std::unique_ptr<KeyDigest> digest,
                         int encrypt, ProgressSink& progress, const JobOptions& options = {},
                         const CallShares& shares = {});
JobOutcome TransformFile(InputFile input, std::unique_ptr<KeyDigest> digest, int encrypt,
                         ProgressSink& progress, const JobOptions& options = {},
                         const CallShares& shares = {});

}  // namespace taviencrypt
