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

} // namespace FuzzBodies
