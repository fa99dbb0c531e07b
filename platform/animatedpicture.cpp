/*
 * Plays a GIF from a copy of the file held in memory. Opening it walks the file's blocks for frame
 * delays and the loop count; after that each call for the next frame decodes one through Qt's
 * reader and starts over past the last. An empty delay list means that nothing is open.
 */
#include "platform/animatedpicture.h"
#include "platform/colour.h"
#include "platform/nativepath.h"
#include "platform/pictureloader.h"

#include <QFile>

namespace {

// Larger files are shown still: the whole file is held while it plays.
constexpr qint64 kMostBytes = 512LL * 1024 * 1024;

} // namespace

bool AnimatedPicture::open(const QString &path)
{
    m_delays.clear();
    // The old reader goes first, because it reads through the buffer from the bytes replaced
    // below.
    m_reader.reset();
    if (pictureDecoder(path) != "gif")
        return false;
    QFile file;
    if (!NativePath::openForReading(file, path) || file.size() > kMostBytes)
        return false;
    m_data = file.readAll();
    // A single frame is no animation, so it is refused like a file that can't be parsed.
    if (!readFrameList() || m_delays.size() < 2) {
        m_delays.clear();
        m_data.clear();
        return false;
    }
    m_next = 0;
    return true;
}

int AnimatedPicture::delay(int index) const
{
    // An index outside the list reads as 0 and is treated like a stored delay of 0.
    const int stored = m_delays.value(index);
    return stored < kShortestDelayMs ? kStandInDelayMs : stored;
}

QImage AnimatedPicture::next(int *index)
{
    if (m_delays.isEmpty())
        return {};
    if (m_next >= m_delays.size() || !m_reader) {
        // From the start again: Qt's reader composes each frame on the ones before it.
        m_reader.reset();
        // The order matters: the reader that uses the buffer is gone by now, and QBuffer takes new
        // bytes only while closed. It keeps a pointer to m_data, which must therefore stay
        // unchanged during play.
        m_buffer.close();
        m_buffer.setBuffer(&m_data);
        m_buffer.open(QIODevice::ReadOnly);
        m_reader = std::make_unique<QImageReader>(&m_buffer, "gif");
        m_reader->setAutoDetectImageFormat(false);
        m_next = 0;
    }
    QImage frame = m_reader->read();
    // A failed read leaves both the position and the caller's index as they were.
    if (frame.isNull())
        return {};
    if (index)
        *index = m_next;
    ++m_next;
    return Colour::toDisplay(std::move(frame));
}

// Walks the file's blocks for what Qt's reader does not tell reliably: each frame's own delay
// (it reads ahead and reports the next one's) and the loop count.
bool AnimatedPicture::readFrameList()
{
    const auto *p = reinterpret_cast<const uchar *>(m_data.constData());
    const qsizetype size = m_data.size();
    // The 6-byte signature and the 7-byte screen descriptor come first; byte 10 holds the flags of
    // the global colour table.
    qsizetype pos = 13;
    if (size < pos || (!m_data.startsWith("GIF87a") && !m_data.startsWith("GIF89a")))
        return false;
    auto skipTable = [&](uchar packed) {
        // The low three bits give the table's length: 7 means 256 colours of 3 bytes, 768 bytes in
        // all.
        if (packed & 0x80)
            pos += 3 * (qsizetype(1) << ((packed & 7) + 1));
    };
    auto skipBlocks = [&] {
        // Each sub-block starts with its length, and a zero length ends the chain. If that end is
        // missing, pos finishes beyond size.
        while (pos < size && p[pos] != 0)
            pos += 1 + p[pos];
        ++pos;
    };
    skipTable(p[10]);
    int pendingDelay = 0;
    m_repeats = 0;
    while (pos < size) {
        const uchar kind = p[pos++];
        if (kind == 0x3B) // the end
            break;
        if (kind == 0x21 && pos < size) {
            const uchar label = p[pos++];
            if (label == 0xF9 && pos + 5 <= size && p[pos] >= 4) {
                // Stored low byte first in hundredths of a second: bytes 10 and 0 make 100 ms.
                pendingDelay = (p[pos + 2] | p[pos + 3] << 8) * 10;
            } else if (label == 0xFF && pos + 12 <= size && p[pos] == 11
                       && (qstrncmp(m_data.constData() + pos + 1, "NETSCAPE2.0", 11) == 0
                           || qstrncmp(m_data.constData() + pos + 1, "ANIMEXTS1.0", 11) == 0)) {
                // Steps over the length byte and the 11-byte name to the sub-block with the loop
                // count, where skipBlocks then carries on.
                pos += 12;
                if (pos + 4 <= size && p[pos] >= 3 && p[pos + 1] == 1) {
                    const int loops = p[pos + 2] | p[pos + 3] << 8;
                    // A stored 0 means endless and becomes -1; 0 remains when the file has no loop
                    // block.
                    m_repeats = loops == 0 ? -1 : loops;
                }
            }
            skipBlocks();
        } else if (kind == 0x2C && pos + 9 <= size) {
            const uchar packed = p[pos + 8];
            pos += 9;
            skipTable(packed);
            ++pos; // code size
            skipBlocks();
            if (pos > size)
                break; // cut off inside the frame
            m_delays.append(pendingDelay);
            // A delay applies to one frame only; a following frame without its own gets 0.
            pendingDelay = 0;
        } else {
            // An unknown or cut-off block ends the walk, but the frames found so far still count.
            break;
        }
    }
    return !m_delays.isEmpty();
}
