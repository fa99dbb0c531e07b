#include "view/animatedpicture.h"
#include "colour/colour.h"
#include "platform/nativepath.h"
#include "confined/pictureloader.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Larger files are shown still: the whole file is held while it plays.
constexpr qint64 kMostBytes = 512LL * 1024 * 1024;

// The bytes in a memory file that no one can change any more: the frames are decoded from
// exactly what the frame list was read from.
int sealedCopy(const QByteArray &data)
{
    const int file = memfd_create("vismora-animation", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0)
        return -1;
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(file, data.constData() + written, size_t(data.size() - written));
        if (n <= 0) {
            ::close(file);
            return -1;
        }
        written += n;
    }
    fcntl(file, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    return file;
}

} // namespace

AnimatedPicture::~AnimatedPicture()
{
    close();
}

void AnimatedPicture::close()
{
    m_delays.clear();
    m_started = false;
    if (m_file >= 0)
        ::close(m_file);
    m_file = -1;
}

bool AnimatedPicture::open(const QString &path)
{
    close();
    if (pictureDecoder(path) != "gif")
        return false;
    QFile file;
    if (!NativePath::openForReading(file, path) || file.size() > kMostBytes)
        return false;
    const QByteArray data = file.readAll();
    if (!readFrameList(data) || m_delays.size() < 2 || (m_file = sealedCopy(data)) < 0) {
        close();
        return false;
    }
    m_next = 0;
    return true;
}

int AnimatedPicture::delay(int index) const
{
    const int stored = m_delays.value(index);
    return stored < kShortestDelayMs ? kStandInDelayMs : stored;
}

QImage AnimatedPicture::next(int *index)
{
    if (m_delays.isEmpty())
        return {};
    if (m_next >= m_delays.size() || !m_started) {
        // From the start again: each frame is composed on the ones before it.
        m_started = m_frames.start(m_file);
        m_next = 0;
        if (!m_started)
            return {};
    }
    QImage frame = m_frames.next();
    if (frame.isNull())
        return {};
    if (index)
        *index = m_next;
    ++m_next;
    return Colour::toDisplay(std::move(frame));
}

// Walks the file's blocks for what Qt's reader does not tell reliably: each frame's own delay
// (it reads ahead and reports the next one's) and the loop count.
bool AnimatedPicture::readFrameList(const QByteArray &data)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const qsizetype size = data.size();
    qsizetype pos = 13;
    if (size < pos || (!data.startsWith("GIF87a") && !data.startsWith("GIF89a")))
        return false;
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
    m_repeats = 0;
    while (pos < size) {
        const uchar kind = p[pos++];
        if (kind == 0x3B) // the end
            break;
        if (kind == 0x21 && pos < size) {
            const uchar label = p[pos++];
            if (label == 0xF9 && pos + 5 <= size && p[pos] >= 4) {
                pendingDelay = (p[pos + 2] | p[pos + 3] << 8) * 10;
            } else if (label == 0xFF && pos + 12 <= size && p[pos] == 11
                       && (qstrncmp(data.constData() + pos + 1, "NETSCAPE2.0", 11) == 0
                           || qstrncmp(data.constData() + pos + 1, "ANIMEXTS1.0", 11) == 0)) {
                pos += 12;
                if (pos + 4 <= size && p[pos] >= 3 && p[pos + 1] == 1) {
                    const int loops = p[pos + 2] | p[pos + 3] << 8;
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
            pendingDelay = 0;
        } else {
            break;
        }
    }
    return !m_delays.isEmpty();
}
