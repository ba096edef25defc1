#include <string.h>

#include "core/secret.h"

namespace taviencrypt {

void WipeMemory(void* data, std::size_t size) {
    explicit_bzero(data, size);
}

}  // namespace taviencrypt
