#pragma once
#include <QtGlobal>

class BoxReduction;
class QIODevice;

// The pixels of a plain PNG (8 bits a channel: grey, grey with alpha, RGB or RGBA; no palette,
// no tRNS, not interlaced) read by two hands: this thread reads the IDAT chunks and inflates them,
// while a second one undoes the row filters and adds the rows to the reduction. Inflating is
// most of a big PNG's reading, and it then waits for nothing else.
//
// file stands where libpng left it after the header: just past the type of the first IDAT chunk.
// True when every row has been added and the file ends plainly: right chunk checksums, a zlib
// stream that ends with the last row, and IEND straight after the last IDAT. False on anything
// else, whatever has been added by then; the caller then reads the file its own way.
bool readPlainPngRows(QIODevice &file, int channels, BoxReduction &reduction);
