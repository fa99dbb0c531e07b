/*
 * Steps through a GIF's blocks without decoding a pixel. One position, shared with two skipping
 * lambdas, moves past the 13 header bytes and then block by block. A delay from a control
 * extension waits until the next image is passed over whole, then is stored and reset to 0.
 */
#include "decode/gif/gifframes.h"

bool GifFrames::read(const QByteArray &data)
{
    delays.clear();
    repeats = 0;
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const qsizetype size = data.size();
    qsizetype pos = 13;
    if (size < pos || (!data.startsWith("GIF87a") && !data.startsWith("GIF89a")))
        return false;
    // The low three bits n mean 2^(n+1) colours of three bytes: n = 7 passes over 768 bytes.
    auto skipTable = [&](uchar packed) {
        if (packed & 0x80)
            pos += 3 * (qsizetype(1) << ((packed & 7) + 1));
    };
    auto skipBlocks = [&] {
        while (pos < size && p[pos] != 0)
            pos += 1 + p[pos];
        ++pos;
    };
    skipTable(p[10]);
    int pendingDelay = 0;
    while (pos < size) {
        const uchar kind = p[pos++];
        if (kind == 0x3B) // the end
            break;
        if (kind == 0x21 && pos < size) {
            const uchar label = p[pos++];
            if (label == 0xF9 && pos + 5 <= size && p[pos] >= 4) {
                // Little-endian hundredths of a second: bytes 0A 00 give 100 ms.
                pendingDelay = (p[pos + 2] | p[pos + 3] << 8) * 10;
            } else if (label == 0xFF && pos + 12 <= size && p[pos] == 11
                       && (qstrncmp(data.constData() + pos + 1, "NETSCAPE2.0", 11) == 0
                           || qstrncmp(data.constData() + pos + 1, "ANIMEXTS1.0", 11) == 0)) {
                pos += 12;
                if (pos + 4 <= size && p[pos] >= 3 && p[pos + 1] == 1) {
                    const int loops = p[pos + 2] | p[pos + 3] << 8;
                    repeats = loops == 0 ? -1 : loops;
                }
            }
            skipBlocks();
        } else if (kind == 0x2C && pos + 9 <= size) {
            const uchar packed = p[pos + 8];
            pos += 9;
            skipTable(packed);
            ++pos; // code size
            skipBlocks();
            // A missing end byte leaves pos at size + 1 or beyond, so the partial frame is not
            // counted.
            if (pos > size)
                break; // cut off inside the frame
            delays.append(pendingDelay);
            pendingDelay = 0;
        } else {
            break;
        }
    }
    if (delays.isEmpty())
        repeats = 0;
    return !delays.isEmpty();
}
