/*
 * Starts the program: wWinMain runs InitInstance on the global object and returns the exit code
 * left there. InitInstance answers help, version and usage errors with a box; otherwise it may
 * offer the files to an already open dialog before it shows its own. Arguments are held as UTF-8
 * and turned into wide text for Windows calls.
 */
#include "taviencrypt_app.h"

#include <commctrl.h>
#include <shellapi.h>

#include "core/dialog_command_line.h"
#include "core/program_info.h"
#include "win32/instance_handoff.h"
#include "win32/taviencrypt_dlg.h"
#include "win32/win32_text.h"

namespace taviencrypt {

namespace {

// A program without a console tells its usage in a box.
constexpr const char kConsoleNote[] = "\nOn a console, use taviencrypt-cli.exe.";

void showText(const std::string& text, const char* title) {
    MessageBoxW(nullptr, WideFromUtf8Text(text).c_str(), WideFromUtf8Text(title).c_str(), MB_OK);
}

}  // namespace

CTaviencryptApp::CTaviencryptApp()
    : m_pszAppName(kApplicationName), m_version(kApplicationVersion) {}

BOOL CTaviencryptApp::InitInstance() {
    // The control classes must be registered before the dialog is created, since a dialog with a
    // control of an unknown class normally fails to open.
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    const DialogCommandLine command =
        ParseDialogCommandLine(ArgumentsFromCommandLine(GetCommandLineW()));
    switch (command.action) {
        case DialogCommandLine::Action::PrintHelp:
            showText(DialogUsageText() + kConsoleNote, kApplicationName);
            m_exitCode = kExitDialogOk;
            return FALSE;
        case DialogCommandLine::Action::PrintVersion:
            showText(ProgramCaption(), kApplicationName);
            m_exitCode = kExitDialogOk;
            return FALSE;
        case DialogCommandLine::Action::UsageError:
            showText("taviencrypt: " + command.error + "\n\n" + DialogUsageText(), "Error");
            m_exitCode = kExitDialogUsage;
            return FALSE;
        case DialogCommandLine::Action::RunDialog:
            break;
    }

    // Started with a direction and files, as Explorer's verbs start it once
    // per selected file: the files of processes started at once go to one
    // dialog.
    std::unique_ptr<HandoffHost> host;
    // Without both a direction and files there is nothing to hand over, and host stays null. It is
    // also null when joining ran out of time.
    if (command.direction && !command.inputFiles.empty()) {
        HandoffStart start = JoinOrGather(*command.direction, AbsolutePaths(command.inputFiles));
        if (start.joined) {
            m_exitCode = kExitDialogOk;
            return FALSE;
        }
        host = std::move(start.host);
    }
    // No settings are read or written, so no settings key is named either.
    CTaviencryptDlg dialog(command.inputFiles, command.direction, std::move(host));
    dialog.DoModal();
    m_exitCode = kExitDialogOk;
    return FALSE;
}

// Skips the program name: taviencrypt.exe --encrypt a.txt gives --encrypt and a.txt. A command
// line that cannot be split gives an empty list, the same as no arguments.
std::vector<std::string> ArgumentsFromCommandLine(const wchar_t* commandLine) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(commandLine, &count);
    if (arguments == nullptr) {
        return args;
    }
    for (int i = 1; i < count; ++i) {
        args.push_back(Utf8FromWideName(arguments[i]));
    }
    LocalFree(arguments);
    return args;
}

// Keeps the number and order of the paths. Relative ones are resolved here because the receiving
// process may have another current directory.
std::vector<std::string> AbsolutePaths(const std::vector<std::string>& paths) {
    std::vector<std::string> absolute;
    absolute.reserve(paths.size());
    for (const std::string& path : paths) {
        const std::wstring wide = WideFromUtf8Name(path);
        // The first call counts the terminating null, the second does not: C:\a.txt gives 8, then
        // 7, and the string is cut to 7. A second result of 8 or more would mean the path no
        // longer fits, for example after a change of the current directory.
        const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        std::wstring full(needed, L'\0');
        const DWORD got =
            needed == 0 ? 0 : GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
        if (got == 0 || got >= needed) {
            absolute.push_back(path);  // refused on the other side, so kept here
            continue;
        }
        full.resize(got);
        absolute.push_back(Utf8FromWideName(full));
    }
    return absolute;
}

}  // namespace taviencrypt

namespace {

taviencrypt::CTaviencryptApp theApp;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    theApp.InitInstance();
    return theApp.m_exitCode;
}
