#include <windows.h>

#include "core/secret.h"

namespace taviencrypt {

void WipeMemory(void* data, std::size_t size) {
    SecureZeroMemory(data, size);
}

}  // namespace taviencrypt
