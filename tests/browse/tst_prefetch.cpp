#include "app/mainform.h"
#include "app/settings.h"
#include "browse/folderlisting.h"
#include "browse/picturelist.h"
#include "common/fixture.h"
#include "platform/errors.h"
#include "confined/pictureloader.h"
#include "view/picturewidget.h"
#include "view/viewbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <utime.h>

namespace {

// One-pixel black and white stripes, 1600 x 1200: a reduced decode blurs them to grey, only
// full detail keeps them.
QImage stripesPicture()
{
    QImage stripes(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return stripes;
}

void writeColour(const QString &path, QColor colour, QSize size = {64, 48})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(path, QFileInfo(path).suffix() == QLatin1String("png") ? "PNG" : "JPEG", 100));
}

// The colour of the middle of the picture the view holds (a JPEG is close, not exact).
bool shows(const Tmainform &m, QColor colour)
{
    const QImage &picture = m.Image->picture();
    if (picture.isNull())
        return false;
    const QColor got = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    return qAbs(got.red() - colour.red()) < 12 && qAbs(got.green() - colour.green()) < 12
           && qAbs(got.blue() - colour.blue()) < 12;
}

void settle(const Tmainform &m)
{
    QTRY_VERIFY(m.prefetcher->idle());
    QCoreApplication::processEvents();
    QTRY_VERIFY(m.prefetcher->idle());
}

// A fitted view without side panels, on a folder of the given pictures.
Tmainform &fittedWindow(WindowFixture &fx, const QString &dir)
{
    Tmainform &m = fx.start();
    m.leftPanel->hide();
    m.rightPanel->hide();
    if (m.KeepSize)
        m.AkeepSizeExecute();
    m.OpenFolder(dir);
    return m;
}

QString errorOf(const QString &path)
{
    try {
        loadPicture(path);
    } catch (const PictureError &e) {
        return e.message() + QLatin1Char('.');
    }
    return {};
}

// Three grey pictures too small for a reduced decode in a fitted view of 300 x 225: each is
// held whole and painted smaller, from a copy of copy's size.
struct CopiesFixture {
    QTemporaryDir dir;
    QStringList paths;
    const qint64 picture = 400 * 300 * 4;
    const ShownSize shown = ShownSize::fittedInto({300, 225});
    const QSize copy = shown.of({400, 300});
    const qint64 copyBytes = qint64(copy.width()) * copy.height() * 4;

    CopiesFixture()
    {
        for (int i = 0; i < 3; ++i) {
            paths.append(dir.filePath(QStringLiteral("p%1.png").arg(i)));
            writeColour(paths.last(), Qt::gray, {400, 300});
        }
    }
    LoadedPicture held(const PicturePrefetcher &prefetcher, int i) const
    {
        return prefetcher.take(paths[i], FileStamp::of(paths[i]), shown);
    }
};

} // namespace

