// Reads the Windows dialog back from outside, for the scripts that drive it:
//   dialog_probe.exe show CAPTION    how many dialogs bear CAPTION, then one
//                                    line per control of the first: its ID,
//                                    whether it is enabled, whether it is
//                                    checked (- for no check box) and its text
//   dialog_probe.exe forge CAPTION PATH
//                                    hands PATH to that dialog as a joining
//                                    process would, but without its token,
//                                    and prints the dialog's reply
//   dialog_probe.exe close CAPTION   asks every dialog that bears CAPTION to
//                                    close, as the window's close button does
//   dialog_probe.exe start COMMAND PATH...
//                                    starts COMMAND once per PATH, all at once,
//                                    with PATH in the place of its %1, as
//                                    Explorer starts a verb's command for each
//                                    selected file; does not wait for them
//   dialog_probe.exe run PROGRAM ARG...
//                                    runs PROGRAM and waits until it and
//                                    every process it started have ended;
//                                    exits with PROGRAM's status
//   dialog_probe.exe save HKLM|HKCU FILE
//                                    writes that registry tree, as the Wine
//                                    server keeps it, to FILE
//   dialog_probe.exe paste FILE      puts FILE's UTF-8 text on the clipboard
//                                    as Unicode text, reads it back and
//                                    prints how many UTF-16 units it holds
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/selection_handoff.h"
#include "core/text_codec.h"

namespace {

struct Found {
    std::wstring caption;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM context) {
    auto* found = reinterpret_cast<Found*>(context);
    wchar_t className[32] = {};
    GetClassNameW(window, className, 32);
    wchar_t caption[256] = {};
    GetWindowTextW(window, caption, 256);
    if (std::wstring(className) == L"#32770" && found->caption == caption &&
        IsWindowVisible(window)) {
        found->windows.push_back(window);
    }
    return TRUE;
}

std::string utf8(const std::wstring& wide) {
    std::string out;
    taviencrypt::Utf8FromUtf16(std::wstring_view(wide), out, taviencrypt::LoneSurrogate::Replace);
    return out;
}

// Another process's control answers WM_GETTEXT; GetWindowText would not ask it.
std::wstring textOf(HWND control) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) {
        return L"?";
    }
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(control, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &got);
    text.resize(got);
    return text;
}

void put(const std::string& line) {
    const std::string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
              nullptr);
}

int startEach(const std::wstring& command, int count, wchar_t** paths) {
    const std::size_t at = command.find(L"%1");
    if (at == std::wstring::npos) {
        put("the command has no %1");
        return 2;
    }
    std::vector<PROCESS_INFORMATION> started;
    for (int i = 0; i < count; ++i) {
        std::wstring line = command.substr(0, at) + paths[i] + command.substr(at + 2);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &process)) {
            put("cannot start: " + utf8(line));
            return 1;
        }
        started.push_back(process);
    }
    for (const PROCESS_INFORMATION& process : started) {
        put("started " + std::to_string(process.dwProcessId));
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    return 0;
}

// An argument as the C runtime splits a command line back.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// In a job, so that what the program leaves running (an uninstaller's copy
// of itself, the helpers a shortcut starts) is waited for too.
int runInJob(int count, wchar_t** arguments) {
    std::wstring line;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            line += L' ';
        }
        appendQuoted(line, arguments[i]);
    }
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {};
    association.CompletionKey = job;
    association.CompletionPort = port;
    if (job == nullptr || port == nullptr ||
        !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                                 sizeof association)) {
        put("cannot make the job");
        return 125;
    }
    // Wine's desktop process started here if it is not running, outside the
    // job: started by the program, it would stay in the job for as long as
    // this process, one of the desktop's users, waits for the job to end.
    GetDesktopWindow();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &process)) {
        put("cannot start: " + utf8(line));
        return 125;
    }
    if (!AssignProcessToJobObject(job, process.hProcess)) {
        TerminateProcess(process.hProcess, 125);
        put("cannot put the program in the job");
        return 125;
    }
    ResumeThread(process.hThread);
    // Until the job has no process left: its message, or its count read
    // now and then in case a message is missed.
    for (;;) {
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED overlapped = nullptr;
        if (GetQueuedCompletionStatus(port, &message, &key, &overlapped, 200) &&
            key == reinterpret_cast<ULONG_PTR>(job) &&
            message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
            break;
        }
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
        if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                      sizeof accounting, nullptr) &&
            accounting.ActiveProcesses == 0) {
            break;
        }
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 125;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

