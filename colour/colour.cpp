#include "colour/colour.h"
#include "picture/loadedpicture.h"
#include "platform/lasting.h"
#include "platform/systemprofile.h"

#include <QColorSpace>
#include <QCryptographicHash>
#include <QThread>

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <lcms2.h>

namespace {

// lcms reports damaged profiles through a log that would otherwise go nowhere useful; a damaged
// profile is simply not used.
void quietLcms(cmsContext, cmsUInt32Number, const char *) {}

void setUpLcms()
{
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(&quietLcms); });
}

// QRgb and QRgba64 as they lie in memory.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr cmsUInt32Number kRgb32 = TYPE_BGRA_8;
constexpr cmsUInt32Number kRgb64 = TYPE_RGBA_16;
// A grey pixel stored as QRgb: its blue byte comes first and holds the grey.
constexpr cmsUInt32Number kGreyInRgb32 = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);
#else
constexpr cmsUInt32Number kRgb32 = TYPE_ARGB_8;
constexpr cmsUInt32Number kRgb64 = TYPE_ABGR_16;
constexpr cmsUInt32Number kGreyInRgb32 = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3) | SWAPFIRST_SH(1);
#endif

class Profile {
public:
    explicit Profile(const QByteArray &icc)
        : m_handle(icc.isEmpty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())))
    {
    }
    ~Profile()
    {
        if (m_handle)
            cmsCloseProfile(m_handle);
    }
    Profile(const Profile &) = delete;
    Profile &operator=(const Profile &) = delete;
    cmsHPROFILE handle() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    cmsHPROFILE m_handle;
};

struct Transform {
    cmsHTRANSFORM handle = nullptr;
    ~Transform()
    {
        if (handle)
            cmsDeleteTransform(handle);
    }
};
using TransformPtr = std::shared_ptr<const Transform>;

struct Display {
    QByteArray icc; // empty: sRGB
    quint64 generation = 0;
};

// The display's profile as the converting threads see it.
struct Displays {
    std::mutex mutex;
    std::shared_ptr<const Display> current = std::make_shared<const Display>();
    quint64 lastGeneration = 0;
};

Displays &displays()
{
    return lasting<Displays>();
}

std::shared_ptr<const Display> currentDisplay()
{
    Displays &d = displays();
    const std::lock_guard lock(d.mutex);
    return d.current;
}

// How pictures of one profile go to one display.
struct Route {
    bool usable = false;       // false: the profile is damaged or of no use for pictures
    bool identity = false;     // converting would change no colour by more than rounding
    cmsColorSpaceSignature space = cmsSigRgbData;
    cmsUInt32Number intent = INTENT_RELATIVE_COLORIMETRIC;
    cmsUInt32Number flags = 0;
};

bool hasLookupTables(cmsHPROFILE profile)
{
    return cmsIsTag(profile, cmsSigAToB0Tag) || cmsIsTag(profile, cmsSigAToB1Tag) || cmsIsTag(profile, cmsSigAToB2Tag);
}

cmsHTRANSFORM createTransform(const QByteArray &source, const Display &display, cmsUInt32Number in,
                              cmsUInt32Number out, cmsUInt32Number intent, cmsUInt32Number flags)
{
    const Profile from(source);
    const Profile to(display.icc);
    if (!from || !to)
        return nullptr;
    // Without the one-pixel cache a transform may be used by several threads at once.
    return cmsCreateTransform(from.handle(), in, to.handle(), out, intent, flags | cmsFLAGS_NOCACHE);
}

// Whether an 8-bit transform leaves every colour of a grid within one step of where it was.
bool leavesColours(cmsHTRANSFORM transform)
{
    std::vector<quint32> grid;
    for (int r = 0; r <= 256; r += 16)
        for (int g = 0; g <= 256; g += 16)
            for (int b = 0; b <= 256; b += 16)
                grid.push_back(qRgb(std::min(r, 255), std::min(g, 255), std::min(b, 255)));
    std::vector<quint32> out(grid.size());
    cmsDoTransform(transform, grid.data(), out.data(), cmsUInt32Number(grid.size()));
    for (size_t i = 0; i < grid.size(); ++i) {
        if (std::abs(qRed(grid[i]) - qRed(out[i])) > 1 || std::abs(qGreen(grid[i]) - qGreen(out[i])) > 1
            || std::abs(qBlue(grid[i]) - qBlue(out[i])) > 1)
            return false;
    }
    return true;
}

