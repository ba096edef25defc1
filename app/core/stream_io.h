// The two ends of a job that are streams (standard input and output), as
// the platform reads, writes and identifies them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "core/block_pipeline.h"
#include "core/native_file.h"

namespace taviencrypt {

// What a stream's descriptor stands for.
struct StreamFacts {
    // A regular file (a redirection from or to one), with its identity.
    bool regular = false;
    FileIdentity identity;
    uint32_t mode = 0600;  // its permission bits; a pipe's where there are none
    std::optional<uint32_t> group;
};

StreamFacts InspectStream(int fd);

// Fills each chunk as far as the stream goes. While it waits for a silent
// stream it looks for an interruption several times a second, and calls
// idle each time.
std::unique_ptr<ChunkReader> MakeStreamReader(int fd, const std::atomic<bool>* interrupt,
                                              std::function<void()> idle);
std::unique_ptr<ChunkWriter> MakeStreamWriter(int fd);

}  // namespace taviencrypt
