// The platform's input system with a lock that fails on purpose, as it does
// on file systems that cannot lock (EBADF on NFS, ENOLCK) or where another
// job holds it.
#pragma once

#include <string>

#include "core/input_system.h"

namespace testsupport {

class FaultyInputSystem final : public taviencrypt::InputSystem {
  public:
    using NativeFile = taviencrypt::NativeFile;

    explicit FaultyInputSystem(taviencrypt::InputSystem& real = taviencrypt::PlatformInputSystem())
        : m_real(real) {}

    // When not 0, every lock fails with this error, which the platform's
    // system then tells the meaning of.
    int lockError = 0;

    NativeFile look(const std::string& path, int& error) override {
        return m_real.look(path, error);
    }
    bool facts(NativeFile file, taviencrypt::InputFacts& facts, int& error) override {
        return m_real.facts(file, facts, error);
    }
    NativeFile openForReading(NativeFile look, const std::string& path, int& error) override {
        return m_real.openForReading(look, path, error);
    }
    taviencrypt::InputLock lock(NativeFile file, int& error) override {
        if (lockError != 0) {
            error = lockError;
            return m_real.lockFailure(lockError);
        }
        return m_real.lock(file, error);
    }
    taviencrypt::InputLock lockFailure(int error) override { return m_real.lockFailure(error); }
    void adviseSequential(NativeFile file) override { m_real.adviseSequential(file); }
    int64_t read(NativeFile file, uint8_t* data, std::size_t size, int& error) override {
        return m_real.read(file, data, size, error);
    }
    void close(NativeFile file) override { m_real.close(file); }
    taviencrypt::FileErrorCause causeOf(int error, const std::string& path) override {
        return m_real.causeOf(error, path);
    }
    int notRegularError(bool directory) override { return m_real.notRegularError(directory); }
    int noSuchNameError() override { return m_real.noSuchNameError(); }
    int replacedError() override { return m_real.replacedError(); }

  private:
    taviencrypt::InputSystem& m_real;
};

}  // namespace testsupport
