#include "decode/jpeg/jpegreduce.h"
#include "decode/common/upright.h"
#include "decode/jpeg/jpegbounds.h"
#include "platform/errors.h"

#include <QColorSpace>
#include <QFileDevice>
#include <QIODevice>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> g_secondThreadsStarted{0};

// Reads the file a block at a time, as Qt's reader does: the whole file is never held.
struct Source {
    jpeg_source_mgr manager;
    QIODevice *file = nullptr;
    int handle = -1;    // ... or, without file, this one read by position
    qint64 at = 0;      // where the next block is read from the handle
    bool ended = false; // the data ran out before libjpeg was done with it
    JOCTET buffer[64 * 1024];
};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}
boolean fillInput(j_decompress_ptr info);
void skipInput(j_decompress_ptr info, long count);

qint64 readBlock(Source &source)
{
    if (source.file)
        return source.file->read(reinterpret_cast<char *>(source.buffer), qint64(sizeof source.buffer));
    ssize_t got;
    do
        got = ::pread(source.handle, source.buffer, sizeof source.buffer, off_t(source.at));
    while (got < 0 && errno == EINTR);
    if (got > 0)
        source.at += got;
    return got;
}

void setUpSource(Source &source)
{
    source.manager.init_source = initSource;
    source.manager.fill_input_buffer = fillInput;
    source.manager.skip_input_data = skipInput;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = termSource;
    source.manager.next_input_byte = nullptr;
    source.manager.bytes_in_buffer = 0;
}

