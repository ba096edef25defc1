// The key field's text as UTF-8, without a conversion buffer left behind.
#pragma once

#include <QStringView>

#include "core/secret.h"

namespace taviencrypt {

// The UTF-8 of text, written straight into a secret buffer that never
// grows. QString::toUtf8() would leave its own copy on the heap unwiped. A
// lone surrogate becomes '?', as Qt's own conversion makes it.
SecretString Utf8Secret(QStringView text);

}  // namespace taviencrypt
