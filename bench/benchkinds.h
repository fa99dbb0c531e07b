#pragma once
// Shared by the benchmarks that compare the raster kinds: one photo-like picture of each kind,
// large where the kind is used for large pictures.
#include "benchphoto.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

// Qt has no GIF writer: a plain one, one frame with a global palette, LZW-coded as GIF
// encoders do (codes widen up to 12 bits, a clear code when the table is full).
inline QByteArray gifOf(const QImage &source)
{
    const QImage indexed = source.convertToFormat(QImage::Format_Indexed8);
    QVector<QRgb> palette = indexed.colorTable();
    palette.resize(256, qRgb(0, 0, 0));
    QByteArray out("GIF89a");
    auto u16 = [&out](int v) {
        out.append(char(v & 0xff));
        out.append(char(v >> 8 & 0xff));
    };
    u16(indexed.width());
    u16(indexed.height());
    out.append(char(0xf7)); // global palette of 256 entries
    out.append('\0');
    out.append('\0');
    for (QRgb c : palette) {
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    out.append(',');
    u16(0);
    u16(0);
    u16(indexed.width());
    u16(indexed.height());
    out.append('\0');
    out.append(char(8));

    QByteArray codes;
    std::uint32_t pending = 0;
    int pendingBits = 0;
    auto put = [&](int code, int width) {
        pending |= std::uint32_t(code) << pendingBits;
        pendingBits += width;
        while (pendingBits >= 8) {
            codes.append(char(pending & 0xff));
            pending >>= 8;
            pendingBits -= 8;
        }
    };
    const int clear = 256, end = 257;
    std::unordered_map<std::uint32_t, int> table;
    int width = 9, next = 258;
    put(clear, width);
    int prefix = -1;
    for (int y = 0; y < indexed.height(); ++y) {
        const uchar *line = indexed.constScanLine(y);
        for (int x = 0; x < indexed.width(); ++x) {
            const int c = line[x];
            if (prefix < 0) {
                prefix = c;
                continue;
            }
            const std::uint32_t key = std::uint32_t(prefix) << 8 | std::uint32_t(c);
            if (const auto found = table.find(key); found != table.end()) {
                prefix = found->second;
                continue;
            }
            put(prefix, width);
            if (next < 4096) {
                table.emplace(key, next++);
                if (next > (1 << width) && width < 12)
                    ++width;
            } else {
                put(clear, width);
                table.clear();
                width = 9;
                next = 258;
            }
            prefix = c;
        }
    }
    put(prefix, width);
    // The reader has added an entry for the last code too and may have widened by now.
    if (next >= (1 << width) && width < 12)
        ++width;
    put(end, width);
    if (pendingBits > 0)
        codes.append(char(pending & 0xff));
    for (qsizetype i = 0; i < codes.size(); i += 255) {
        const qsizetype n = std::min<qsizetype>(255, codes.size() - i);
        out.append(char(n));
        out.append(codes.constData() + i, n);
    }
    out.append('\0');
    out.append(';');
    return out;
}

struct Kind {
    const char *name;
    QString path;
    QByteArray format;
};

inline std::vector<Kind> makePictures(const QString &dir)
{
    std::vector<Kind> kinds;
    auto save = [&](const char *name, const QImage &image, const char *file, const char *format,
                    const std::function<void(QImageWriter &)> &options = {}) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(file);
        QImageWriter writer(path, format);
        if (options)
            options(writer);
        if (!writer.write(image)) {
            std::fprintf(stderr, "cannot write %s: %s\n", file, qPrintable(writer.errorString()));
            std::exit(1);
        }
        kinds.push_back({name, path, format});
    };
    save("JPEG", photoLike(4000, 3000, 1), "p.jpg", "jpeg", [](QImageWriter &w) { w.setQuality(90); });
    save("PNG", photoLike(4000, 3000, 2), "p.png", "png");
    save("TIFF", photoLike(4000, 3000, 3), "p.tif", "tiff", [](QImageWriter &w) { w.setCompression(1); });
    save("BMP", photoLike(4000, 3000, 4), "p.bmp", "bmp");
    save("ICO", photoLike(256, 256, 6).convertToFormat(QImage::Format_ARGB32), "p.ico", "ico");

    const QImage gifSource = photoLike(1920, 1080, 5);
    QFile gif(dir + QStringLiteral("/p.gif"));
    if (!gif.open(QIODevice::WriteOnly) || gif.write(gifOf(gifSource)) < 0) {
        std::fprintf(stderr, "cannot write p.gif\n");
        std::exit(1);
    }
    gif.close();
    // The writer is ours, so it is checked against the palette picture it was made from.
    QImageReader check(gif.fileName(), "gif");
    if (check.read().convertToFormat(QImage::Format_RGB32)
        != gifSource.convertToFormat(QImage::Format_Indexed8).convertToFormat(QImage::Format_RGB32)) {
        std::fprintf(stderr, "the GIF written does not read back as its pixels\n");
        std::exit(1);
    }
    kinds.insert(kinds.begin() + 4, {"GIF", gif.fileName(), "gif"});
    return kinds;
}

