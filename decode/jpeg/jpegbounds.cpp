#include "decode/jpeg/jpegbounds.h"
#include "platform/errors.h"
#include "picture/loadedpicture.h"

#include <QBuffer>
#include <QIODevice>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr int kMarkerSoi = 0xD8, kMarkerEoi = 0xD9, kMarkerSos = 0xDA;
constexpr qint64 kMiB = 1024 * 1024;
// libjpeg's own limit on components in a frame.
constexpr int kMaxComponents = 10;

// The file a block at a time, from where it stands.
class Bytes {
public:
    explicit Bytes(QIODevice &file) : m_file(file) {}

    // The next byte, or -1 at the end.
    int next()
    {
        if (m_at == m_end && !refill())
            return -1;
        return m_buffer[m_at++];
    }
    int word()
    {
        const int high = next();
        const int low = next();
        return high < 0 || low < 0 ? -1 : high << 8 | low;
    }
    bool read(uchar *to, int count)
    {
        for (int i = 0; i < count; ++i) {
            const int b = next();
            if (b < 0)
                return false;
            to[i] = uchar(b);
        }
        return true;
    }
    bool skip(int count)
    {
        while (count > m_end - m_at) {
            count -= int(m_end - m_at);
            if (!refill())
                return false;
        }
        m_at += count;
        return true;
    }
    // The code of the next marker, passing over fill bytes and, as libjpeg does, anything else
    // that stands before it; -1 at the end.
    int marker()
    {
        for (;;) {
            int b = next();
            while (b >= 0 && b != 0xFF)
                b = next();
            while (b == 0xFF)
                b = next();
            if (b != 0)
                return b;
        }
    }
    // Passes over coded data to the marker that ends it, and gives that marker's code; stuffed
    // bytes and restart markers belong to the data. -1 at the end.
    int afterCodedData()
    {
        for (;;) {
            if (m_at == m_end && !refill())
                return -1;
            const void *found = std::memchr(m_buffer.data() + m_at, 0xFF, size_t(m_end - m_at));
            if (!found) {
                m_at = m_end;
                continue;
            }
            m_at = static_cast<const uchar *>(found) - m_buffer.data() + 1;
            int code = next();
            while (code == 0xFF)
                code = next();
            if (code != 0 && (code < 0xD0 || code > 0xD7))
                return code;
        }
    }

private:
    bool refill()
    {
        const qint64 got = m_file.read(reinterpret_cast<char *>(m_buffer.data()), qint64(m_buffer.size()));
        m_at = 0;
        m_end = got > 0 ? got : 0;
        return m_end > 0;
    }

    QIODevice &m_file;
    std::array<uchar, 64 * 1024> m_buffer;
    qint64 m_at = 0, m_end = 0;
};

struct Component {
    int h = 1, v = 1;
};

bool isFrameHeader(int marker)
{
    // SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isProgressive(int frameMarker)
{
    return frameMarker == 0xC2 || frameMarker == 0xC6 || frameMarker == 0xCA || frameMarker == 0xCE;
}

qint64 roundedUp(qint64 value, qint64 step)
{
    return (value + step - 1) / step * step;
}

// The coefficient buffers libjpeg keeps for a whole multi-scan picture: per component its blocks,
// padded to whole groups of its sampling factors, at 64 coefficients of two bytes each.
qint64 coefficientBytes(QSize size, const std::vector<Component> &components)
{
    int hMax = 1, vMax = 1;
    for (const Component &c : components) {
        hMax = qMax(hMax, c.h);
        vMax = qMax(vMax, c.v);
    }
    qint64 bytes = 0;
    for (const Component &c : components) {
        const qint64 across = (qint64(size.width()) * c.h + hMax * 8 - 1) / (hMax * 8);
        const qint64 down = (qint64(size.height()) * c.v + vMax * 8 - 1) / (vMax * 8);
        bytes += roundedUp(across, c.h) * roundedUp(down, c.v) * 64 * 2;
    }
    return bytes;
}

// A frame header's contents (after its length): false where libjpeg would refuse it.
bool readFrame(const uchar *at, int length, JpegBounds::Layout &layout, std::vector<Component> &components)
{
    if (length < 6)
        return false;
    const int height = at[1] << 8 | at[2];
    const int width = at[3] << 8 | at[4];
    const int count = at[5];
    if (width == 0 || height == 0 || count < 1 || count > kMaxComponents || length != 6 + 3 * count)
        return false;
    for (int i = 0; i < count; ++i) {
        const int factors = at[6 + 3 * i + 1];
        const Component c{factors >> 4, factors & 15};
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4)
            return false;
        components.push_back(c);
    }
    layout.size = QSize(width, height);
    layout.components = count;
    return true;
}

