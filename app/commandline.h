#pragma once
#include <QString>
#include <QStringList>

// What the command line asks for, decided before any window or display is needed, so that
// --help and --version also work without a desktop.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // For Run: the arguments the main window sees (only the first one counts there).
    QStringList arguments;
    // For Help and Version: the text for standard output; for Error: the message for standard
    // error; for Run: a note for standard error, or nothing.
    QString text;
};

// arguments: the whole command line, the program name first.
CommandLine parseCommandLine(const QStringList &arguments);

// The program's version as --version prints it (the About window keeps its own "Version 1.0").
QString programVersion();