// The server writes the tree itself, in one request, as it writes its own
// files (reg.exe export asks for each key and value, minutes for the whole
// registry under an emulated processor).
int saveTree(const std::wstring& root, const wchar_t* file) {
    HKEY tree = root == L"HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (root != L"HKLM" && root != L"HKCU") {
        put("no such tree");
        return 2;
    }
    HANDLE token = nullptr;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token) ||
        !LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &privileges.Privileges[0].Luid) ||
        !AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) ||
        GetLastError() != ERROR_SUCCESS) {
        put("cannot take the backup privilege");
        return 1;
    }
    CloseHandle(token);
    DeleteFileW(file);
    const LONG saved = RegSaveKeyW(tree, file, nullptr);
    if (saved != ERROR_SUCCESS) {
        put("cannot save the tree: error " + std::to_string(saved));
        return 1;
    }
    return 0;
}

// The text set straight on Windows' clipboard: put on the X selection, it
// reaches a Wine program only once Wine's desktop process has noticed the
// new owner and fetched the text, which a busy machine delays past the paste.
int putOnClipboard(const wchar_t* file) {
    HANDLE handle = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        put("cannot open the text");
        return 1;
    }
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(handle, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes.append(chunk, got);
    }
    CloseHandle(handle);
    std::wstring text;
    if (!taviencrypt::Utf16FromUtf8<wchar_t>(bytes, text, taviencrypt::InvalidUtf8::Refuse)) {
        put("the text is not UTF-8");
        return 1;
    }
    const std::size_t size = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory == nullptr) {
        put("no memory for the text");
        return 1;
    }
    std::memcpy(GlobalLock(memory), text.c_str(), size);
    GlobalUnlock(memory);
    // Another process may hold the clipboard open for a moment.
    bool opened = false;
    for (int attempt = 0; attempt < 100 && !opened; ++attempt) {
        opened = OpenClipboard(nullptr) != 0;
        if (!opened) {
            Sleep(50);
        }
    }
    if (!opened) {
        GlobalFree(memory);
        put("cannot open the clipboard");
        return 1;
    }
    EmptyClipboard();
    const bool set = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    if (!set) {
        GlobalFree(memory);
    }
    CloseClipboard();
    if (!set) {
        put("cannot set the clipboard");
        return 1;
    }
    // Read back as the dialog's paste reads it.
    std::size_t held = 0;
    if (OpenClipboard(nullptr)) {
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        const auto* units =
            data != nullptr ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
        if (units != nullptr) {
            held = wcslen(units);
            GlobalUnlock(data);
        }
        CloseClipboard();
    }
    put("clipboard " + std::to_string(held));
    return held == text.size() ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        put("usage: dialog_probe.exe show|close|forge CAPTION [PATH] | start COMMAND PATH... | "
            "run PROGRAM ARG... | save HKLM|HKCU FILE | paste FILE");
        return 2;
    }
    const std::wstring mode = argv[1];
    if (mode == L"start") {
        return startEach(argv[2], argc - 3, argv + 3);
    }
    if (mode == L"run") {
        return runInJob(argc - 2, argv + 2);
    }
    if (mode == L"save" && argc == 4) {
        return saveTree(argv[2], argv[3]);
    }
    if (mode == L"paste") {
        return putOnClipboard(argv[2]);
    }
    Found found;
    found.caption = argv[2];
    EnumWindows(&collect, reinterpret_cast<LPARAM>(&found));
    put("windows " + std::to_string(found.windows.size()));
    if (found.windows.empty()) {
        return 1;
    }
    HWND dialog = found.windows.front();
    if (mode == L"show") {
        for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            const LONG style = GetWindowLongW(child, GWL_STYLE);
            wchar_t className[32] = {};
            GetClassNameW(child, className, 32);
            std::string checked = "-";
            if (lstrcmpiW(className, L"Button") == 0 &&
                (style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
                DWORD_PTR state = 0;
                SendMessageTimeoutW(child, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &state);
                checked = state == BST_CHECKED ? "1" : "0";
            }
            // The key's field is not read.
            const std::wstring text =
                (style & ES_PASSWORD) != 0 && lstrcmpiW(className, L"Edit") == 0 ? L""
                                                                                 : textOf(child);
            put(std::to_string(static_cast<int16_t>(GetDlgCtrlID(child))) + "\t" +
                (IsWindowEnabled(child) ? "1" : "0") + "\t" + checked + "\t" + utf8(text));
        }
        return 0;
    }
    if (mode == L"close") {
        for (HWND window : found.windows) {
            PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return 0;
    }
    if (mode == L"forge" && argc == 4) {
        taviencrypt::Handoff handoff;
        handoff.paths.push_back(utf8(argv[3]));
        std::vector<uint8_t> message = taviencrypt::EncodeHandoff(handoff);
        COPYDATASTRUCT data = {};
        data.dwData = taviencrypt::kHandoffTag;
        data.cbData = static_cast<DWORD>(message.size());
        data.lpData = message.data();
        DWORD_PTR reply = 0;
        const LRESULT sent =
            SendMessageTimeoutW(dialog, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                SMTO_ABORTIFHUNG, 5000, &reply);
        put("reply " + std::string(sent != 0 ? std::to_string(reply) : "none"));
        return 0;
    }
    return 2;
}
