#include <io.h>

#include "core/stream_job.h"
#include "core/windows/handle.h"

namespace taviencrypt {

namespace {

class StreamReader final : public ChunkReader {
  public:
    explicit StreamReader(HANDLE handle) : m_handle(handle) {}
    int64_t read(uint8_t* data, std::size_t size, int& error) override {
        DWORD readError = 0;
        const int64_t got = windows::ReadFully(m_handle, data, size, readError);
        if (got < 0) {
            error = static_cast<int>(readError);
        }
        return got;
    }

  private:
    HANDLE m_handle;
};

class StreamWriter final : public ChunkWriter {
  public:
    explicit StreamWriter(HANDLE handle) : m_handle(handle) {}
    int write(const uint8_t* data, std::size_t size) override {
        return static_cast<int>(windows::WriteFully(m_handle, data, size));
    }

  private:
    HANDLE m_handle;
};

}  // namespace

JobOutcome TransformStream(int inputFd, int outputFd, std::unique_ptr<KeyDigest> digest,
                           int encrypt, ProgressSink& progress, const JobOptions& options) {
    StreamReader reader(reinterpret_cast<HANDLE>(_get_osfhandle(inputFd)));
    StreamWriter writer(reinterpret_cast<HANDLE>(_get_osfhandle(outputFd)));
    return RunStreamJob(reader, writer, std::move(digest), encrypt != 0, progress, options);
}

}  // namespace taviencrypt
