/*
 * Reads a key on Windows from a descriptor, a file, standard input or the console, and asks yes/no
 * questions. Bytes from files and pipes pass through HandleSource to ReadKeyLine, while a console
 * goes to promptOn, which turns echo off, registers a control handler and decodes the typed UTF-16
 * to UTF-8. An interrupt arrives through two flags, the caller's and g_promptCancelled, which the
 * handler sets on another thread. The handler's state is global, so only one prompt may run at a
 * time.
 */
#include "cli/key_input.h"

#include <io.h>
#include <windows.h>

#include "cli/console.h"
#include "cli/key_source.h"
#include "core/job_checks.h"
#include "core/job_outcome.h"
#include "core/text_codec.h"
#include "core/windows/handle.h"

namespace taviencrypt::cli {

namespace {

// The pause between two looks at an empty pipe, and so roughly the longest an interrupt goes
// unnoticed there.
constexpr DWORD kInterruptCheckMs = 100;
// How long the console's control handler, which runs on a thread of its own,
// may take to set the flag after a read it cut short has returned.
constexpr int kHandlerWaits = 20;
// 20 waits of 10 ms: an empty or failed read is held back for about 200 ms before it is taken for
// something other than an interrupt.
constexpr DWORD kHandlerWaitMs = 10;
constexpr wchar_t kEndOfFile = 0x1A;  // Ctrl-Z
// In UTF-16 units per read. A longer line takes several reads: 600 units and their CR LF come as
// 256, 256 and 90.
constexpr std::size_t kTypedChunk = 256;

// A handle's bytes, for key files and --key-fd. A pipe is polled, so that
// Ctrl-C ends a wait for a writer that never writes.
class HandleSource final : public ByteSource {
  public:
    // Borrows both the handle and the flag; they must outlive the source, which closes nothing.
    HandleSource(HANDLE handle, const std::atomic<bool>& interrupted)
        : m_handle(handle),
          m_isPipe(GetFileType(handle) == FILE_TYPE_PIPE),
          m_interrupted(interrupted) {}

    // Takes a single byte per call and reads nothing ahead, so what follows the last byte asked
    // for stays in the handle.
    ByteStatus next(char& c) override {
        for (;;) {
            if (m_interrupted.load()) {
                return ByteStatus::Interrupted;
            }
            if (m_isPipe) {
                // ReadFile on an empty pipe would block with no look at the flag, so the pipe is
                // read only once it holds a byte. When the writer has closed and nothing is left,
                // the peek itself fails and ended() makes that the end.
                DWORD available = 0;
                if (PeekNamedPipe(m_handle, nullptr, 0, nullptr, &available, nullptr) == 0) {
                    return ended(GetLastError());
                }
                if (available == 0) {
                    Sleep(kInterruptCheckMs);
                    continue;
                }
            }
            DWORD got = 0;
            if (ReadFile(m_handle, &c, 1, &got, nullptr) == 0) {
                return ended(GetLastError());
            }
            // A disk file reports its end as a successful read of zero bytes, not as an error.
            return got == 1 ? ByteStatus::Byte : ByteStatus::End;
        }
    }
    std::string failure() const override { return SystemErrorText(static_cast<int>(m_error)); }

  private:
    // Must get the error straight from the failed call. Only a real failure is kept for failure();
    // an end leaves m_error as it was.
    ByteStatus ended(DWORD error) {
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return ByteStatus::End;  // the writer closed its end
        }
        m_error = error;
        return ByteStatus::Failed;
    }

    HANDLE m_handle;
    bool m_isPipe;
    const std::atomic<bool>& m_interrupted;
    DWORD m_error = 0;
};

// The process's console, whatever standard input and output are, so that a
// pipe on standard input does not keep the key from being asked for; or a
// console input that the key was named by.
class Console {
  public:
    Console() : m_owned(openConsole(L"CONIN$")), m_output(openConsole(L"CONOUT$")) {}
    // Reads input, which stays the caller's.
    explicit Console(HANDLE input) : m_borrowed(input), m_output(openConsole(L"CONOUT$")) {}