boolean fillInput(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<Source *>(info->src);
    qint64 got = readBlock(*source);
    if (got <= 0) {
        // An end of picture lets libjpeg finish; the picture is declined all the same.
        source->ended = true;
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = size_t(got);
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count)
{
    auto *source = reinterpret_cast<Source *>(info->src);
    while (count > long(source->manager.bytes_in_buffer)) {
        count -= long(source->manager.bytes_in_buffer);
        fillInput(info);
        if (source->ended)
            return;
    }
    source->manager.next_input_byte += count;
    source->manager.bytes_in_buffer -= size_t(count);
}

// The rows from split down, read by a second thread while the first reads those above. The
// coded data can only be entered from its start, so the second thread passes over the rows above
// by their entropy decoding alone and decodes the rest.
struct LowerRows {
    int handle = -1;
    int eighths = 8;
    bool grey = false;
    QSize size;
    int split = 0;
    uchar *bits = nullptr; // the picture's first row; the first thread writes the rows above split
    qsizetype bytesPerLine = 0;
    const std::atomic<bool> *stop = nullptr; // the first thread failed: reading on is of no use
    qint64 maxMemoryBytes = 0;
    bool done = false; // every row read, the data ended as it should and libjpeg never warned
    JpegRefusal refusal = JpegRefusal::None; // stopped by the bounds
};

// Plain data only in this frame, as in decodeRows.
bool decodeLowerRows(LowerRows &lower, Source &source)
{
    jpeg_decompress_struct info;
    JpegFailure failure;
    handleJpegFailures(info, failure);
    if (setjmp(failure.jump)) {
        lower.refusal = failure.refusal;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    JpegBounds::bound(info, failure, lower.maxMemoryBytes);
    info.src = &source.manager;
    jpeg_read_header(&info, TRUE);
    info.out_color_space = lower.grey ? JCS_GRAYSCALE : JCS_EXT_BGRA;
    info.scale_num = unsigned(lower.eighths);
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    bool complete = int(info.output_width) == lower.size.width() && int(info.output_height) == lower.size.height()
                    && jpeg_skip_scanlines(&info, JDIMENSION(lower.split)) == JDIMENSION(lower.split);
    while (complete && info.output_scanline < info.output_height && !lower.stop->load(std::memory_order_relaxed)) {
        JSAMPROW row = lower.bits + qsizetype(info.output_scanline) * lower.bytesPerLine;
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break;
    }
    complete = complete && info.output_scanline == info.output_height;
    if (complete)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return complete && failure.warnings == 0 && !source.ended;
}

void readLowerRows(LowerRows &lower)
{
    auto source = std::make_unique<Source>();
    source->handle = lower.handle;
    setUpSource(*source);
    lower.done = decodeLowerRows(lower, *source);
}

struct Job {
    Source *source = nullptr;
    int eighths = 8;
    qint64 maxPictureBytes = 0;
    const PixelAllocator *allocate = nullptr;
    QImage *out = nullptr;
    QByteArray *icc = nullptr;
    // Where a second thread may take the lower rows, when one may: set up here and started by
    // startLower, which says whether it could start one.
    LowerRows *lower = nullptr;
    const std::function<bool()> *startLower = nullptr;
    JpegRefusal *refusal = nullptr; // stopped by the bounds
};

// The first thread's share of the rows: it decodes them in the time the second passes over them
// (at some seven tenths of the cost of decoding) and decodes the rest.
constexpr int kUpperQuarters = 3;

// A second thread pays on a picture of a megapixel or more whose pixels come in one scan: a
// progressive file is read whole before its first row comes out.
bool secondThreadPays(j_decompress_ptr info, int band)
{
    return !jpeg_has_multiple_scans(info) && qint64(info->image_width) * info->image_height >= 1'000'000
           && int(info->output_height) >= 8 * band;
}

// Output rows per row of blocks.
int rowsPerBand(j_decompress_ptr info)
{
#if JPEG_LIB_VERSION >= 70
    return info->max_v_samp_factor * info->min_DCT_v_scaled_size;
#else
    return info->max_v_samp_factor * info->min_DCT_scaled_size;
#endif
}

// Whether the picture is one read here: grey, or colour in three components.
bool greyOrColour(const jpeg_decompress_struct &info, bool *grey)
{
    *grey = info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1;
    const bool colour = (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB)
                        && info.num_components == 3;
    return *grey || colour;
}

// Whether the picture libjpeg would give is one a QImage can hold within the job's bytes.
bool outputFits(const Job &job, const jpeg_decompress_struct &info, bool grey)
{
    const int bytesPerPixel = grey ? 1 : 4;
    return info.output_width > 0 && info.output_height > 0 && info.output_width <= 0x7fffffff
           && info.output_height <= 0x7fffffff
           && qint64(info.output_width) * info.output_height * bytesPerPixel <= job.maxPictureBytes;
}

// The APP2 profile, where the file has one. Plain data only in this frame, as in decodeRows.
void readProfile(j_decompress_ptr info, QByteArray *icc)
{
    JOCTET *profile = nullptr;
    unsigned int profileLength = 0;
    if (jpeg_read_icc_profile(info, &profile, &profileLength)) {
        *icc = QByteArray(reinterpret_cast<const char *>(profile), qsizetype(profileLength));
        std::free(profile);
    }
}

// The picture's memory, where the job says, in the size and format libjpeg gives it; its size, or
// an empty one when none could be had.
QSize allocateOutput(const Job &job, const jpeg_decompress_struct &info, bool grey)
{
    const QSize size(int(info.output_width), int(info.output_height));
    const QImage::Format format = grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
    *job.out = *job.allocate ? (*job.allocate)(size, format) : QImage(size, format);
    const bool allocated = !job.out->isNull() && job.out->size() == size && job.out->format() == format;
    return allocated ? size : QSize();
}

// Hands the rows from a split down to a second thread, where one pays and can be started; gives
// the rows this thread reads.
int shareRows(const Job &job, j_decompress_ptr info, bool grey, QSize size, uchar *bits, qsizetype bytesPerLine)
{
    const int rows = size.height();
    const int band = rowsPerBand(info);
    if (!job.lower || !secondThreadPays(info, band))
        return rows;
    LowerRows &lower = *job.lower;
    lower.eighths = job.eighths;
    lower.grey = grey;
    lower.size = size;
    lower.split = rows * kUpperQuarters / 4 / band * band;
    lower.bits = bits;
    lower.bytesPerLine = bytesPerLine;
    return (*job.startLower)() ? lower.split : rows;
}

// Plain data only in this frame: libjpeg leaves it by a long jump on any damage.
bool decodeRows(const Job &job)
{
    jpeg_decompress_struct info;
    JpegFailure failure;
    handleJpegFailures(info, failure);
    if (setjmp(failure.jump)) {
        *job.refusal = failure.refusal;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    JpegBounds::bound(info, failure, job.maxPictureBytes);
    info.src = &job.source->manager;
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    bool grey = false;
    if (!greyOrColour(info, &grey) || failure.warnings > 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRA;
    info.scale_num = unsigned(job.eighths);
    info.scale_denom = 8;
    jpeg_calc_output_dimensions(&info);
    if (!outputFits(job, info, grey)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    readProfile(&info, job.icc);
    const QSize size = allocateOutput(job, info, grey);
    if (size.isEmpty()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // The rows are reached through the memory itself, since two threads may write them at once.
    uchar *const bits = job.out->bits();
    const qsizetype bytesPerLine = job.out->bytesPerLine();
    const int rows = shareRows(job, &info, grey, size, bits, bytesPerLine);
    jpeg_start_decompress(&info);
    JDIMENSION read = 1;
    while (read == 1 && int(info.output_scanline) < rows) {
        JSAMPROW row = bits + qsizetype(info.output_scanline) * bytesPerLine;
        read = jpeg_read_scanlines(&info, &row, 1);
    }
    const bool complete = int(info.output_scanline) == rows;
    if (complete && rows == size.height())
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return complete && failure.warnings == 0 && !job.source->ended;
}

// The picture read turned upright, in the colour space of its profile.
QImage finished(QImage out, QImageIOHandler::Transformations how, const QByteArray &icc)
{
    if (how != QImageIOHandler::TransformationNone)
        out = upright(std::move(out), how);
    if (!icc.isEmpty()) {
        const QColorSpace space = QColorSpace::fromIccProfile(icc);
        if (space.isValid())
            out.setColorSpace(space);
    }
    return out;
}

} // namespace

namespace JpegReduce {

int secondThreadsStartedForTesting()
{
    return g_secondThreadsStarted;
}

QImage read(QIODevice &file, int eighths, QImageIOHandler::Transformations how, qint64 maxPictureBytes,
            const PixelAllocator &allocate, int threads)
{
    // The four bytes of a pixel are written in the order RGB32 keeps them in memory here only.
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian || eighths < 1 || eighths > 8 || !file.seek(0))
        return {};
    Source source;
    source.file = &file;
    setUpSource(source);
    QImage out;
    QByteArray icc;
    // The second thread reads the same file by position, past whatever reads the first one makes.
    const auto *device = qobject_cast<const QFileDevice *>(&file);
    std::atomic<bool> stop{false};
    LowerRows lower;
    lower.handle = device ? device->handle() : -1;
    lower.stop = &stop;
    lower.maxMemoryBytes = maxPictureBytes;
    std::thread lowerThread;
    const std::function<bool()> startLower = [&] {
        try {
            lowerThread = std::thread(readLowerRows, std::ref(lower));
            ++g_secondThreadsStarted;
            return true;
        } catch (const std::system_error &) {
            return false; // the first thread reads every row
        }
    };
    Job job;
    job.source = &source;
    job.eighths = eighths;
    job.maxPictureBytes = maxPictureBytes;
    job.allocate = &allocate;
    job.out = &out;
    job.icc = &icc;
    job.lower = threads > 1 && lower.handle >= 0 ? &lower : nullptr;
    job.startLower = &startLower;
    JpegRefusal refusal = JpegRefusal::None;
    job.refusal = &refusal;
    const bool upperDone = decodeRows(job);
    const bool twoThreads = lowerThread.joinable();
    if (twoThreads) {
        stop = !upperDone;
        lowerThread.join();
        if (refusal == JpegRefusal::None)
            refusal = lower.refusal;
    }
    // Qt's reader would pay the same price again.
    if (refusal != JpegRefusal::None)
        throw PictureError(JpegBounds::refusalMessage(refusal, maxPictureBytes));
    if (!upperDone || (twoThreads && !lower.done) || out.isNull())
        return {};
    return finished(std::move(out), how, icc);
}

} // namespace JpegReduce
