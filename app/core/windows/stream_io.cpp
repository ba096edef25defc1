#include "core/stream_io.h"

#include <io.h>

#include "core/windows/handle.h"

namespace taviencrypt {

namespace {

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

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

StreamFacts InspectStream(int fd) {
    StreamFacts facts;
    const HANDLE handle = handleOf(fd);
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        facts.regular = true;
        facts.identity = {info.dwVolumeSerialNumber,
                          (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    }
    return facts;
}

// Pipes and consoles offer nothing to wait on with a timeout, so the read
// simply blocks. A silent source needs no touching here: a running job's
// temporary is open without sharing, and no later job can open it to take
// it for litter.
std::unique_ptr<ChunkReader> MakeStreamReader(int fd, const std::atomic<bool>*,
                                              std::function<void()>) {
    return std::make_unique<StreamReader>(handleOf(fd));
}

std::unique_ptr<ChunkWriter> MakeStreamWriter(int fd) {
    return std::make_unique<StreamWriter>(handleOf(fd));
}

}  // namespace taviencrypt
