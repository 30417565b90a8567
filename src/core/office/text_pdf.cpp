#include "failure.h"
#include "names.h"
#include "pdf_bytes.h"
#include "staging.h"
#include "sys_error.h"
#include "tools.h"

namespace nv::office {

void text_to_pdf_file(const std::string& input, Outcome& out)
{
    std::string text;
    try {
        text = read_file(input);
    } catch (const SysError&) {
        // An unreadable file counts as empty text.
    }
    if (valid_utf8(text) != text) text.clear();
    try {
        const std::string target = output_path(input, "", "pdf");
        for (unsigned char c : text)
            if (c >= 0x80) throw Failure("这份文档里有中文，纯文本排版撑不住，请装 LibreOffice 或用 Word 转");
        std::vector<std::string> lines = split_lines(text);
        if (lines.size() > kTextMaxLines) lines.resize(kTextMaxLines);
        write_file_staged(target, build_text_pdf(lines));
        out.done.push_back(target);
    } catch (const Failure& e) {
        out.fail(bare_name(input), e.what());
    } catch (const SysError& e) {
        out.fail(bare_name(input), e.what());
    }
}

} // namespace nv::office
