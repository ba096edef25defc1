// Taviencrypt, the dialog program.

#include <QApplication>

#include <csignal>

#include "core/program_info.h"
#include "gui/taviencrypt_app.h"
#include "gui/taviencrypt_dlg.h"

int main(int argc, char** argv) {
    // A file size limit must show as a failed write, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(taviencrypt::kApplicationName));
    QApplication::setApplicationVersion(
        QString::number(static_cast<double>(taviencrypt::kApplicationVersion), 'f', 2));
    QApplication::setDesktopFileName(QStringLiteral("org.taviencrypt.Taviencrypt"));
    QApplication::setWindowIcon(taviencrypt::LoadProgramIcon());
    return taviencrypt::theApp.InitInstance() ? QApplication::exec() : 0;
}