    // Judges the input alone: GetConsoleMode succeeds only on a console handle. Without an output
    // the key can still be read, and write() then does nothing.
    bool valid() const {
        DWORD mode = 0;
        return input() != nullptr && input() != INVALID_HANDLE_VALUE &&
               GetConsoleMode(input(), &mode) != 0;
    }
    HANDLE input() const { return m_borrowed != nullptr ? m_borrowed : m_owned.get(); }
    void write(const std::string& text) const {
        std::wstring wide;
        if (!m_output.valid() || !windows::WideFromUtf8(text, wide)) {
            return;
        }
        DWORD put = 0;
        WriteConsoleW(m_output.get(), wide.data(), static_cast<DWORD>(wide.size()), &put, nullptr);
    }

  private:
    // The input needs both rights: reading the line takes GENERIC_READ, flushing it or adding key
    // events to it takes GENERIC_WRITE.
    static HANDLE openConsole(const wchar_t* name) {
        return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    }

    HANDLE m_borrowed = nullptr;
    windows::Handle m_owned;
    windows::Handle m_output;
};

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// The console's input without echo; the console still edits the line and
// turns Ctrl-C into a control event. Restored on destruction.
class KeyMode {
  public:
    // If the mode cannot be read, m_active stays false and the destructor leaves the console
    // alone.
    explicit KeyMode(HANDLE input) : m_input(input) {
        if (GetConsoleMode(input, &m_saved) == 0) {
            return;
        }
        m_active = true;
        // Sets line and processed input, clears echo and keeps the other bits: a saved 0x0007
        // becomes 0x0003.
        const DWORD quiet =
            (m_saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD{ENABLE_ECHO_INPUT};
        SetConsoleMode(input, quiet);
    }
    ~KeyMode() {
        if (m_active) {
            SetConsoleMode(m_input, m_saved);
        }
    }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;

  private:
    HANDLE m_input;
    DWORD m_saved = 0;
    bool m_active = false;
};

// Written on the thread the system runs control handlers on and read by the one that waits for the
// line, hence atomic.
std::atomic<bool> g_promptCancelled{false};
std::atomic<HANDLE> g_promptInput{nullptr};

// Handlers run from the last registered to the first, so this one comes before a handler installed
// earlier, and returning FALSE passes the event on to it.
BOOL WINAPI onPromptEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        g_promptCancelled.store(true);
        // Some consoles (Wine's) end a line read only at Enter, Ctrl-C or not:
        // give the read its Enter, and it returns to find the flag.
        INPUT_RECORD enter[2]{};
        // A key press followed by its release, as a real Enter would arrive.
        for (int i = 0; i < 2; ++i) {
            enter[i].EventType = KEY_EVENT;
            enter[i].Event.KeyEvent.bKeyDown = i == 0 ? TRUE : FALSE;
            enter[i].Event.KeyEvent.wRepeatCount = 1;
            enter[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
            enter[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
        }
        DWORD written = 0;
        WriteConsoleInputW(g_promptInput.load(), enter, 2, &written);
    }
    return FALSE;  // the program's own handler sets the interrupt flag
}

// While a line is asked for on the console, Ctrl-C ends the wait.
class PromptInterrupt {
  public:
    // The handler is registered last: registered sooner, it could write to an earlier prompt's
    // handle, or have its cancellation wiped by the reset.
    explicit PromptInterrupt(HANDLE input) {
        g_promptInput.store(input);
        g_promptCancelled.store(false);
        SetConsoleCtrlHandler(onPromptEvent, TRUE);
    }
    ~PromptInterrupt() { SetConsoleCtrlHandler(onPromptEvent, FALSE); }
    PromptInterrupt(const PromptInterrupt&) = delete;
    PromptInterrupt& operator=(const PromptInterrupt&) = delete;
};

// Line also covers an empty line, Ctrl-Z and a read that brings nothing although no interrupt
// came.
enum class LineEnd { Line, Interrupted, Failed, TooLong, Invalid };

// Either flag is enough: the prompt's own is set first, the program's only once the event has been
// passed on.
bool interruptedNow(const std::atomic<bool>& interrupted) {
    return interrupted.load() || g_promptCancelled.load();
}

// Costs the full wait when no interrupt comes, so it is meant for reads that failed or came back
// empty, not for ordinary ones.
bool interruptedSoon(const std::atomic<bool>& interrupted) {
    for (int i = 0; i < kHandlerWaits; ++i) {
        if (interruptedNow(interrupted)) {
            return true;
        }
        Sleep(kHandlerWaitMs);
    }
    return interruptedNow(interrupted);
}

// One line typed on the console, as UTF-8.
LineEnd readTypedLine(HANDLE input, const std::atomic<bool>& interrupted, SecretString& line) {
    // Any end but Line can leave part of the text in line, so callers must look at the result
    // before using it.
    line.clear();
    wchar_t typed[kTypedChunk];
    Utf16Decoder decoder;  // a lone surrogate is refused
    auto put = [&line](char32_t c) { AppendUtf8(line, c); };
    LineEnd end = LineEnd::Line;
    bool done = false;
    while (!done) {
        DWORD got = 0;
        const BOOL read = ReadConsoleW(input, typed, kTypedChunk, &got, nullptr);
        // Checked before the text is looked at, because the Enter that onPromptEvent adds makes a
        // cancelled read look like a finished line.
        if (interruptedNow(interrupted) ||
            ((read == 0 || got == 0) && interruptedSoon(interrupted))) {
            end = LineEnd::Interrupted;
            break;
        }
        if (read == 0) {
            end = LineEnd::Failed;
            break;
        }
        if (got == 0) {
            break;
        }
        for (DWORD i = 0; i < got && !done; ++i) {
            const char32_t unit = static_cast<char16_t>(typed[i]);
            if (unit == L'\r' || unit == L'\n' || unit == kEndOfFile) {
                done = true;
                // A high surrogate still waiting for its partner at the end of the line makes the
                // text invalid.
                if (!decoder.finish(put)) {
                    end = LineEnd::Invalid;
                }
            } else if (!decoder.feed(unit, put)) {
                // The decoder outlives each read, so a pair split between two chunks is still
                // joined: D83D and DE00 become one character of four UTF-8 bytes.
                end = LineEnd::Invalid;
                done = true;
            } else if (line.size() > kMaxKeyTextBytes) {
                // The limit counts UTF-8 bytes after the append, not typed characters: a line of
                // exactly kMaxKeyTextBytes passes, and "é" counts as two.
                end = LineEnd::TooLong;
                done = true;
            }
        }
        WipeMemory(typed, sizeof typed);
    }
    // The breaks above skip the wipe inside the loop; this one clears the buffer for them.
    WipeMemory(typed, sizeof typed);
    // Needed where a read brought nothing and the loop ended without meeting a line end, so that a
    // pending surrogate is refused there too.
    if (end == LineEnd::Line && !decoder.finish(put)) {
        end = LineEnd::Invalid;
    }
    return end;
}

// What is left of a typed line that ended early, so that it does not answer
// the next question.
void dropRestOfLine(HANDLE input) {
    FlushConsoleInputBuffer(input);
}

// Asks on console as PromptForKey says.
KeyRead promptOn(const Console& console, bool confirm, const std::atomic<bool>& interrupted) {
    // Echo goes off before the prompt appears, so a key typed right after it stays hidden. On
    // every return the control handler is removed first, then the old mode comes back.
    KeyMode mode(console.input());
    const PromptInterrupt cancel(console.input());
    SecretString typed[2];
    const int rounds = confirm ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
        console.write(round == 0 ? "Key: " : "Key again: ");
        const LineEnd end = readTypedLine(console.input(), interrupted, typed[round]);
        if (end != LineEnd::Line) {
            console.write("\n");
            dropRestOfLine(console.input());
        }
        switch (end) {
            case LineEnd::Line:
                // With echo off the typed Enter does not move the cursor, so the line is ended
                // here.
                console.write("\n");
                break;
            case LineEnd::Interrupted:
                return KeyReadInterrupted();
            case LineEnd::Failed:
                return KeyReadFailed("cannot read the key: " +
                                     SystemErrorText(static_cast<int>(GetLastError())));
            case LineEnd::TooLong:
                return KeyReadFailed(std::string("the typed key: ") + kKeyTooLong);
            case LineEnd::Invalid:
                return KeyReadFailed("the typed key is not valid UTF-16");
        }
        if (typed[0].empty()) {
            break;  // refused as empty by the checks; no need to ask again
        }
    }
    // A second entry left empty is a mismatch as well: "abc" and then "" fails.
    if (confirm && !typed[0].empty() && !(typed[0] == typed[1])) {
        KeyRead result;
        result.status = KeyReadStatus::Mismatch;
        return result;
    }
    return KeyReadSucceeded(std::move(typed[0]));
}

}  // namespace

