/*
 * Checks that file names which aren't UTF-8 survive the way into a QString and back, and that
 * files are then found by those bytes. Valid UTF-8 becomes normal text; each other byte b becomes
 * the lone surrogate 0xDC00 + b, which encode() turns back into that byte. The first tests feed
 * decode() and encode() by rows, and localFile() does the same for the escapes in a URL. The last
 * one makes a folder and a file with such names on disk and reaches them through the held texts.
 */
#include "common/fixture.h"
#include "platform/nativepath.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A text given unit by unit.
QString units(std::initializer_list<char16_t> list)
{
    // Built from single units because lone surrogates can't be written in a normal string literal.
    QString out;
    for (char16_t u : list)
        out.append(QChar(u));
    return out;
}

QByteArray rawBytes(const QString &folder, const char *name)
{
    // Only the folder goes through encodeName(); the name's bytes are appended untouched, so one
    // that is no UTF-8 reaches the disk as given.
    return QFile::encodeName(folder) + '/' + name;
}

} // namespace

class TestNativePath : public QObject {
    Q_OBJECT

private slots:
    // Every byte string decodes to a text that encodes back to the very same bytes; valid UTF-8
    // decodes as Qt decodes it, and each byte that is no part of valid UTF-8 becomes U+DC80 + byte.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const auto utf8 = [](const char *s) { return QString::fromUtf8(s); };
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("ascii") << QByteArray("/home/a/b.png") << QStringLiteral("/home/a/b.png");
        QTest::newRow("valid two, three and four bytes")
            << QByteArray("ferie \xC3\xB8 \xE2\x98\x83 \xF0\x9F\x93\xB7") << utf8("ferie \xC3\xB8 \xE2\x98\x83 \xF0\x9F\x93\xB7");
        QTest::newRow("largest code point") << QByteArray("\xF4\x8F\xBF\xBF") << utf8("\xF4\x8F\xBF\xBF");
        QTest::newRow("noncharacter") << QByteArray("\xEF\xBF\xBF") << utf8("\xEF\xBF\xBF");
        // Qt's fromUtf8 would drop this; in a name it is part of the name.
        QTest::newRow("leading byte-order mark kept") << QByteArray("\xEF\xBB\xBFx") << units({0xFEFF, 'x'});
        // The length 3 is needed, or the array would end at the zero byte.
        QTest::newRow("nul") << QByteArray("a\0b", 3) << units({'a', 0, 'b'});
        // 0xDC00 + 0xF8 = 0xDCF8. Bytes below 0x80 are ASCII and valid by themselves, so the
        // escapes run from 0xDC80 to 0xDCFF.
        QTest::newRow("latin-1 name") << QByteArray("f\xF8r.png") << units({'f', 0xDCF8, 'r', '.', 'p', 'n', 'g'});
        QTest::newRow("latin-1 at the end") << QByteArray("ferie\xE6") << units({'f', 'e', 'r', 'i', 'e', 0xDCE6});
        QTest::newRow("two latin-1 bytes that are no sequence") << QByteArray("\xE6\xF8") << units({0xDCE6, 0xDCF8});
        QTest::newRow("cut two-byte sequence") << QByteArray("a\xC3") << units({'a', 0xDCC3});
        QTest::newRow("cut three-byte sequence") << QByteArray("\xE2\x82" "A") << units({0xDCE2, 0xDC82, 'A'});
        QTest::newRow("cut four-byte sequence") << QByteArray("\xF0\x9F\x93x") << units({0xDCF0, 0xDC9F, 0xDC93, 'x'});
        // Only the first C3 is escaped. The decoder has to try again at the very next byte, where
        // C3 B8 is a valid ø.
        QTest::newRow("lead byte before a valid one") << QByteArray("\xC3\xC3\xB8") << units({0xDCC3, 0xF8});
        // C0 AF is a long spelling of '/'. Read as one, it would put a separator into a name and
        // come back as the single byte 2F.
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << units({0xDCC0, 0xDCAF});
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << units({0xDCE0, 0xDC80, 0xDCAF});
        QTest::newRow("overlong four bytes") << QByteArray("\xF0\x80\x80\xAF") << units({0xDCF0, 0xDC80, 0xDC80, 0xDCAF});
        // By the bit pattern this would be U+110000, one past the largest code point.
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << units({0xDCF4, 0xDC90, 0xDC80, 0xDC80});
        QTest::newRow("five-byte form") << QByteArray("\xF8\x88\x80\x80\x80") << units({0xDCF8, 0xDC88, 0xDC80, 0xDC80, 0xDC80});
        QTest::newRow("lone continuation bytes") << QByteArray("\x80\xBF") << units({0xDC80, 0xDCBF});
        // A surrogate spelled in UTF-8 is no UTF-8; in particular one from the escape range must
        // not turn into an escape, which would encode to a single byte.
        QTest::newRow("high surrogate in utf-8") << QByteArray("\xED\xA0\x80") << units({0xDCED, 0xDCA0, 0xDC80});
        QTest::newRow("escape-range surrogate in utf-8") << QByteArray("\xED\xB3\xB8") << units({0xDCED, 0xDCB3, 0xDCB8});
        // These spell D83D and DCF7. Joined to a pair they would make U+1F4F7, which encodes to
        // the four bytes F0 9F 93 B7 and not to these six.
        QTest::newRow("surrogate pair in utf-8")
            << QByteArray("\xED\xA0\xBD\xED\xB3\xB7") << units({0xDCED, 0xDCA0, 0xDCBD, 0xDCED, 0xDCB3, 0xDCB7});
        // This is U+D7FF; the surrogates begin one higher, at U+D800.
        QTest::newRow("last valid before the surrogates") << QByteArray("\xED\x9F\xBF") << utf8("\xED\x9F\xBF");
        QByteArray everyHighByte;
        QString everyHighByteText;
        for (int b = 0x80; b <= 0xFF; ++b) {
            // The dot keeps each byte apart from the next, so that no two can be read as one
            // sequence.
            everyHighByte.append(char(b)).append('.');
            everyHighByteText.append(QChar(char16_t(0xDC00 + b))).append(QLatin1Char('.'));
        }
        QTest::newRow("every byte from 0x80 alone") << everyHighByte << everyHighByteText;
    }
    void roundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(NativePath::decode(bytes), text);
        QCOMPARE(NativePath::encode(text), bytes);
    }

    // A lone surrogate that stands for no byte has no bytes of its own: '?' as Qt writes it.
    void encodeOtherLoneSurrogates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("lone high") << units({'a', 0xD800, 'b'}) << QByteArray("a?b");
        QTest::newRow("high at the end") << units({0xDBFF}) << QByteArray("?");
        // 0xDC7F would stand for byte 7F, which is ASCII and needs no escape; 0xDD00 in the next
        // row is one past the last escape, 0xDCFF.
        QTest::newRow("low below the escapes") << units({0xDC7F}) << QByteArray("?");
        QTest::newRow("low above the escapes") << units({0xDD00}) << QByteArray("?");
        // A proper pair goes before the escape: 0xD800 and 0xDCF8 together are U+100F8, written as
        // four bytes and not as '?' and F8.
        QTest::newRow("high before an escape") << units({0xD800, 0xDCF8}) << QByteArray("\xF0\x90\x83\xB8");
    }
    void encodeOtherLoneSurrogates()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(NativePath::encode(text), bytes);
    }

    // A file URL's "%F8" is the byte F8 of the name.
    void localFile_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("path");
        QTest::newRow("byte that is no utf-8") << QUrl(QStringLiteral("file:///tmp/f%F8r.png"))
                                               << QStringLiteral("/tmp/f") + QChar(0xDCF8) + QStringLiteral("r.png");
        // The %25 is decoded once, to a percent sign, and the b after it stays plain text.
        QTest::newRow("utf-8 escaped") << QUrl(QStringLiteral("file:///tmp/%C3%B8%20a%25b"))
                                       << QString::fromUtf8("/tmp/\xC3\xB8 a%b");
        // Here # and ? are part of the name, not the start of a fragment or a query.
        QTest::newRow("made from a path") << QUrl::fromLocalFile(QString::fromUtf8("/tmp/a b#?\xE2\x98\x83.png"))
                                          << QString::fromUtf8("/tmp/a b#?\xE2\x98\x83.png");
        // The host isn't dropped: it leads the path after two slashes.
        QTest::newRow("with a host") << QUrl(QStringLiteral("file://server/share/x.png"))
                                     << QStringLiteral("//server/share/x.png");
        QTest::newRow("not a file") << QUrl(QStringLiteral("https://example.org/a.png")) << QString();
    }
    void localFile()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, path);
        QCOMPARE(NativePath::localFile(url), path);
    }

    // The file system is asked by the name's own bytes.
    void fileSystem()
    {
        QTemporaryDir tmp;
        // Made after tmp, so it runs before tmp's own clean-up, and also when a failed check
        // leaves the function early.
        const auto cleanUp = qScopeGuard([&tmp] { removeTree(tmp.path()); });
        const QByteArray folder = rawBytes(tmp.path(), "ferie\xE6");
        const QByteArray file = folder + "/f\xF8r.png";
        // The folder and the file are made by plain C calls with raw bytes, so the set-up doesn't
        // lean on the code it checks.
        QCOMPARE(::mkdir(folder.constData(), 0700), 0);
        FILE *out = std::fopen(file.constData(), "wb");
        QVERIFY(out);
        std::fputs("picture", out);
        std::fclose(out);
        const QString heldFolder = tmp.path() + QStringLiteral("/ferie") + QChar(0xDCE6);
        const QString heldFile = heldFolder + QStringLiteral("/f") + QChar(0xDCF8) + QStringLiteral("r.png");
        QCOMPARE(NativePath::encode(heldFile), file);

        QVERIFY(NativePath::isDir(heldFolder));
        QVERIFY(!NativePath::isFile(heldFolder));
        QVERIFY(NativePath::isFile(heldFile));
        QVERIFY(!NativePath::isDir(heldFile));
        // An empty path is neither a file nor a folder.
        QVERIFY(!NativePath::isFile(QString()));
        QVERIFY(!NativePath::isDir(QString()));
        QVERIFY(!NativePath::isFile(heldFolder + QStringLiteral("/missing.png")));

        QFile in;
        QVERIFY(NativePath::openForReading(in, heldFile));
        QCOMPARE(in.readAll(), QByteArray("picture"));
        QFile missing;
        QVERIFY(!NativePath::openForReading(missing, heldFolder + QStringLiteral("/missing.png")));
        // Callers can learn the cause of a failure from errno, so openForReading() must leave it
        // intact; it is read here before further calls on the file.
        QCOMPARE(errno, ENOENT);
        QVERIFY(!missing.isOpen());
        const int fd = NativePath::openDescriptor(heldFile);
        QVERIFY(fd >= 0);
        QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC); // never handed on to a helper by accident
        ::close(fd);

        // The current folder belongs to the whole process. It is kept as bytes and restored before
        // the comparison, so that a mismatch doesn't leave the process inside a folder that is
        // about to be removed.
        const QByteArray before = QFile::encodeName(NativePath::currentFolder());
        QCOMPARE(::chdir(folder.constData()), 0);
        const QString here = NativePath::currentFolder();
        QCOMPARE(::chdir(before.constData()), 0);
        QCOMPARE(here, heldFolder);
    }
};

QTEST_GUILESS_MAIN(TestNativePath)
#include "tst_nativepath.moc"
