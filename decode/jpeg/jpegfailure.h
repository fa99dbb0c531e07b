#pragma once
// libjpeg reports damage by calling back. These callbacks keep it quiet, count the damage it
// worked around, and leave a decode by a long jump at damage it cannot: the decoding frame calls
// setjmp(jump) right after handing failure to libjpeg, and holds plain data only.
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int warnings = 0;
};

inline void handleJpegFailures(jpeg_decompress_struct &info, JpegFailure &failure)
{
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegFailure *>(common->err)->jump, 1);
    };
    failure.manager.emit_message = [](j_common_ptr common, int level) {
        if (level < 0)
            ++reinterpret_cast<JpegFailure *>(common->err)->warnings;
    };
    failure.manager.output_message = [](j_common_ptr) {};
}
