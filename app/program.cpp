#include "app/program.h"

#include "app/aboutbox.h"
#include "app/mainform.h"

#include <QApplication>
#include <QTimer>
#include <memory>

int runProgram(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vismora"));
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    Tmainform mainform(arguments);
    // The About window is never shown; it is made once the event loop runs, so that building
    // it and drawing its icon never hold up the first picture.
    std::unique_ptr<TAboutBox> aboutBox;
    QTimer::singleShot(0, &mainform, [&aboutBox] { aboutBox = std::make_unique<TAboutBox>(); });
    mainform.show();
    const int result = QApplication::exec();
    aboutBox.reset();
    return result;
}
