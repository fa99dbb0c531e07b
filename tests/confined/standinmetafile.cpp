// vismora-standin-metafile LIE VIEWER_PID ADDRESS_SPACE_BYTES FILE: a metafile helper a crafted
// file took over, for the tests. It starts and confines itself as the real ones do, reads the
// file from its standard input, and then answers the loader with the lie named:
//   flood     a small picture's header, then a gigabyte of "pixels"
//   claims    a header that claims a canvas far beyond any metafile's
//   printed   eight megabytes of terminal codes on standard error, then a failure
//   silent    closes its output and never ends
#include "confined/confinement.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void writeAll(int fd, const void *data, std::size_t length)
{
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n <= 0)
            std::_Exit(3);
        p += n;
        length -= std::size_t(n);
    }
}

void header(std::uint32_t width, std::uint32_t height)
{
    unsigned char bytes[12] = {'V', 'M', 'F', '1'};
    std::memcpy(bytes + 4, &width, 4);
    std::memcpy(bytes + 8, &height, 4);
    writeAll(STDOUT_FILENO, bytes, sizeof bytes);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5)
        return 64;
    sandbox::dieWithViewer(argv[2]);
    sandbox::limitMemory(std::strtoull(argv[3], nullptr, 10));
    sandbox::limitCpu(sandbox::cpuSecondsPerPicture, sandbox::cpuSecondsPerPicture);
    sandbox::confine(sandbox::Rules::Metafile);
    char file[4096];
    while (::read(STDIN_FILENO, file, sizeof file) > 0) {
    }
    const std::string lie = argv[1];
    const std::vector<char> chunk(1 << 20, '\xff');
    if (lie == "flood") {
        header(100, 100);
        for (int i = 0; i < 1024; ++i)
            writeAll(STDOUT_FILENO, chunk.data(), chunk.size());
        return 0;
    }
    if (lie == "claims") {
        header(100'000, 100'000);
        return 0;
    }
    if (lie == "printed") {
        const std::string codes = "\x1b]8;;https://x.example/\x07klik\x1b[2J\x1b[31m\n";
        for (std::size_t written = 0; written < 8u << 20; written += codes.size())
            writeAll(STDERR_FILENO, codes.data(), codes.size());
        return 2;
    }
    if (lie == "silent") {
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        for (;;)
            ::sleep(1);
    }
    return 64;
}
