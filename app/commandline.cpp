/*
 * Turns the argument list into one decision: run, show help, show the version or report an error.
 * The parser is told of the program's own options and of Qt's, and its outcome is then tested in
 * the order error, help, version, run. Nothing is printed and the program is not ended here; the
 * texts go back in the result for the caller to act on.
 */
#include "app/commandline.h"

#include <QCommandLineParser>
#include <QFileInfo>

#ifndef VISMORA_VERSION
// Stands in when the build defines no version. It must be a string literal, since QStringLiteral
// takes nothing else.
#define VISMORA_VERSION "0"
#endif

namespace {

// Options that Qt itself takes from the command line of every program; the application object
// removes them later, so they must pass here untouched.
const char *const qtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "style", "stylesheet", "session", "display", "geometry", "title", "name",
};
// These stand alone, without a value. A Qt option in neither list would be refused as unknown.
const char *const qtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

QString helpText(const QString &program)
{
    // %1 is the only placeholder; another percent sign followed by a digit would be taken for one
    // too.
    return QStringLiteral(
               "Brug: %1 [TILVALG] [MAPPE | FIL]\n"
               "Billedfremviser og diasshow for én mappe med billeder ad gangen\n"
               "(BMP, JPEG, ICO, GIF, PNG, TIFF, EMF og WMF).\n"
               "\n"
               "Argumenter:\n"
               "  MAPPE          mappen der åbnes; dens første billede vises\n"
               "  FIL            en fil, hvis navn indeholder et punktum, står for sin mappe\n"
               "                 (den mappe åbnes, og dens første billede vises)\n"
               "Uden argument åbnes den mappe, der var åben sidst.\n"
               "\n"
               "Tilvalg:\n"
               "  -h, --help     vis denne hjælp og afslut\n"
               "  -v, --version  vis versionen og afslut\n"
               "\n"
               "Indstillingerne gemmes i $XDG_CONFIG_HOME/Vismora/Indstillinger\n"
               "(normalt ~/.config/Vismora/Indstillinger).\n")
        .arg(program);
}

} // namespace

QString programVersion()
{
    return QStringLiteral(VISMORA_VERSION);
}

CommandLine parseCommandLine(const QStringList &arguments)
{
    // Only the file name is shown in messages: "/usr/bin/vismora" gives "vismora".
    const QString program = arguments.isEmpty() ? QStringLiteral("vismora")
                                                : QFileInfo(arguments.first()).fileName();
    QCommandLineParser parser;
    // Qt's own options are single-dash words ("-platform offscreen"), not bundled letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(version);
    // Naming a value makes the parser take the next word along with the option; otherwise
    // "offscreen" in "-platform offscreen" would be left over as a path to open.
    for (const char *name : qtOptionsWithValue)
        parser.addOption(QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("value")));
    for (const char *name : qtFlags)
        parser.addOption(QCommandLineOption(QLatin1String(name)));

    CommandLine result;
    // parse() reports failure by its result, where process() would end the program itself. It
    // expects the program name first, so an empty list is given one.
    if (!parser.parse(arguments.isEmpty() ? QStringList{program} : arguments)) {
        result.action = CommandLine::Action::Error;
        const QStringList unknown = parser.unknownOptionNames();
        QString reason;
        if (!unknown.isEmpty()) {
            const QString name = unknown.first();
            // The parser gives names without dashes, so they are put back by length: "x" becomes
            // "-x", while "hv", typed as "-hv", is shown as "--hv".
            reason = QStringLiteral("ukendt tilvalg: %1%2").arg(name.size() == 1 ? "-" : "--", name);
        } else {
            // The only other failure is a Qt option without its value.
            reason = QStringLiteral("tilvalget mangler en værdi");
        }
        result.text = QStringLiteral("%1: %2\nSkriv '%1 --help' for at se, hvad programmet forstår.\n")
                          .arg(program, reason);
        return result;
    }
    // Help wins when both options are given. An unknown option beside them has already ended in an
    // error above.
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::Help;
        result.text = helpText(program);
    } else if (parser.isSet(version)) {
        result.action = CommandLine::Action::Version;
        result.text = QStringLiteral("Vismora %1\n").arg(programVersion());
    } else {
        // A shell glob gives many paths; the first one counts and the rest are passed over.
        const QStringList paths = parser.positionalArguments();
        // Without a path this stays an empty list, and the action keeps its initial value, Run.
        result.arguments = paths.mid(0, 1);
        if (paths.size() > 1)
            result.text = QStringLiteral("%1: kun den første af %2 stier åbnes; resten ignoreres\n")
                              .arg(program)
                              .arg(paths.size());
    }
    return result;
}
