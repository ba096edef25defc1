// Taviencrypt, the dialog program.

#include <QApplication>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "core/dialog_command_line.h"
#include "core/open_file_limit.h"
#include "core/program_info.h"
#include "gui/display_check.h"
#include "gui/display_probe.h"
#include "gui/process_end.h"
#include "gui/taviencrypt_app.h"
#include "gui/taviencrypt_dlg.h"

namespace {

constexpr int kExitNoDisplay = 1;
constexpr const char kNoDisplay[] =
    "taviencrypt: no display to show the dialog on; on a terminal use taviencrypt-cli\n";

// Ends in a newline.
std::string dialogHelpText() {
    return taviencrypt::DialogUsageText() + "\nWithout a display, use taviencrypt-cli.\n";
}

}  // namespace

int main(int argc, char** argv) {
    using taviencrypt::DialogCommandLine;
    // No core dump or debugger of the same user may read the key.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // A file size limit must show as a failed write, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // A walked folder holds a descriptor for each level, and jobs side by
    // side a few each.
    taviencrypt::RaiseOpenFileLimit();

    const DialogCommandLine command =
        taviencrypt::ParseDialogCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.action) {
        case DialogCommandLine::Action::PrintHelp:
            std::fputs(dialogHelpText().c_str(), stdout);
            return taviencrypt::kExitDialogOk;
        case DialogCommandLine::Action::PrintVersion:
            std::printf("%s\n", taviencrypt::ProgramCaption().c_str());
            return taviencrypt::kExitDialogOk;
        case DialogCommandLine::Action::UsageError:
            std::fprintf(stderr, "taviencrypt: %s\n%s", command.error.c_str(),
                         dialogHelpText().c_str());
            return taviencrypt::kExitDialogUsage;
        case DialogCommandLine::Action::RunDialog:
            break;
    }
    // The toolkit would abort with a page about platform plugins, also where
    // an X server answers but refuses this client.
    const taviencrypt::DisplayRoute route = taviencrypt::DisplayAvailable()
                                                ? taviencrypt::ChooseDisplayRoute()
                                                : taviencrypt::DisplayRoute::Refused;
    if (route == taviencrypt::DisplayRoute::Refused) {
        std::fputs(kNoDisplay, stderr);
        return kExitNoDisplay;
    }

    // The toolkit sees none of our arguments, only the platform we chose;
    // told on its command line, it is not handed down to other programs.
    char platformOption[] = "-platform";
    char x11Platform[] = "xcb";
    char* toolkitArgv[] = {argv[0], platformOption, x11Platform, nullptr};
    int toolkitArgc = route == taviencrypt::DisplayRoute::ThroughX ? 3 : 1;
    QApplication app(toolkitArgc, toolkitArgv);
    QApplication::setApplicationName(QString::fromLatin1(taviencrypt::kApplicationName));
    QApplication::setApplicationVersion(QString::fromLatin1(taviencrypt::kVersionText));
    QApplication::setDesktopFileName(QStringLiteral("org.taviencrypt.Taviencrypt"));
    QApplication::setWindowIcon(taviencrypt::LoadProgramIcon());
    taviencrypt::InstallJobCleanup();
    taviencrypt::theApp.m_inputFiles = command.inputFiles;
    taviencrypt::theApp.m_direction = command.direction;
    return taviencrypt::theApp.InitInstance() ? QApplication::exec() : 0;
}