Route findRoute(const QByteArray &icc, const Display &display)
{
    Route route;
    const Profile profile(icc);
    if (!profile)
        return route;
    const cmsProfileClassSignature kind = cmsGetDeviceClass(profile.handle());
    if (kind == cmsSigLinkClass || kind == cmsSigAbstractClass || kind == cmsSigNamedColorClass)
        return route;
    route.space = cmsGetColorSpace(profile.handle());
    if (route.space != cmsSigRgbData && route.space != cmsSigGrayData && route.space != cmsSigCmykData)
        return route;
    if (hasLookupTables(profile.handle())) {
        route.intent = INTENT_PERCEPTUAL;
    } else {
        route.intent = INTENT_RELATIVE_COLORIMETRIC;
        route.flags = cmsFLAGS_BLACKPOINTCOMPENSATION;
    }
    if (route.space != cmsSigRgbData) {
        route.usable = true;
        return route;
    }
    if (icc.isEmpty() && display.icc.isEmpty()) {
        route.usable = route.identity = true;
        return route;
    }
    const Transform probe{createTransform(icc, display, kRgb32, kRgb32, route.intent, route.flags)};
    if (!probe.handle)
        return route;
    route.usable = true;
    route.identity = leavesColours(probe.handle);
    return route;
}

// Recently used routes and transforms, for the display they were made for. Creating a transform
// takes from a millisecond (matrix profiles) to tens of milliseconds (CMYK lookup tables); a
// folder of photos from one camera uses the same one over and over.
class Cache {
public:
    Route route(const QByteArray &icc, const Display &display)
    {
        const QByteArray key = keyOf(icc, 0, 0, 0);
        {
            const std::lock_guard lock(m_mutex);
            if (const Entry *e = findLocked(key, display.generation))
                return e->route;
        }
        Entry entry{key, display.generation, findRoute(icc, display), nullptr};
        const Route route = entry.route;
        insert(std::move(entry));
        return route;
    }

    TransformPtr transform(const QByteArray &icc, const Display &display, const Route &route, cmsUInt32Number in,
                           cmsUInt32Number out, cmsUInt32Number extraFlags)
    {
        const QByteArray key = keyOf(icc, in, out, extraFlags);
        {
            const std::lock_guard lock(m_mutex);
            if (const Entry *e = findLocked(key, display.generation))
                return e->transform;
        }
        auto made = std::make_shared<Transform>();
        made->handle = createTransform(icc, display, in, out, route.intent, route.flags | extraFlags);
        TransformPtr transform = made->handle ? TransformPtr(made) : TransformPtr();
        insert(Entry{key, display.generation, route, transform});
        return transform;
    }

private:
    struct Entry {
        QByteArray key;
        quint64 generation;
        Route route;
        TransformPtr transform;
    };

    static QByteArray keyOf(const QByteArray &icc, cmsUInt32Number in, cmsUInt32Number out, cmsUInt32Number flags)
    {
        QByteArray key = QCryptographicHash::hash(icc, QCryptographicHash::Sha1);
        for (cmsUInt32Number n : {in, out, flags})
            key.append(reinterpret_cast<const char *>(&n), sizeof n);
        return key;
    }

    const Entry *findLocked(const QByteArray &key, quint64 generation)
    {
        for (auto e = m_entries.begin(); e != m_entries.end(); ++e) {
            if (e->key == key && e->generation == generation) {
                m_entries.splice(m_entries.begin(), m_entries, e);
                return &m_entries.front();
            }
        }
        return nullptr;
    }

    void insert(Entry entry)
    {
        const std::lock_guard lock(m_mutex);
        m_entries.remove_if([&](const Entry &e) { return e.key == entry.key && e.generation == entry.generation; });
        m_entries.push_front(std::move(entry));
        while (m_entries.size() > 32)
            m_entries.pop_back();
    }

    std::mutex m_mutex;
    std::list<Entry> m_entries;
};

Cache &cache()
{
    return lasting<Cache>();
}

