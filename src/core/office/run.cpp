#include <exception>
#include <new>

#include "failure.h"
#include "names.h"
#include "office.h"
#include "staging.h"
#include "tools.h"

namespace nv::office {

namespace {

using Routine = void (*)(const ToolInput&, ToolReport&);

struct Tool {
    const char* id;
    Routine routine;
};

constexpr Tool kTools[] = {
    {"doc2pdf", tool_doc2pdf},   {"pdf2docx", tool_pdf2docx}, {"pdf2txt", tool_pdf2txt},
    {"pdf2pptx", tool_pdf2pptx}, {"pdf2img", tool_pdf2img},   {"ocr", tool_ocr},
    {"merge", tool_merge},       {"split", tool_split},       {"compress", tool_compress},
    {"encrypt", tool_encrypt},   {"decrypt", tool_decrypt},   {"img2pdf", tool_img2pdf},
    {"heic", tool_heic},
};

ToolReport dispatch(const Request& req, const Env& env, const Progress& progress)
{
    ToolReport out;
    const std::string range = req.range.value_or("");
    const std::string password = req.password.value_or("");
    const Tool* tool = nullptr;
    for (const Tool& t : kTools)
        if (req.tool == t.id) tool = &t;
    if (!tool) {
        out.fail("这个工具", "还不支持：" + req.tool);
        return out;
    }
    if (req.tool == "encrypt" && password.empty()) {
        out.fail("加密", "先设一个打开密码");
        return out;
    }
    if (req.tool == "merge" && req.files.size() < 2) {
        out.fail("合并", "至少要选两份 PDF");
        return out;
    }
    if (req.files.empty()) return out;
    tool->routine(ToolInput{req.files, range, password, env, progress}, out);
    return out;
}

} // namespace

void ToolInput::starting(std::size_t i) const
{
    if (!progress) return;
    // Progress is a courtesy to the page: a listener that fails must not cost the user a file.
    try {
        progress(i + 1, files.size(), bare_name(files[i]));
    } catch (const std::exception&) {
    }
}

const std::vector<std::string>& tool_ids()
{
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> v;
        for (const Tool& t : kTools) v.emplace_back(t.id);
        return v;
    }();
    return ids;
}

nlohmann::json run(const Request& req, const Env& env, const Progress& progress)
{
    ToolReport out;
    try {
        out = dispatch(req, env, progress);
    } catch (const Failure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw Failure("内存不够了");
    } catch (const std::exception& e) {
        throw Failure(std::string("办公工具出错了：") + e.what());
    }
    unsigned long long size = 0;
    for (const auto& path : out.done) size += size_of(path);
    nlohmann::json failed = nlohmann::json::array();
    for (const auto& [name, reason] : out.failed) failed.push_back(nlohmann::json::array({name, reason}));
    nlohmann::json first = out.done.empty() ? nlohmann::json(nullptr) : nlohmann::json(out.done.front());
    return {{"done", out.done}, {"failed", failed}, {"first", first}, {"size", size}};
}

} // namespace nv::office
