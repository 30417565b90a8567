#pragma once
#include <new>
#include <string>

#include "failure.h"
#include "names.h"
#include "pdf_open.h"
#include "tools.h"

namespace nv::office {

// Runs one PDF's work for each input; a Failure becomes the file's entry under its bare name,
// running out of memory says so, and anything else the PDF library throws means it is no PDF.
template <typename Fn>
void each_pdf(const ToolInput& job, ToolReport& out, Fn&& fn)
{
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        const std::string& path = job.files[i];
        job.starting(i);
        try {
            fn(path);
        } catch (const Failure& e) {
            out.fail(bare_name(path), e.what());
        } catch (const std::bad_alloc&) {
            out.fail(bare_name(path), "内存不够了");
        } catch (const std::exception&) {
            out.fail(bare_name(path), kNotPdf);
        }
    }
}

} // namespace nv::office
