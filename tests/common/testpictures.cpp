/*
 * Supplies tests with colour profiles read from the test data folder and with CMYK JPEGs
 * compressed in memory by libjpeg, so no picture file is needed.
 */
#include "testpictures.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

QByteArray carriedProfile(const char *name)
{
    QFile file(QStringLiteral(VISMORA_TESTDATA "/icc/%1.icc").arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test profile %s", name);
    return file.readAll();
}

QByteArray cmykJpeg(QSize size, const uchar stored[4], bool adobe, const QByteArray &icc, const uchar *bottom)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *memory = nullptr;
    unsigned long memorySize = 0;
    // With a null pointer and zero size, libjpeg allocates the buffer itself and leaves the caller
    // to free it.
    jpeg_mem_dest(&info, &memory, &memorySize);
    info.image_width = JDIMENSION(size.width());
    info.image_height = JDIMENSION(size.height());
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_CMYK);
    jpeg_set_quality(&info, 100, TRUE);
    for (int i = 0; i < 4; ++i)
        info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
    // Must follow jpeg_set_colorspace, which turns the marker on for CMYK. libjpeg inverts nothing
    // here: stored must already hold the values meant for the file.
    info.write_Adobe_marker = adobe;
    jpeg_start_compress(&info, TRUE);
    // Markers go between jpeg_start_compress and the first scanline.
    if (!icc.isEmpty())
        jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET *>(icc.constData()), unsigned(icc.size()));
    std::vector<uchar> row(size_t(size.width()) * 4);
    JSAMPROW rows[1] = {row.data()};
    while (info.next_scanline < info.image_height) {
        // An odd height gives the extra row to bottom: of 5 rows, 0 and 1 take stored, 2 to 4
        // bottom.
        const uchar *inks = bottom && int(info.next_scanline) >= size.height() / 2 ? bottom : stored;
        for (int x = 0; x < size.width(); ++x)
            std::copy(inks, inks + 4, row.begin() + 4 * x);
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char *>(memory), qsizetype(memorySize));
    std::free(memory);
    return bytes;
}