class TestPrefetch : public QObject {
    Q_OBJECT

private slots:
    // The neighbour was decoded ahead; then its file changed. The step shows the new content.
    void changedFileIsReadAnew_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("inPlace");   // overwritten, or replaced by another file
        QTest::addColumn<bool>("onlyEntry"); // the same entry shown again
        QTest::newRow("jpg replaced") << "jpg" << false << false;
        QTest::newRow("jpg overwritten, time put back") << "jpg" << true << false;
        QTest::newRow("png overwritten, time put back") << "png" << true << false;
        QTest::newRow("png replaced") << "png" << false << false;
        QTest::newRow("same entry again") << "jpg" << true << true;
    }
    void changedFileIsReadAnew()
    {
        QFETCH(QString, extension);
        QFETCH(bool, inPlace);
        QFETCH(bool, onlyEntry);
        WindowFixture fx;
        const QString dir = fx.home.filePath("pics");
        QDir().mkpath(dir);
        const QString a = dir + "/a." + extension, b = dir + "/b." + extension;
        writeColour(a, Qt::red);
        if (!onlyEntry)
            writeColour(b, Qt::blue);
        Tmainform &m = fittedWindow(fx, dir);
        pressKey(m, Qt::Key_Right);
        QVERIFY(shows(m, Qt::red));
        settle(m); // b (or a itself) now waits decoded

        const QString target = onlyEntry ? a : b;
        const QFileInfo before(target);
        const QDateTime modified = before.lastModified();
        if (inPlace) {
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(Qt::green);
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(image.save(&file, extension == "png" ? "PNG" : "JPEG", 100));
            file.resize(file.pos());
            file.close();
            // Put the modification time back, as a careless tool or a copy with kept times would.
            struct utimbuf times {before.lastRead().toSecsSinceEpoch(), modified.toSecsSinceEpoch()};
            QCOMPARE(utime(QFile::encodeName(target).constData(), &times), 0);
        } else {
            const QString other = dir + "/other.tmp";
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(Qt::green);
            QVERIFY(image.save(other, extension == "png" ? "PNG" : "JPEG", 100));
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(target).constData()) == 0);
        }
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, onlyEntry ? 0 : 1);
        QVERIFY(shows(m, Qt::green));
        QVERIFY(fx.dialogs.errors.isEmpty());
    }

    // Decoded ahead, then deleted or damaged: the boxes of a plain load, in the same words.
    void vanishedOrDamagedNeighbour_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("damage"); // "delete", "text", "truncate", "folder"
        QTest::newRow("jpg deleted") << "b.jpg" << "delete";
        QTest::newRow("png deleted") << "b.png" << "delete";
        QTest::newRow("folder in its place") << "b.jpg" << "folder";
        QTest::newRow("jpg turned to text") << "b.jpg" << "text";
        QTest::newRow("png turned to text") << "b.png" << "text";
        QTest::newRow("png cut short") << "b.png" << "truncate";
    }
    void vanishedOrDamagedNeighbour()
    {
        QFETCH(QString, name);
        QFETCH(QString, damage);
        WindowFixture fx;
        const QString dir = fx.home.filePath("pics");
        QDir().mkpath(dir);
        writeColour(dir + "/a.png", Qt::red, {50, 40});
        writeColour(dir + "/" + name, Qt::blue, {70, 30});
        Tmainform &m = fittedWindow(fx, dir);
        pressKey(m, Qt::Key_Right);
        settle(m);
        const QString path = dir + "/" + name;
        if (damage == "delete" || damage == "folder") {
            QVERIFY(QFile::remove(path));
            if (damage == "folder")
                QVERIFY(QDir(dir).mkdir(name));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (damage == "text")
                file.write("not a picture any more");
            file.resize(damage == "text" ? file.pos() : 40);
            file.close();
        }
        pressKey(m, Qt::Key_Right); // through the key handler's guard, as the user would
        QCOMPARE(m.Nummer, 1);
        QCOMPARE(m.filListe->selectedRow(), 1);
        QVERIFY(shows(m, Qt::red)); // the picture shown before stays
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 50 Højde: 40"));
        if (damage == "delete" || damage == "folder") {
            QCOMPARE(fx.dialogs.informations, QStringList{"Filen kunne ikke findes eller vises!"});
            QVERIFY(fx.dialogs.errors.isEmpty());
            QCOMPARE(m.w, 50);
            QCOMPARE(m.h, 40);
        } else {
            QVERIFY(fx.dialogs.informations.isEmpty());
            QCOMPARE(fx.dialogs.errors, QStringList{errorOf(path)});
        }
    }

    // A file the background cannot decode is reported by the foreground in the decoder's words.
    void damagedFromTheStartGivesDecoderWords()
    {
        WindowFixture fx;
        const QString dir = fx.home.filePath("pics");
        QDir().mkpath(dir);
        writeColour(dir + "/a.jpg", Qt::red);
        QFile text(dir + "/b.jpg");
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("this is not a picture");
        text.close();
        Tmainform &m = fittedWindow(fx, dir);
        pressKey(m, Qt::Key_Right);
        settle(m);
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 1);
        QCOMPARE(fx.dialogs.errors, QStringList{errorOf(dir + "/b.jpg")});
        QVERIFY(shows(m, Qt::red));
    }

    // Steps faster than the decoder: the last one decides what is on screen, also after every
    // decode under way has ended.
    void fastStepsEndOnTheRightPicture()
    {
        WindowFixture fx;
        const QString dir = fx.home.filePath("pics");
        QDir().mkpath(dir);
        const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};
        for (int i = 0; i < colours.size(); ++i)
            writeColour(QStringLiteral("%1/p%2.jpg").arg(dir).arg(i), colours[i], {900, 700});
        Tmainform &m = fittedWindow(fx, dir);
        m.pictures->setTicked(2, false);
        for (int i = 0; i < 5; ++i)
            pressKey(m, Qt::Key_Right); // 0, 1, 3, 4, 5
        QCOMPARE(m.Nummer, 5);
        QVERIFY(shows(m, colours[5]));
        pressKey(m, Qt::Key_Left);
        pressKey(m, Qt::Key_Left);
        QCOMPARE(m.Nummer, 3);
        QVERIFY(shows(m, colours[3]));
        settle(m);
        QVERIFY(shows(m, colours[3]));
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 900 Højde: 700"));
        // The slideshow's tick takes the same road.
        m.TimerTimer();
        QCOMPARE(m.Nummer, 4);
        QVERIFY(shows(m, colours[4]));
    }

    // A held key repeats quicker than pictures decode, and keys may be pressed quicker than that
    // as well. No key waits for its picture that came while a step before waited for its own
    // (the keys queued behind would wait in turn, and pictures would go on changing long after
    // the keys stopped); the pictures come as they are decoded, and the last key's stays.
    void quickKeysWaitForNoPicture_data()
    {
        QTest::addColumn<bool>("repeats"); // held and repeated; else pressed 10 ms apart
        QTest::newRow("a held key") << true;
        QTest::newRow("keys pressed while a step waits") << false;
    }
    void quickKeysWaitForNoPicture()
    {
        QFETCH(bool, repeats);
        WindowFixture fx;
        const QString dir = fx.home.filePath("pics");
        QDir().mkpath(dir);
        QList<QColor> colours;
        QRandomGenerator random(5);
        for (int i = 0; i < 10; ++i) {
            colours.append(QColor::fromHsv(i * 36, 200, 200));
            // Noise keeps the decode slow enough to be passed by the next key.
            QImage picture(1600, 1200, QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
                for (int x = 0; x < picture.width(); ++x) {
                    const int n = int(random.bounded(7)) - 3;
                    line[x] = qRgb(colours[i].red() + n, colours[i].green() + n, colours[i].blue() + n);
                }
            }
            QVERIFY(picture.save(QStringLiteral("%1/p%2.png").arg(dir).arg(i)));
        }
        Tmainform &m = fittedWindow(fx, dir);
        m.ShowPicture(0);
        settle(m);
        QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : &m;
        // As the window system delivers them, stamped with the time they were pressed.
        const quint64 start = 100'000;
        auto press = [&](int i, bool repeat) {
            QKeyEvent event(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), repeat);
            event.setTimestamp(start + quint64(i) * 10);
            QSpontaneKeyEvent::setSpontaneous(&event);
            QApplication::sendEvent(focus, &event);
        };
        press(0, false);
        QCOMPARE(m.Nummer, 1);
        QVERIFY(shows(m, colours[1]));
        QSet<qint64> painted;
        for (int i = 2; i <= 8; ++i) {
            press(i - 1, repeats);
            QCOMPARE(m.Nummer, i);
            painted.insert(m.Image->picture().cacheKey());
        }
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(focus, &release);
        QVERIFY2(painted.size() < 7, "every key waited for its picture");
        QTRY_VERIFY(shows(m, colours[8]));
        settle(m);
        QVERIFY(shows(m, colours[8]));
        QCOMPARE(m.Nummer, 8);
        QCOMPARE(m.filListe->selectedRow(), 8);
    }

    // A JPEG shown smaller than natural size is decoded smaller, yet w, h, the labels and the
    // zoom speak of its natural size; keep-size brings in the full detail.
    void reducedDecodeKeepsNaturalSizeAndDetailFollows()
    {
        WindowFixture fx;
        const QString dir = fx.home.filePath("pics");
        QDir().mkpath(dir);
        const QImage stripes = stripesPicture();
        QVERIFY(stripes.save(dir + "/stripes.jpg", "JPEG", 100));
        Tmainform &m = fittedWindow(fx, dir);
        m.resize(800, 600);
        m.ShowPicture(0);
        QVERIFY(m.Image->width() < 800);
        QVERIFY(m.Image->picture().width() < 1600); // decoded reduced
        QVERIFY(m.Image->picture().width() >= m.Image->width());
        QCOMPARE(m.w, 1600);
        QCOMPARE(m.h, 1200);
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 1600 Højde: 1200"));
        const int fitted = m.Procent;

        // Keep-size: natural size on screen, the pixels those of the file.
        m.AkeepSizeExecute();
        QCOMPARE(m.Procent, 100);
        QCOMPARE(m.Image->size(), QSize(1600, 1200));
        QTRY_COMPARE(m.Image->picture().size(), QSize(1600, 1200));
        const QImage onScreen = m.Image->grab(QRect(400, 300, 16, 1)).toImage();
        for (int x = 0; x < 16; ++x) {
            const int grey = qGray(onScreen.pixel(x, 0));
            QVERIFY2(x % 2 ? grey > 200 : grey < 55, qPrintable(QStringLiteral("x %1: %2").arg(x).arg(grey)));
        }
        // Back to fitted: the same layout as before, from the natural size.
        m.AkeepSizeExecute();
        QCOMPARE(m.Procent, fitted);
        QCOMPARE(m.w, 1600);
    }

    // A big PNG or TIFF shown fitted is decoded reduced too: one-pixel stripes come out grey.
    // Zoomed to 100 % with the slider and the Realiser button, the view gets the file's pixels.
    void reducedPngAndTiffGetDetailWhenZoomed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("png") << "stripes.png";
        QTest::newRow("tiff") << "stripes.tif";
    }
    void reducedPngAndTiffGetDetailWhenZoomed()
    {
        QFETCH(QString, name);
        WindowFixture fx;
        const QString dir = fx.home.filePath("pics");
        QDir().mkpath(dir);
        const QImage stripes = stripesPicture();
        QVERIFY(stripes.save(dir + '/' + name));
        Settings s;
        s.designName = QStringLiteral("Windows");
        s.keepSize = false;
        s.fileList = false;
        s.controlPanel = true;
        s.width = 700; // fitted into it at less than half the natural size
        s.height = 560;
        s.dir = dir;
        s.nummer = 0;
        fx.writeSettings(s.lines());
        Tmainform &m = fx.startActive();
        QTRY_VERIFY(m.Image->hasPicture());
        QCOMPARE(m.Image->naturalSize(), QSize(1600, 1200));
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 1600 Højde: 1200"));
        const QImage fitted = m.Image->picture();
        QVERIFY(fitted.width() < 1600 && fitted.width() >= m.Image->width());
        const int grey = qGray(fitted.pixel(fitted.width() / 2, fitted.height() / 2));
        QVERIFY2(grey > 100 && grey < 156, qPrintable(QString::number(grey)));

        QVERIFY(perform(m, QStringLiteral("drag ZoomBar 4")));
        QVERIFY(perform(m, QStringLiteral("click realiserKnap")));
        QCOMPARE(m.Procent, 100);
        QCOMPARE(m.Image->size(), QSize(1600, 1200));
        QTRY_COMPARE(m.Image->picture().size(), QSize(1600, 1200));
        const QImage detail = m.Image->picture();
        for (int x = 800; x < 816; ++x) {
            const int shade = qGray(detail.pixel(x, 600));
            QVERIFY2(x % 2 ? shade > 200 : shade < 55, qPrintable(QStringLiteral("x %1: %2").arg(x).arg(shade)));
        }
        QCOMPARE(fx.dialogs.boxes, QStringList{});
        settle(m);
    }

    // The first picture is decoded while the window is built; what the first showing shows is
    // what it showed before: the stored entry, its natural size, the decoder's words on failure.
    void startShowsStoredPicture_data()
    {
        QTest::addColumn<bool>("keepSize");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("fromCommandLine");
        QTest::newRow("fitted") << false << false << false;
        QTest::newRow("keep-size") << true << false << false;
        QTest::newRow("damaged") << false << true << false;
        QTest::newRow("command line") << false << false << true;
    }
    void startShowsStoredPicture()
    {
        QFETCH(bool, keepSize);
        QFETCH(bool, damaged);
        QFETCH(bool, fromCommandLine);
        WindowFixture fx;
        const QString dir = fx.home.filePath("pics");
        QDir().mkpath(dir);
        writeColour(dir + "/a.jpg", Qt::red, {2000, 1500});
        writeColour(dir + "/b.jpg", Qt::blue, {2000, 1500});
        if (damaged) {
            QFile file(dir + "/b.jpg");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a picture");
        }
        Settings s;
        s.keepSize = keepSize;
        s.fileList = false;
        s.width = 700;
        s.height = 560;
        s.dir = dir;
        s.nummer = 1;
        fx.writeSettings(s.lines());
        Tmainform &m = fx.start(fromCommandLine ? QStringList{dir + "/b.jpg"} : QStringList{});
        const int expected = fromCommandLine ? 0 : 1;
        QCOMPARE(m.Nummer, expected);
        if (damaged) {
            QCOMPARE(fx.dialogs.errors, QStringList{errorOf(dir + "/b.jpg")});
            QVERIFY(!m.Image->hasPicture());
            return;
        }
        QVERIFY(fx.dialogs.errors.isEmpty());
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 2000 Højde: 1500"));
        QVERIFY(shows(m, expected == 0 ? QColor(Qt::red) : QColor(Qt::blue)));
        if (keepSize)
            QCOMPARE(m.Image->picture().size(), QSize(2000, 1500));
        else
            QVERIFY(m.Image->picture().width() < 2000);
        settle(m);
    }

    // The pictures the first steps show are decoded right after the first picture, with nothing
    // more asked for: a step soon after start finds its picture ready.
    void firstNeighboursFollowTheFirstPicture_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<QStringList>("ahead");
        QTest::newRow("in the middle") << 1 << QStringList{"a.jpg", "c.jpg", "d.jpg"};
        QTest::newRow("the last: steps wrap") << 4 << QStringList{"a.jpg", "b.jpg", "d.jpg"};
    }
    void firstNeighboursFollowTheFirstPicture()
    {
        QFETCH(int, first);
        QFETCH(QStringList, ahead);
        QTemporaryDir dir;
        const QStringList names{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
        for (const QString &name : names)
            writeColour(dir.filePath(name), Qt::blue, {640, 480});
        const ShownSize shown = ShownSize::fittedInto({320, 240});
        PicturePrefetcher prefetcher(48'000'000);
        prefetcher.wantFirst(FolderListing::start(dir.path()), first, shown);
        QTRY_VERIFY(prefetcher.idle());
        for (const QString &name : names) {
            const QString path = dir.filePath(name);
            const bool held = !prefetcher.take(path, FileStamp::of(path), shown).isNull();
            QVERIFY2(held == (ahead.contains(name) || name == names.at(first)), qPrintable(name));
        }
    }

    // A neighbour whose name is no UTF-8 (byte F8) is decoded ahead like any other.
    void nameThatIsNoUtf8IsDecodedAhead()
    {
        WindowFixture fx;
        const QString dir = fx.home.filePath("pics");
        QDir().mkpath(dir);
        writeColour(dir + "/a.png", Qt::red);
        writeColour(dir + "/odd.png", Qt::blue, {80, 60});
        const QString odd = renameToBytes(dir + "/odd.png", "f\xF8r.png");
        Tmainform &m = fittedWindow(fx, dir);
        pressKey(m, Qt::Key_Right);
        QVERIFY(shows(m, Qt::red));
        settle(m);
        QCOMPARE(dir + "/" + m.pictures->name(1), odd);
        const LoadedPicture ahead = m.prefetcher->take(odd, FileStamp::of(odd), {});
        QVERIFY(!ahead.isNull());
        QCOMPARE(ahead.natural, QSize(80, 60));
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 1);
        QVERIFY(shows(m, Qt::blue));
        QCOMPARE(fx.dialogs.informations, QStringList());
        QCOMPARE(fx.dialogs.errors, QStringList());
    }

    // What is held in reserve stays within the budget; the picture on screen does not count.
    void budgetIsKept()
    {
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < 4; ++i) {
            paths.append(dir.filePath(QStringLiteral("p%1.png").arg(i)));
            // 4 MB each when decoded; the first, on screen, 16 MB
            writeColour(paths.last(), Qt::gray, i == 0 ? QSize(2000, 2000) : QSize(1000, 1000));
        }
        PicturePrefetcher prefetcher(9'000'000);
        const ScreenPicture shown = prefetcher.show(paths[0], FileStamp::of(paths[0]), {}, std::chrono::seconds(10));
        QVERIFY(shown.done && !shown.failed);
        prefetcher.want(paths[0], {paths[1], paths[2], paths[3]}, {});
        QTRY_VERIFY(prefetcher.idle());
        // The one on screen is held besides, whatever its size.
        QVERIFY(!prefetcher.take(paths[0], FileStamp::of(paths[0]), {}).isNull());
        QVERIFY(prefetcher.heldBytes() <= 9'000'000);
        QVERIFY(prefetcher.heldBytes() >= 4'000'000);
        QVERIFY(!prefetcher.take(paths[1], FileStamp::of(paths[1]), {}).isNull()); // the nearest first
        // Stepping on: the old picture on screen is too big to keep as a neighbour.
        prefetcher.want(paths[1], {paths[2], paths[0]}, {});
        QTRY_VERIFY(prefetcher.idle());
        QVERIFY(prefetcher.heldBytes() <= 9'000'000);
        QVERIFY(prefetcher.take(paths[0], FileStamp::of(paths[0]), {}).isNull());
    }

    // A held key steps quicker than the view asks for neighbours: the pictures decoded for the
    // screen one after another are held within the budget too, the one on screen besides.
    void stepsWithoutNeighboursKeepTheBudget()
    {
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < 8; ++i) {
            paths.append(dir.filePath(QStringLiteral("p%1.png").arg(i)));
            writeColour(paths.last(), QColor(i * 30, 0, 0), QSize(1000, 1000)); // 4 MB decoded
        }
        PicturePrefetcher prefetcher(9'000'000);
        for (const QString &path : paths) {
            const ScreenPicture shown = prefetcher.show(path, FileStamp::of(path), {}, std::chrono::seconds(10));
            QVERIFY(shown.done && !shown.failed);
            QVERIFY(prefetcher.heldBytes() <= 9'000'000 + 4'000'000);
        }
        QTRY_VERIFY(prefetcher.idle());
        QVERIFY(!prefetcher.take(paths.last(), FileStamp::of(paths.last()), {}).isNull());
        QVERIFY(prefetcher.heldBytes() <= 9'000'000 + 4'000'000);
    }

    // Neighbours decoded ahead for a fitted view come with copies at the size the view paints
    // them, but copies only fill what the pictures leave of the budget: a copy held gives way to
    // the next neighbour's picture rather than keep it out.
    void copiesGiveWayToPictures()
    {
        const CopiesFixture fx;
        // Room for two pictures and half a copy.
        const qint64 budget = 2 * fx.picture + fx.copyBytes / 2;
        PicturePrefetcher prefetcher(budget);
        const ScreenPicture first = prefetcher.show(fx.paths[0], FileStamp::of(fx.paths[0]), fx.shown, std::chrono::seconds(10));
        QVERIFY(first.done && !first.failed);

        prefetcher.want(fx.paths[0], {fx.paths[1]}, fx.shown, 1.0);
        QTRY_VERIFY(prefetcher.idle());
        QCOMPARE(fx.held(prefetcher, 1).prescaled.size(), fx.copy);

        prefetcher.want(fx.paths[0], {fx.paths[1], fx.paths[2]}, fx.shown, 1.0);
        QTRY_VERIFY(prefetcher.idle());
        QVERIFY(prefetcher.heldBytes() <= budget);
        for (int i = 1; i < 3; ++i) {
            const LoadedPicture held = fx.held(prefetcher, i);
            QVERIFY2(!held.isNull(), qPrintable(fx.paths[i]));
            QVERIFY(held.prescaled.isNull());
        }
    }

    // Where the budget holds one copy, it is the next step's: the copy of a farther neighbour
    // (the picture just left, stepping on) gives way, or the next step paints by scaling.
    void nextStepGetsTheCopy()
    {
        const CopiesFixture fx;
        // Room for two pictures and one copy and a half.
        const qint64 budget = 2 * fx.picture + fx.copyBytes + fx.copyBytes / 2;
        PicturePrefetcher prefetcher(budget);
        const ScreenPicture first = prefetcher.show(fx.paths[0], FileStamp::of(fx.paths[0]), fx.shown, std::chrono::seconds(10));
        QVERIFY(first.done && !first.failed);
        prefetcher.want(fx.paths[0], {fx.paths[2]}, fx.shown, 1.0);
        QTRY_VERIFY(prefetcher.idle());
        QCOMPARE(fx.held(prefetcher, 2).prescaled.size(), fx.copy);

        prefetcher.want(fx.paths[0], {fx.paths[1], fx.paths[2]}, fx.shown, 1.0);
        QTRY_VERIFY(prefetcher.idle());
        QCOMPARE(fx.held(prefetcher, 1).prescaled.size(), fx.copy);
        const LoadedPicture farther = fx.held(prefetcher, 2);
        QVERIFY(!farther.isNull());
        QVERIFY(farther.prescaled.isNull());
        QVERIFY(prefetcher.heldBytes() <= budget);
    }

    // Zooming a reduced picture in the fitted mode also brings in the detail.
    void zoomBringsDetail()
    {
        WindowFixture fx;
        const QString dir = fx.home.filePath("pics");
        QDir().mkpath(dir);
        writeColour(dir + "/big.jpg", Qt::darkGreen, {2400, 1800});
        Tmainform &m = fittedWindow(fx, dir);
        m.ShowPicture(0);
        QVERIFY(m.Image->picture().width() < 2400);
        m.Procent = 100;
        m.ApplyZoom();
        QCOMPARE(m.Image->size(), QSize(2400, 1800));
        QTRY_COMPARE(m.Image->picture().size(), QSize(2400, 1800));
        QCOMPARE(m.w, 2400);
    }
};

QTEST_MAIN(TestPrefetch)
#include "tst_prefetch.moc"
