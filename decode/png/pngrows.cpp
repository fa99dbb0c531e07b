#include "decode/png/pngrows.h"
#include "decode/common/boxreduction.h"

#include <QIODevice>
#include <QRgb>
#include <QtEndian>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Every row buffer is this much longer than a row, so that the filters may read and write a whole
// pixel of four bytes where a pixel has three.
constexpr int slack = 16;

// Rows on their way from the inflating thread to the filtering one.
class RowRing {
public:
    explicit RowRing(int rowLength)
        : m_stride(rowLength + slack),
          // A few megabytes at most, however wide the picture.
          m_slots(std::clamp<int>(int((4 << 20) / m_stride), 2, 32)), m_bytes(size_t(m_stride) * size_t(m_slots))
    {
    }
    uchar *slot(int row) { return m_bytes.data() + size_t(row % m_slots) * size_t(m_stride); }

    // The inflating side: whether the slot for row may be written (false: the other side gave up).
    bool waitForRoom(int row)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || row - m_consumed < m_slots; });
        return !m_stopped;
    }
    void produced(int rows) { update(&m_produced, rows); }
    // The filtering side: whether row has come (false: the other side gave up).
    bool waitForRow(int row)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || m_produced > row; });
        return !m_stopped;
    }
    void consumed(int rows) { update(&m_consumed, rows); }
    void stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
    }

private:
    void update(int *count, int rows)
    {
        {
            const std::lock_guard lock(m_mutex);
            *count = rows;
        }
        m_changed.notify_all();
    }

    const int m_stride;
    const int m_slots;
    std::vector<uchar> m_bytes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_produced = 0;
    int m_consumed = 0;
    bool m_stopped = false;
};

// The predictor of the Paeth filter: of left, up and up-left, the one nearest to left + up - up-left.
inline int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