// Here confirm matters only if the descriptor is a console; from a file or pipe the key is read
// once.
KeyRead ReadKeyDescriptor(int fd, bool confirm, const std::atomic<bool>& interrupted) {
    const std::string what = "key descriptor " + std::to_string(fd);
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        return KeyReadFailed(what + ": " + SystemErrorText(ERROR_INVALID_HANDLE));
    }
    if (isConsole(handle)) {
        return promptOn(Console(handle), confirm, interrupted);
    }
    HandleSource source(handle, interrupted);
    return ReadKeyLine(source, what);
}

KeyRead ReadKeyFile(const std::string& path, bool confirm, const std::atomic<bool>& interrupted) {
    // "-" names standard input, and a console there is prompted on like any other instead of being
    // read with echo.
    if (path == "-") {
        const auto input = reinterpret_cast<HANDLE>(_get_osfhandle(kStandardInput));
        if (isConsole(input)) {
            return promptOn(Console(input), confirm, interrupted);
        }
        HandleSource source(input, interrupted);
        return ReadKeyLine(source, "standard input");
    }
    std::wstring longPath;
    DWORD error = 0;
    if (!windows::LongPath(path, longPath, error)) {
        return KeyReadFailed("cannot open key file " + path + ": " +
                             SystemErrorText(static_cast<int>(error)));
    }
    // Sharing for writing lets a key file be opened that another process holds open for writing.
    // The handle is declared before the source, and so closes after it.
    const windows::Handle file(CreateFileW(longPath.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return KeyReadFailed("cannot open key file " + path + ": " +
                             SystemErrorText(static_cast<int>(GetLastError())));
    }
    HandleSource source(file.get(), interrupted);
    return ReadKeyLine(source, "key file " + path);
}

// Makes the same test as PromptForKey, with console handles that close again on return.
bool HaveTerminal() {
    const Console console;
    return console.valid();
}

KeyRead PromptForKey(bool confirm, const std::atomic<bool>& interrupted) {
    const Console console;
    if (!console.valid()) {
        return KeyReadFailed("no terminal to ask for the key on");
    }
    return promptOn(console, confirm, interrupted);
}

// Echo stays on, as no KeyMode is used. Only the first character counts: "y" and "Yes" agree,
// while " y", an empty line and a failed, invalid or overlong read all mean No.
Answer AskYesNo(const std::string& question, const std::atomic<bool>& interrupted) {
    WriteToTerminal(kStandardError, question);
    const auto input = reinterpret_cast<HANDLE>(_get_osfhandle(kStandardInput));
    SecretString answer;
    const PromptInterrupt cancel(input);
    const LineEnd end = readTypedLine(input, interrupted, answer);
    if (end == LineEnd::Interrupted) {
        return Answer::Interrupted;
    }
    const std::string_view text = answer.view();
    return end == LineEnd::Line && !text.empty() && (text[0] == 'y' || text[0] == 'Y') ? Answer::Yes
                                                                                       : Answer::No;
}

}  // namespace taviencrypt::cli
