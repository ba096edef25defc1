#include "core/input_file.h"

#include "core/input_system.h"

namespace taviencrypt {

namespace {

constexpr const char kInputLonger[] = "the input is longer than its size";
constexpr const char kInputChanged[] = "the input changed while it was read";
// A file no larger than one of the pipeline's reads is read whole at once:
// advice on how it will be read would be a system call spent for nothing.
constexpr uint64_t kReadInOneBytes = uint64_t{512} << 10;

bool unchanged(const InputFacts& before, const InputFacts& after) {
    return before.size == after.size && before.changed[0] == after.changed[0] &&
           before.changed[1] == after.changed[1];
}

}  // namespace

struct InputFile::Impl {
    InputSystem* system = nullptr;
    std::string path;
    NativeFile file = kNoFile;
    InputFacts opened;
    bool locked = false;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (file != kNoFile) {
            system->close(file);
        }
    }
};

InputFile::InputFile() = default;
InputFile::InputFile(InputFile&& other) noexcept = default;
InputFile& InputFile::operator=(InputFile&& other) noexcept = default;
InputFile::~InputFile() = default;

InputFile InputFile::Open(const std::string& path, InputOpenError& error, InputSystem* chosen,
                          bool ignoreHeldLock) {
    InputSystem& system = chosen != nullptr ? *chosen : PlatformInputSystem();
    error = {};
    auto fail = [&](FileErrorCause cause, int number) {
        error.cause = cause;
        error.error = number;
        return InputFile();
    };
    auto failWith = [&](int number) {
        // A failure is never "no error", whatever the system said.
        const FileErrorCause cause = system.causeOf(number, path);
        return fail(cause == FileErrorCause::None ? FileErrorCause::Generic : cause, number);
    };
    if (path.empty() || path.find('\0') != std::string::npos) {
        return fail(FileErrorCause::BadPath, system.noSuchNameError());
    }
    int number = 0;
    struct Closing {
        InputSystem& system;
        NativeFile file;
        ~Closing() {
            if (file != kNoFile) {
                system.close(file);
            }
        }
    } look{system, system.look(path, number)};
    if (look.file == kNoFile) {
        return failWith(number);
    }
    InputFacts facts;
    if (!system.facts(look.file, facts, number)) {
        return failWith(number);
    }
    if (!facts.regular) {
        return fail(FileErrorCause::AccessDenied, system.notRegularError(facts.directory));
    }
    auto impl = std::make_unique<Impl>();
    impl->system = &system;
    impl->file = system.openForReading(look.file, path, number);
    if (impl->file == kNoFile) {
        return failWith(number);
    }
    switch (system.lock(impl->file, number)) {
        case InputLock::Taken:
            impl->locked = true;
            break;
        case InputLock::Held:
            if (ignoreHeldLock) {
                break;  // asked for: the job goes on unlocked
            }
            error.lockHeld = true;
            return fail(FileErrorCause::SharingViolation, number);
        case InputLock::Unsupported:
            break;  // a file system that cannot lock: the job goes on unlocked
        case InputLock::Failed:
            return fail(FileErrorCause::LockViolation, number);
    }
    // Nothing may have been swapped in between the look and the open.
    if (!system.facts(impl->file, impl->opened, number) || !impl->opened.regular ||
        !(impl->opened.identity == facts.identity)) {
        return failWith(system.replacedError());
    }
    if (impl->opened.size > kReadInOneBytes) {
        system.adviseSequential(impl->file);
    }
    impl->path = path;
    InputFile file;
    file.m_impl = std::move(impl);
    return file;
}

bool InputFile::locked() const {
    return m_impl && m_impl->locked;
}

const std::string& InputFile::path() const {
    static const std::string none;
    return m_impl ? m_impl->path : none;
}

uint64_t InputFile::size() const {
    return m_impl ? m_impl->opened.size : 0;
}

FileIdentity InputFile::identity() const {
    return m_impl ? m_impl->opened.identity : FileIdentity{};
}

uint32_t InputFile::permissions() const {
    return m_impl ? m_impl->opened.mode : 0;
}

uint32_t InputFile::group() const {
    return m_impl ? m_impl->opened.group : 0;
}

int64_t InputFile::read(uint8_t* data, std::size_t size, int& error) {
    return m_impl->system->read(m_impl->file, data, size, error);
}

bool InputFile::finish(int& error, const char*& reason) {
    uint8_t extra = 0;
    const int64_t got = m_impl->system->read(m_impl->file, &extra, 1, error);
    if (got < 0) {
        return false;
    }
    if (got > 0) {
        reason = kInputLonger;
        return false;
    }
    InputFacts now;
    if (!m_impl->system->facts(m_impl->file, now, error)) {
        return false;
    }
    if (!unchanged(m_impl->opened, now)) {
        reason = kInputChanged;
        return false;
    }
    return true;
}

void InputFile::close() {
    m_impl.reset();
}

}  // namespace taviencrypt
