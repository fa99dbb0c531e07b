#pragma once
// libjpeg reports damage by calling back. These callbacks keep it quiet, count the damage it
// worked around, and leave a decode by a long jump at damage it cannot: the decoding frame calls
// setjmp(jump) right after handing failure to libjpeg, and holds plain data only.
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
// After jpeglib.h, which it needs and does not include.
#include <jerror.h>

// Why a decode was stopped rather than failed: the file is then refused, not read again by
// another reader that would pay the same price (decode/jpeg/jpegbounds.h).
enum class JpegRefusal { None, TooManyScans, TooMuchMemory };

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int warnings = 0;
    // Written just before the long jump, so read after it.
    volatile JpegRefusal refusal = JpegRefusal::None;
    // The scan limit, while JpegBounds::bound has set one up.
    jpeg_progress_mgr progress{};
    int maxScans = 0;
};

inline void handleJpegFailures(jpeg_decompress_struct &info, JpegFailure &failure)
{
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = [](j_common_ptr common) {
        auto *failure = reinterpret_cast<JpegFailure *>(common->err);
        // There is no backing store: past max_memory_to_use libjpeg asks for one.
        const int code = failure->manager.msg_code;
        if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY)
            failure->refusal = JpegRefusal::TooMuchMemory;
        std::longjmp(failure->jump, 1);
    };
    failure.manager.emit_message = [](j_common_ptr common, int level) {
        if (level < 0)
            ++reinterpret_cast<JpegFailure *>(common->err)->warnings;
    };
    failure.manager.output_message = [](j_common_ptr) {};
}