// Runs work(firstRow, endRow) over the rows, a large picture split across the cores.
template <class Work>
void inStripes(int rows, qint64 pixels, const Work &work)
{
    const int parts = pixels >= 1'000'000 ? std::clamp(QThread::idealThreadCount(), 1, 4) : 1;
    const int step = (rows + parts - 1) / parts;
    std::vector<std::thread> helpers;
    int done = step;
    try {
        for (int from = step; from < rows; from += step) {
            helpers.emplace_back(work, from, std::min(rows, from + step));
            done = std::min(rows, from + step);
        }
    } catch (const std::system_error &) {
        // No thread to be had: the rest is done here.
    }
    work(0, std::min(rows, step));
    if (done < rows)
        work(done, rows);
    for (std::thread &helper : helpers)
        helper.join();
}

// from and to may be the same picture: lcms converts in place when the pixels are of one size.
void transformRows(cmsHTRANSFORM transform, const QImage &from, QImage &to)
{
    uchar *out = to.bits();
    const uchar *in = from.constBits();
    const int width = from.width();
    const qsizetype inStride = from.bytesPerLine();
    const qsizetype outStride = to.bytesPerLine();
    inStripes(from.height(), qint64(width) * from.height(), [&](int first, int end) {
        cmsDoTransformLineStride(transform, in + first * inStride, out + first * outStride, cmsUInt32Number(width),
                                 cmsUInt32Number(end - first), cmsUInt32Number(inStride), cmsUInt32Number(outStride), 0, 0);
    });
}

// A palette picture: only its colours change.
QImage convertPalette(QImage image, const QByteArray &source, const Display &display, const Route &route)
{
    QList<QRgb> table = image.colorTable();
    const TransformPtr t = cache().transform(source, display, route, kRgb32, kRgb32, cmsFLAGS_COPY_ALPHA);
    if (!t)
        return image;
    cmsDoTransform(t->handle, table.data(), table.data(), cmsUInt32Number(table.size()));
    image.setColorTable(table);
    image.setColorSpace(QColorSpace());
    return image;
}

// The pixel layout the conversion reads: the picture as it is where lcms takes its format,
// otherwise converted to the nearest one it takes.
struct TransformInput {
    QImage image;
    cmsUInt32Number format = kRgb32;
    cmsUInt32Number flags = cmsFLAGS_COPY_ALPHA;
};

TransformInput transformInput(QImage image, bool grey)
{
    const bool alpha = image.hasAlphaChannel();
    const QImage::Format format = image.format();
    if (grey && format == QImage::Format_Grayscale8)
        return {std::move(image), TYPE_GRAY_8, 0};
    if (grey && format == QImage::Format_Grayscale16)
        return {std::move(image), TYPE_GRAY_16, 0};
    if (grey)
        return {image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_Grayscale8),
                alpha ? kGreyInRgb32 : TYPE_GRAY_8, 0};
    if (format == QImage::Format_Grayscale16)
        return {image.convertToFormat(QImage::Format_RGBX64), kRgb64, cmsFLAGS_COPY_ALPHA};
    if (format == QImage::Format_RGBX64 || format == QImage::Format_RGBA64
        || format == QImage::Format_RGBA64_Premultiplied) {
        // Sixteen bits go into the conversion as they are; the display gets eight.
        if (format == QImage::Format_RGBA64_Premultiplied)
            image = image.convertToFormat(QImage::Format_RGBA64);
        return {std::move(image), kRgb64, cmsFLAGS_COPY_ALPHA};
    }
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32)
        image = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return {std::move(image), kRgb32, cmsFLAGS_COPY_ALPHA};
}

