// A stream job's story, apart from how its two ends are read and written.
#pragma once

#include <memory>

#include "core/block_pipeline.h"
#include "core/transform_file.h"

namespace taviencrypt {

// Runs everything the reader yields through the cipher into the writer. An
// interruption that ends a waiting read counts as an interruption.
JobOutcome RunStreamJob(ChunkReader& reader, ChunkWriter& writer, std::unique_ptr<KeyDigest> digest,
                        bool encrypt, ProgressSink& progress, const JobOptions& options);

}  // namespace taviencrypt
