// The key's line from a key file or a descriptor: any bytes give a key or
// an error, and a key is one line within the longest a key may be.
#include <cstdlib>
#include <string_view>

#include "cli/key_source.h"

namespace {

class Bytes final : public taviencrypt::cli::ByteSource {
  public:
    Bytes(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    taviencrypt::cli::ByteStatus next(char& c) override {
        if (m_at == m_size) {
            return taviencrypt::cli::ByteStatus::End;
        }
        c = static_cast<char>(m_data[m_at++]);
        return taviencrypt::cli::ByteStatus::Byte;
    }
    std::string failure() const override { return {}; }

  private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Bytes source(data, size);
    const taviencrypt::cli::KeyRead read =
        taviencrypt::cli::ReadKeyLine(source, "key file fuzz.key");
    if (read.status == taviencrypt::cli::KeyReadStatus::Ok) {
        const std::string_view key = read.key.view();
        if (key.find('\n') != std::string_view::npos ||
            key.size() > taviencrypt::kMaxKeyTextBytes) {
            std::abort();
        }
    }
    return 0;
}
