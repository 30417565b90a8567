#pragma once
#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace nv::office {

// libjpeg's errors as a jump back to the caller's setjmp, its warnings noted and never printed.
struct JpegErrors {
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
    bool warned = false;   // any warning
    bool damaged = false;  // one other than the data ending where the end marker should be
};

inline void attach_errors(jpeg_decompress_struct& cinfo, JpegErrors& errors)
{
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); };
    errors.mgr.emit_message = [](j_common_ptr c, int level) {
        if (level >= 0) return;
        auto* e = reinterpret_cast<JpegErrors*>(c->err);
        e->warned = true;
        if (c->err->msg_code != JWRN_JPEG_EOF) e->damaged = true;
    };
    errors.mgr.output_message = [](j_common_ptr) {};
}

} // namespace nv::office
