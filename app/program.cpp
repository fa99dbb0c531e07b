#include "app/program.h"

#include "app/aboutbox.h"
#include "app/commandline.h"
#include "app/mainform.h"

#include <QApplication>
#include <cstdio>

int runProgram(int argc, char *argv[])
{
    // Decided before the application object exists, so --help works without a display.
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    const CommandLine command = parseCommandLine(raw);
    switch (command.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        std::fputs(command.text.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Error:
        std::fputs(command.text.toLocal8Bit().constData(), stderr);
        return 2;
    case CommandLine::Action::Run:
        break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vismora"));
    QApplication::setApplicationVersion(programVersion());
    // Lets the desktop match the window to its launcher and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("vismora"));
    Tmainform mainform(command.arguments);
    TAboutBox aboutBox;
    mainform.show();
    return QApplication::exec();
}
