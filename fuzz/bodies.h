#pragma once
// What each fuzz target does with one input. Shared by the libFuzzer executables and by the
// regression test that replays every input the fuzzers once tripped over. A broken invariant
// aborts with a message, so the fuzzer keeps the input and the test fails loudly.
#include <cstddef>
#include <cstdint>

namespace FuzzBodies {

void integerText(const std::uint8_t *data, std::size_t size);
void lineList(const std::uint8_t *data, std::size_t size);
void settings(const std::uint8_t *data, std::size_t size);
void recentItems(const std::uint8_t *data, std::size_t size);
void folderRules(const std::uint8_t *data, std::size_t size);
void digitsOnly(const std::uint8_t *data, std::size_t size);
// The loader works on a path, so the input is written to a file with this extension first.
void picture(const char *extension, const std::uint8_t *data, std::size_t size);
// A helper's answer as the viewer reads it: the first sizeof(wire::Reply) bytes are the reply
// (padded with zeros), the rest what the helper wrote into the memory file.
void helperReply(const std::uint8_t *data, std::size_t size);
// The input as a picture file whose embedded profile is read, and as an ICC profile that pictures
// of each pixel format and CMYK inks are converted through, to sRGB and to another display.
void colourProfile(const std::uint8_t *data, std::size_t size);
// The input as a JPEG file read by libjpeg with two threads, which must see what one thread sees.
void jpegTwoThreads(const std::uint8_t *data, std::size_t size);

} // namespace FuzzBodies