// Damage ends the walk where libjpeg would end the decode: what was counted until then is what
// the decode will have taken.
JpegBounds::Layout walkMarkers(Bytes &in)
{
    JpegBounds::Layout layout;
    std::vector<Component> components;
    if (in.next() != 0xFF || in.next() != kMarkerSoi)
        return layout;
    int marker = in.marker();
    for (;;) {
        if (marker < 0 || marker == kMarkerEoi || marker == kMarkerSoi)
            return layout;
        // Restart and TEM markers stand alone.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            marker = in.marker();
            continue;
        }
        const int length = in.word() - 2;
        if (length < 0)
            return layout;
        if (isFrameHeader(marker)) {
            std::vector<uchar> frame(size_t(length) + 1);
            // libjpeg takes one frame only, before the first scan.
            if (layout.components > 0 || !in.read(frame.data(), length)
                || !readFrame(frame.data(), length, layout, components))
                return layout;
            layout.progressive = isProgressive(marker);
        } else if (marker == kMarkerSos) {
            // One to four components, two bytes each, and three bytes more.
            const int inScan = in.next();
            if (layout.components == 0 || inScan < 1 || inScan > 4 || length != 2 * inScan + 4
                || !in.skip(length - 1))
                return layout;
            if (++layout.scans == 1) {
                layout.multiScan = layout.progressive || inScan < layout.components;
                if (layout.multiScan)
                    layout.coefficientBytes = coefficientBytes(layout.size, components);
            }
            // A single-scan file is decoded from its first scan alone; past the limit the rest
            // does not matter.
            if (!layout.multiScan || layout.scans > JpegBounds::kMaxScans)
                return layout;
            marker = in.afterCodedData();
            continue;
        } else if (!in.skip(length)) {
            return layout;
        }
        marker = in.marker();
    }
}

} // namespace

namespace JpegBounds {

Layout walk(QIODevice &file)
{
    if (file.isSequential())
        return {};
    const qint64 at = file.pos();
    if (!file.seek(0))
        return {};
    Bytes in(file);
    Layout layout = walkMarkers(in);
    // Damaged before its first scan: libjpeg stops at the header, having taken next to nothing.
    if (layout.scans == 0)
        layout = {};
    file.seek(at);
    return layout;
}

Layout walk(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return walk(buffer);
}

qint64 pictureBytes(QSize decoded, int components)
{
    return qint64(qMax(0, decoded.width())) * qMax(0, decoded.height()) * (components == 1 ? 1 : 4);
}

QString tooManyScansMessage()
{
    return QStringLiteral("The JPEG file has too many scans (more than %1)").arg(kMaxScans);
}

QString tooMuchMemoryMessage(qint64 maxMemoryBytes)
{
    return QStringLiteral("The JPEG file needs too much memory to decode (more than %1 MB)")
        .arg(maxMemoryBytes / kMiB);
}

QString refusalMessage(JpegRefusal refusal, qint64 maxMemoryBytes)
{
    switch (refusal) {
    case JpegRefusal::TooManyScans:
        return tooManyScansMessage();
    case JpegRefusal::TooMuchMemory:
        return tooMuchMemoryMessage(maxMemoryBytes);
    case JpegRefusal::None:
        break;
    }
    return {};
}

void refuseOutOfBounds(const Layout &layout, qint64 pictureBytes, const PictureLoadLimits &limits)
{
    if (layout.scans > kMaxScans)
        throw PictureError(tooManyScansMessage());
    // A single-scan file takes little beyond its picture, which the readers' own limits weigh.
    const qint64 maxMemoryBytes = limits.allocationLimitBytes();
    if (layout.coefficientBytes > 0 && layout.coefficientBytes + pictureBytes > maxMemoryBytes)
        throw PictureError(tooMuchMemoryMessage(maxMemoryBytes));
}

void bound(jpeg_decompress_struct &info, JpegFailure &failure, qint64 maxMemoryBytes)
{
    failure.maxScans = kMaxScans;
    failure.progress.progress_monitor = [](j_common_ptr common) {
        auto *failure = reinterpret_cast<JpegFailure *>(common->err);
        // Called before each piece of input is taken in, so a scan past the limit is stopped
        // at its header.
        if (common->is_decompressor
            && reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > failure->maxScans) {
            failure->refusal = JpegRefusal::TooManyScans;
            std::longjmp(failure->jump, 1);
        }
    };
    info.progress = &failure.progress;
    info.mem->max_memory_to_use = long(std::clamp<qint64>(maxMemoryBytes, 1, LONG_MAX));
}

} // namespace JpegBounds
