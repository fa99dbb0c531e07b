#include "app/program.h"

#include "app/aboutbox.h"
#include "app/commandline.h"
#include "app/mainform.h"
#include "confined/helperpool.h"
#include "confined/pictureloader.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/nativepath.h"
#include "styles/stylemanager.h"
#include "view/animation.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <memory>

bool installQtTranslations()
{
    // Qt's own words (the file dialog, the edit fields' menus, the boxes' buttons) in the
    // language of the rest of the window, whatever the desktop's language is.
    auto *translator = new QTranslator(qApp);
    if (!translator->load(QStringLiteral("qtbase_da"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

namespace {

// A decoder stuck in a hostile file cannot be stopped, and tearing the libraries down under it
// could crash it. Everything is saved by now; the process ends without waiting for it.
void leaveUnfinishedDecodes(int result)
{
    const auto unfinished = [] { return PicturePrefetcher::threadsRunning() + PictureAnimation::readersRunning(); };
    QElapsedTimer waited;
    waited.start();
    // An ordinary decode under way at closing is done in a moment.
    while (unfinished() > 0 && waited.elapsed() < 200)
        QThread::msleep(1);
    if (unfinished() > 0) {
        std::fflush(nullptr);
        std::_Exit(result);
    }
}

} // namespace

int runProgram(int argc, char *argv[])
{
    // Decided before the application object exists, so --help works without a display.
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw << NativePath::decode(argv[i]); // a path that is no UTF-8 must still be found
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
        if (!command.text.isEmpty())
            std::fputs(command.text.toLocal8Bit().constData(), stderr);
        break;
    }

    // The first picture's helper loads its libraries beside the program's own start.
    HelperPool::warmUp();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vismora"));
    QApplication::setApplicationVersion(programVersion());
    installQtTranslations();
    // The open dialog's preview reads pictures as the view does, behind the wall, and soon gives up.
    setPreviewReader([](const QString &path, QSize box) {
        PictureLoadLimits limits;
        limits.decodeTimeoutMs = limits.metafileTimeoutMs = 3000;
        try {
            return loadPictureForView(path, ShownSize::fittedInto(box), limits).image;
        } catch (const VismoraError &) {
            return QImage();
        }
    });
    // Lets the desktop match the window to its launcher and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("dk.vismora.Vismora"));
    startInNativeLook();
    auto mainform = std::make_unique<Tmainform>(command.arguments);
    // The About window is never shown; it is made once the event loop runs, so that building
    // it and drawing its icon never hold up the first picture.
    std::unique_ptr<TAboutBox> aboutBox;
    QTimer::singleShot(0, mainform.get(), [&aboutBox] { aboutBox = std::make_unique<TAboutBox>(); });
    mainform->show();
    const int result = QApplication::exec();
    aboutBox.reset();
    mainform.reset();
    leaveUnfinishedDecodes(result);
    return result;
}
