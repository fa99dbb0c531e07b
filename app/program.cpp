#include "app/program.h"

#include "app/aboutbox.h"
#include "app/mainform.h"

#include <QApplication>

int runProgram(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vismora"));
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    Tmainform mainform(arguments);
    TAboutBox aboutBox;
    mainform.show();
    return QApplication::exec();
}
