#pragma once
#include <QtGlobal>

class BoxReduction;
class QIODevice;

// The pixels of a plain PNG (8 bits a channel: grey, grey with alpha, RGB or RGBA; no palette,
// no tRNS, not interlaced) read by two threads: this one reads the IDAT chunks and inflates them,
// while a second one undoes the row filters and adds the rows to the reduction. Inflating is
// most of a big PNG's reading, and it then waits for nothing else.
//
// file stands where libpng left it after the header: just past the type of the first IDAT chunk.
// True when every row has been added, the chunk checksums are right and the zlib stream ends
// with the last row and its last chunk; file then stands just past that chunk, where the chunks
// after the pixels begin. False on anything else, whatever has been added by then; the caller
// then reads the file its own way.
bool readPlainPngRows(QIODevice &file, int channels, BoxReduction &reduction);
