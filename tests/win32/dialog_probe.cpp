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
#include <windows.h>

#include <cstdio>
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        put("usage: dialog_probe.exe show|close|forge CAPTION [PATH] | start COMMAND PATH...");
        return 2;
    }
    const std::wstring mode = argv[1];
    if (mode == L"start") {
        return startEach(argv[2], argc - 3, argv + 3);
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
