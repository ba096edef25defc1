#include <cstring>

#include "core/job_outcome.h"

namespace taviencrypt {

std::string SystemErrorText(int error) {
    return std::strerror(error);
}

}  // namespace taviencrypt
