#include "input_probe.h"

#include "core/input_file.h"

namespace taviencrypt {

FileErrorCause ProbeInput(const std::string& path) {
    InputOpenError error;
    InputFile input = InputFile::Open(path, error);
    return error.cause;
}

}  // namespace taviencrypt