// Converted into a new 32-bit picture, for inputs of another pixel size.
QImage transformedCopy(const QImage &image, cmsHTRANSFORM transform, bool grey, cmsUInt32Number flags)
{
    const bool alpha = image.hasAlphaChannel();
    QImage out(image.size(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull())
        return image;
    if (flags == 0)
        out.fill(0xFFFFFFFF); // the transform leaves the alpha bytes as they are
    transformRows(transform, image, out);
    if (grey && alpha) {
        for (int y = 0; y < out.height(); ++y) {
            const auto *from = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            auto *to = reinterpret_cast<QRgb *>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x)
                to[x] = (to[x] & 0x00FFFFFF) | (from[x] & 0xFF000000);
        }
    }
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

QImage convert(QImage image, const QByteArray &icc, const Display &display)
{
    Route route = cache().route(icc, display);
    QByteArray source = icc;
    if (!route.usable || route.space == cmsSigCmykData) {
        // Damaged, or of no use for the pixels the decoder gave: the picture counts as sRGB.
        source.clear();
        route = cache().route(source, display);
    }
    if (route.identity || !route.usable)
        return image;

    const bool grey = route.space == cmsSigGrayData;
    if (image.format() == QImage::Format_Indexed8 && !grey)
        return convertPalette(std::move(image), source, display, route);
    TransformInput input = transformInput(std::move(image), grey);
    if (input.image.isNull())
        return input.image;
    const TransformPtr t = cache().transform(source, display, route, input.format, kRgb32, input.flags);
    if (!t)
        return input.image;
    if (input.format == kRgb32) {
        // Pixels of the same size are converted where they lie: no second picture to allocate
        // and fault in, which costs as much as the conversion itself on a large photo.
        transformRows(t->handle, input.image, input.image);
        input.image.setColorSpace(QColorSpace());
        return input.image;
    }
    return transformedCopy(input.image, t->handle, grey, input.flags);
}

// Without any CMYK profile, inks are shown by the plain formula: each colour is what its ink
// and the black leave of white.
void naiveInks(const QImage &inks, QImage &out)
{
    for (int y = 0; y < inks.height(); ++y) {
        const uchar *ink = inks.constScanLine(y);
        auto *to = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < inks.width(); ++x, ink += 4) {
            const int white = 255 - ink[3];
            to[x] = qRgb((255 - ink[0]) * white / 255, (255 - ink[1]) * white / 255, (255 - ink[2]) * white / 255);
        }
    }
}

} // namespace

namespace Colour {

bool setDisplayProfile(const QByteArray &icc)
{
    setUpLcms();
    Display candidate;
    candidate.icc = icc;
    if (!icc.isEmpty()) {
        // Counted as sRGB unless it is a working RGB display profile that changes sRGB colours.
        const Profile profile(icc);
        const bool rgb = profile && cmsGetColorSpace(profile.handle()) == cmsSigRgbData
                         && cmsGetDeviceClass(profile.handle()) != cmsSigLinkClass
                         && cmsGetDeviceClass(profile.handle()) != cmsSigAbstractClass;
        const Transform probe{rgb ? createTransform({}, candidate, kRgb32, kRgb32, INTENT_RELATIVE_COLORIMETRIC,
                                                    cmsFLAGS_BLACKPOINTCOMPENSATION)
                                  : nullptr};
        if (!probe.handle || leavesColours(probe.handle))
            candidate.icc.clear();
    }
    Displays &d = displays();
    const std::lock_guard lock(d.mutex);
    if (candidate.icc == d.current->icc)
        return false;
    candidate.generation = ++d.lastGeneration;
    d.current = std::make_shared<const Display>(std::move(candidate));
    return true;
}

QByteArray displayProfile()
{
    return currentDisplay()->icc;
}

QByteArray standardCmykProfile()
{
    return SystemProfile::standardCmyk(maxIccProfileBytes);
}

QImage toDisplay(QImage image, const QByteArray &icc)
{
    if (image.isNull())
        return image;
    setUpLcms();
    const std::shared_ptr<const Display> display = currentDisplay();
    if (icc.isEmpty() && display->icc.isEmpty())
        return image;
    return convert(std::move(image), icc, *display);
}

QImage inksToDisplay(QImage inks, const QByteArray &icc)
{
    if (inks.isNull() || inks.depth() != 32)
        return {};
    setUpLcms();
    const std::shared_ptr<const Display> display = currentDisplay();
    QByteArray source = icc;
    Route route = cache().route(source, *display);
    if (!route.usable || route.space != cmsSigCmykData) {
        source = standardCmykProfile();
        route = cache().route(source, *display);
    }
    const bool usable = !source.isEmpty() && route.usable && route.space == cmsSigCmykData;
    const TransformPtr t = usable ? cache().transform(source, *display, route, TYPE_CMYK_8, kRgb32, 0) : nullptr;
    QImage out(inks.size(), QImage::Format_RGB32);
    if (out.isNull())
        return out;
    out.fill(0xFFFFFFFF); // the transform leaves the alpha bytes as they are
    if (t)
        transformRows(t->handle, inks, out);
    else
        naiveInks(inks, out);
    return out;
}

} // namespace Colour
