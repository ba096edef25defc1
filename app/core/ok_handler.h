// What pressing OK in the dialog does, apart from any toolkit: read the
// fields, check them, digest the key, run the job and report its text.
#pragma once

#include <memory>
#include <string>

#include "core/job_outcome.h"
#include "core/secret.h"

namespace taviencrypt {

// The operations of the window system that the OK handler needs.
class OkHandlerPlatform {
  public:
    virtual ~OkHandlerPlatform() = default;
    virtual std::string keyText() = 0;    // the key field, UTF-8
    virtual std::string inputPath() = 0;  // the input field, as typed
    virtual bool decryptChecked() = 0;    // the Decrypt button reports checked
    // A box owned by the dialog with one OK button and no icon; returns once dismissed.
    virtual void messageBox(const std::string& text, const char* title) = 0;
    // Runs the file job with the dialog's progress bar and returns its text.
    virtual JobOutcome transformFile(const std::string& path, std::unique_ptr<KeyDigest> digest,
                                     int encrypt) = 0;
};

void RunOkHandler(OkHandlerPlatform& platform);

}  // namespace taviencrypt
