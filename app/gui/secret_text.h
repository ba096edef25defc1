// The key field's text as UTF-8, without a conversion buffer left behind.
#pragma once

#include <QStringView>

#include "core/secret.h"

namespace taviencrypt {

// The UTF-8 of text, written straight into a secret buffer of the exact
// size. QString::toUtf8() would leave its own copy on the heap unwiped. A
// lone surrogate becomes U+FFFD, as Qt's own conversion does.
SecretString Utf8Secret(QStringView text);

}  // namespace taviencrypt
