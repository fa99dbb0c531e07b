#pragma once
#include "confined/wire.h"
#include "picture/loadedpicture.h"

#include <QList>

#include <optional>

// A helper's answer read back as if the helper were hostile: a decoder that a crafted file took
// over may say anything in its reply and may try to change the pixels after it. The memory file
// is sealed first, so what is checked is what is shown; then every field is checked against the
// limits and the file, and nothing of the file is taken beyond what the answer needs.
namespace HelperReply {

// The room the viewer gives one answer in its memory file: a picture at the limits and its
// profile. Nothing of it takes memory until written.
qint64 answerRoom(const PictureLoadLimits &limits);
// A new memory file of answerRoom that cannot shrink or grow; -1 when none can be had.
int newAnswerFile(const PictureLoadLimits &limits);
// Seals the memory file against writing; false when it cannot be sealed (the helper still has
// it mapped for writing, or sealed it otherwise itself): its answer is then refused.
bool seal(int memory);

// The decoded picture a sealed memory file holds as the reply says; nothing when any field is
// out of bounds or the file holds more than the answer. The pixels are mapped, not copied.
std::optional<PictureAnswer> picture(const wire::Reply &reply, int memory, const PictureLoadLimits &limits);

struct FrameList {
    QList<int> delays; // in milliseconds, as stored
    int repeats = 0;   // -1 for ever
};
// The frame list a sealed memory file holds as a StartFrames reply says; nothing when any field
// is out of bounds.
std::optional<FrameList> frameList(const wire::Reply &reply, int memory);

// The decoder's own words in a Failed reply, as plain printable text.
QString failure(const wire::Reply &reply);

// The most of what a helper prints that is read, per picture: a helper cannot fill the viewer's
// memory with it.
constexpr qsizetype maxPrintedBytes = 64 * 1024;

// Text a helper printed, kept printable: control characters (terminal escapes among them) and
// broken UTF-8 become U+FFFD, line breaks and tabs stay.
QString printable(const QByteArray &bytes);

} // namespace HelperReply
