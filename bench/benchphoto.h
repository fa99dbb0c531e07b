/*
 * Builds a picture of smooth colour ramps with slight noise, the same for the same size and seed.
 */
#pragma once
// Shared by the benchmarks: a picture that compresses roughly like a photo.
#include <QImage>
#include <QRandomGenerator>

inline QImage photoLike(int width, int height, quint32 seed = 42)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    const int tilt = int(seed % 7) + 1;
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // One value from 0 to 15 serves all three channels; the masks wrap sums past 255, so
            // 254 + 15 gives 13.
            const int noise = int(random.bounded(16));
            line[x] = qRgb((x * 255 / width + noise) & 0xff, (y * 255 / height * tilt + noise) & 0xff,
                           ((x + y) * 127 / (width + height) + noise) & 0xff);
        }
    }
    return image;
}
