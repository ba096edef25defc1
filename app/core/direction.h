// Which way a job runs.
#pragma once

namespace taviencrypt {

enum class Direction { Encrypt, Decrypt };

inline Direction DirectionOf(bool encrypt) {
    return encrypt ? Direction::Encrypt : Direction::Decrypt;
}

}  // namespace taviencrypt