#if defined(__SSE2__)
inline __m128i pixelAt(const uchar *bytes)
{
    int word;
    std::memcpy(&word, bytes, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
}

inline __m128i absolute(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Paeth a pixel at a time, its channels side by side (three or four of them; a fourth lane of a
// three-byte pixel is written over by the next pixel, and past the last into the slack).
void paethPixels(const uchar *raw, const uchar *prev, uchar *cur, int bytes, int bpp)
{
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (int i = 0; i < bytes; i += bpp) {
        const __m128i b = pixelAt(prev + i);
        const __m128i pa = absolute(_mm_sub_epi16(b, c));
        const __m128i pb = absolute(_mm_sub_epi16(a, c));
        const __m128i pc = absolute(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a, c)));
        const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
        const __m128i takeA = _mm_cmpeq_epi16(least, pa);
        const __m128i takeB = _mm_andnot_si128(takeA, _mm_cmpeq_epi16(least, pb));
        const __m128i takeC = _mm_andnot_si128(_mm_or_si128(takeA, takeB), _mm_set1_epi16(-1));
        const __m128i predicted = _mm_or_si128(_mm_or_si128(_mm_and_si128(takeA, a), _mm_and_si128(takeB, b)),
                                               _mm_and_si128(takeC, c));
        int word;
        std::memcpy(&word, raw + i, 4);
        const __m128i value = _mm_add_epi8(_mm_cvtsi32_si128(word), _mm_packus_epi16(predicted, predicted));
        word = _mm_cvtsi128_si32(value);
        std::memcpy(cur + i, &word, 4);
        a = _mm_unpacklo_epi8(value, _mm_setzero_si128());
        c = b;
    }
}
#endif

// Undoes a row's filter into cur, from the filtered bytes and the row above (zeros above the first).
// False for a filter the format does not have.
bool unfilter(int filter, const uchar *raw, const uchar *prev, uchar *cur, int bytes, int bpp)
{
    switch (filter) {
    case 0:
        std::memcpy(cur, raw, size_t(bytes));
        return true;
    case 1:
        for (int i = 0; i < bpp; ++i)
            cur[i] = raw[i];
        for (int i = bpp; i < bytes; ++i)
            cur[i] = uchar(raw[i] + cur[i - bpp]);
        return true;
    case 2:
        for (int i = 0; i < bytes; ++i)
            cur[i] = uchar(raw[i] + prev[i]);
        return true;
    case 3:
        for (int i = 0; i < bpp; ++i)
            cur[i] = uchar(raw[i] + (prev[i] >> 1));
        for (int i = bpp; i < bytes; ++i)
            cur[i] = uchar(raw[i] + ((cur[i - bpp] + prev[i]) >> 1));
        return true;
    case 4:
#if defined(__SSE2__)
        if (bpp >= 3) {
            paethPixels(raw, prev, cur, bytes, bpp);
            return true;
        }
#endif
        for (int i = 0; i < bpp; ++i)
            cur[i] = uchar(raw[i] + prev[i]);
        for (int i = bpp; i < bytes; ++i)
            cur[i] = uchar(raw[i] + paeth(cur[i - bpp], prev[i], prev[i - bpp]));
        return true;
    default:
        return false;
    }
}

// A row of 8-bit channels as the words the reduction adds: what libpng's expansion to BGRA (with
// an opaque filler) gives, premultiplied where there is alpha.
void toWords(const uchar *row, int width, int channels, QRgb *words)
{
    switch (channels) {
    case 1:
        for (int x = 0; x < width; ++x)
            words[x] = 0xff000000u | row[x] * 0x010101u;
        break;
    case 2:
        for (int x = 0; x < width; ++x, row += 2)
            words[x] = qPremultiply(qRgba(row[0], row[0], row[0], row[1]));
        break;
    case 3:
        for (int x = 0; x < width; ++x, row += 3)
            words[x] = 0xff000000u | quint32(row[0]) << 16 | quint32(row[1]) << 8 | row[2];
        break;
    default:
        for (int x = 0; x < width; ++x, row += 4)
            words[x] = qPremultiply(qRgba(row[0], row[1], row[2], row[3]));
        break;
    }
}

// The second thread: undoes the filters of the rows as they come and adds them to the reduction.
bool filterRows(RowRing &ring, int channels, BoxReduction &reduction)
{
    const QSize natural = reduction.natural();
    const int bytes = natural.width() * channels;
    std::vector<uchar> above(size_t(bytes + slack)), current(size_t(bytes + slack));
    std::vector<QRgb> words(size_t(natural.width()));
    for (int row = 0; row < natural.height(); ++row) {
        if (!ring.waitForRow(row))
            return false;
        const uchar *raw = ring.slot(row);
        if (!unfilter(raw[0], raw + 1, above.data(), current.data(), bytes, channels)) {
            ring.stop();
            return false;
        }
        ring.consumed(row + 1);
        toWords(current.data(), natural.width(), channels, words.data());
        reduction.addRow(words.data());
        above.swap(current);
    }
    return true;
}

bool readExactly(QIODevice &file, uchar *into, qint64 length)
{
    while (length > 0) {
        const qint64 got = file.read(reinterpret_cast<char *>(into), length);
        if (got <= 0)
            return false;
        into += got;
        length -= got;
    }
    return true;
}

// A chunk's length and type, or its checksum: big-endian words.
bool readWord(QIODevice &file, quint32 *word)
{
    uchar bytes[4];
    if (!readExactly(file, bytes, 4))
        return false;
    *word = qFromBigEndian<quint32>(bytes);
    return true;
}

constexpr quint32 typeWord(const char (&type)[5])
{
    return quint32(uchar(type[0])) << 24 | quint32(uchar(type[1])) << 16 | quint32(uchar(type[2])) << 8
           | quint32(uchar(type[3]));
}

quint32 checksumOf(quint32 checksum, const uchar *bytes, quint32 length)
{
    return crc32_gzip_refl(checksum, bytes, length);
}

quint32 typeChecksum(const char (&type)[5])
{
    return checksumOf(0, reinterpret_cast<const uchar *>(type), 4);
}

// The two bytes before a zlib stream as zlib itself takes them (deflate, a window of at most 32 KB,
// the check bits right, no preset dictionary); anything else is left to libpng.
bool plainZlibHeader(const uchar *bytes)
{
    return (bytes[0] & 0x0f) == 8 && bytes[0] >> 4 <= 7 && (bytes[0] << 8 | bytes[1]) % 31 == 0 && !(bytes[1] & 0x20);
}

// Once every row is in, what is left of the stream may only end it.
bool finishes(inflate_state &zlib)
{
    uchar spare;
    zlib.next_out = &spare;
    zlib.avail_out = 1;
    return isal_inflate(&zlib) == ISAL_DECOMP_OK && zlib.avail_out == 1;
}

// The IDAT chunks' data, one zlib stream over them, each chunk's checksum checked as it ends.
class IdatStream {
public:
    explicit IdatStream(QIODevice &file) : m_file(file), m_input(64 * 1024), m_inflater(std::make_unique<inflate_state>())
    {
        isal_inflate_init(m_inflater.get());
        m_inflater->crc_flag = ISAL_ZLIB;
    }
    inflate_state &zlib() { return *m_inflater; }
    bool ended() const { return m_inflater->block_state == ISAL_BLOCK_FINISH; }
    // Data of the chunk not yet read.
    quint32 chunkLeft() const { return m_left; }

    // The first chunk's length and type; file stands just past them.
    bool begin()
    {
        quint32 type = 0;
        return m_file.seek(m_file.pos() - 8) && readWord(m_file, &m_left) && readWord(m_file, &type)
               && type == typeWord("IDAT");
    }
    // More input for the inflater once it has taken all it had, while the chunk has more; false
    // when the file fails or the stream does not begin as zlib's does.
    bool feed()
    {
        inflate_state &zlib = *m_inflater;
        if (zlib.avail_in > 0 || m_left == 0)
            return true;
        const quint32 block = std::min<quint32>(m_left, quint32(m_input.size()));
        if (!readExactly(m_file, m_input.data(), block))
            return false;
        m_checksum = checksumOf(m_checksum, m_input.data(), block);
        m_left -= block;
        if (!m_started && (block < 2 || !plainZlibHeader(m_input.data())))
            return false;
        m_started = true;
        zlib.next_in = m_input.data();
        zlib.avail_in = block;
        return true;
    }
    // All of the chunk is read and inflated: its checksum is checked, and unless the stream has
    // ended (done), the next chunk must be another IDAT chunk.
    bool nextChunk(bool *done)
    {
        quint32 stored = 0, type = 0;
        if (!readWord(m_file, &stored) || stored != m_checksum)
            return false;
        *done = ended();
        if (*done)
            return true;
        if (!readWord(m_file, &m_left) || !readWord(m_file, &type) || type != typeWord("IDAT"))
            return false; // the pixel data ends early
        m_checksum = typeChecksum("IDAT");
        return true;
    }

private:
    QIODevice &m_file;
    std::vector<uchar> m_input;
    std::unique_ptr<inflate_state> m_inflater;
    quint32 m_left = 0; // of the chunk, not yet read
    quint32 m_checksum = typeChecksum("IDAT");
    bool m_started = false;
};

// The rows as they are inflated into the ring, each with its filter byte.
struct InflatedRows {
    RowRing &ring;
    int rowLength;
    int rows;
    int row = 0;    // the row being filled
    int filled = 0; // ... so far

    bool complete() const { return row == rows; }
    // Inflates into the row being filled, once the ring has room for it; inflated tells whether
    // anything came out.
    bool inflateSome(inflate_state &zlib, bool *inflated)
    {
        if (filled == 0 && !ring.waitForRoom(row))
            return false;
        zlib.next_out = ring.slot(row) + filled;
        zlib.avail_out = quint32(rowLength - filled);
        if (isal_inflate(&zlib) != ISAL_DECOMP_OK)
            return false;
        const int before = filled;
        filled = rowLength - int(zlib.avail_out);
        *inflated = filled != before;
        if (filled == rowLength) {
            filled = 0;
            ring.produced(++row);
        }
        return true;
    }
};

// The first thread: the IDAT chunks, checked and inflated into the ring. The inflating is
// done by ISA-L, twice as fast as zlib on a big picture: its stream checks as zlib's do (its
// header, the Adler-32 checksum at the end, every code and distance), the header is checked
// above as zlib checks it, and a window is as large as the largest that libpng allows.
bool inflateRows(QIODevice &file, RowRing &ring, int rowBytes, int rows)
{
    IdatStream stream(file);
    if (!stream.begin())
        return false;
    inflate_state &zlib = stream.zlib();
    InflatedRows out{ring, rowBytes + 1, rows};
    for (;;) {
        if (!stream.feed())
            return false;
        if (stream.ended()) {
            if (zlib.avail_in > 0 || stream.chunkLeft() > 0)
                return false; // more data after the end of the stream
        } else {
            // The inflater may hold back what it has inflated until it is asked again.
            const quint32 unread = zlib.avail_in;
            bool inflated = false;
            if (out.complete() ? !finishes(zlib) : !out.inflateSome(zlib, &inflated))
                return false;
            if (stream.ended() && !out.complete())
                return false; // the stream ends before the picture does
            if (inflated || zlib.avail_in != unread)
                continue;
            if (zlib.avail_in > 0)
                return false;
        }
        bool done = false;
        if (!stream.nextChunk(&done))
            return false;
        if (done)
            return true;
    }
}

} // namespace

bool readPlainPngRows(QIODevice &file, int channels, BoxReduction &reduction)
{
    const QSize natural = reduction.natural();
    if (channels < 1 || channels > 4 || natural.isEmpty() || natural.width() > (INT_MAX - slack - 1) / channels)
        return false;
    const int rowBytes = natural.width() * channels;
    // Short of memory or of a thread, the caller reads the file its own way; nothing may leave
    // the second thread running, nor leave it by an exception.
    try {
        RowRing ring(rowBytes + 1);
        bool filtered = false;
        std::thread filtering([&] {
            try {
                filtered = filterRows(ring, channels, reduction);
            } catch (...) {
                ring.stop();
            }
        });
        bool inflated = false;
        try {
            inflated = inflateRows(file, ring, rowBytes, natural.height());
        } catch (...) {
        }
        if (!inflated)
            ring.stop();
        filtering.join();
        return inflated && filtered && reduction.isComplete();
    } catch (...) {
        return false;
    }
}
