#include "view/animatedpicture.h"
#include "colour/colour.h"
#include "picture/loadedpicture.h"
#include "platform/nativepath.h"
#include "picture/picturekinds.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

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
    const PictureKind *kind = pictureKindOfFile(path);
    if (!kind || !kind->animates)
        return false;
    QFile file;
    if (!NativePath::openForReading(file, path) || file.size() > maxAnimationFileBytes)
        return false;
    // The helper reads the frame list from the same bytes it decodes the frames from.
    m_file = sealedCopy(file.readAll());
    const std::optional<HelperReply::FrameList> list = m_file < 0 ? std::nullopt : m_frames.start(m_file);
    if (!list || list->delays.size() < 2) {
        close();
        return false;
    }
    m_delays = list->delays;
    m_repeats = list->repeats;
    m_started = true;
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
        m_started = m_frames.start(m_file).has_value();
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
