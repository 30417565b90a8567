/*
 * Finds the tool named in a request in a fixed table, runs its routine over the request's files,
 * and turns the routine's report into a JSON record of outputs, failures, total size and notes.
 * Each run puts the address of its own stop flag in a global list under a mutex for as long as it
 * lasts, so cancel_runs can set every running flag at once. Routines notice the flag through
 * check_stop, which throws Cancelled, and dispatch then records which inputs were left. Any
 * exception other than Failure leaves run as a Failure with a user-facing message.
 */
#include <algorithm>
#include <exception>
#include <mutex>
#include <new>

#include "failure.h"
#include "names.h"
#include "office.h"
#include "searchable_pdf.h"
#include "staging.h"
#include "tools.h"

namespace nv::office {

namespace {

using Routine = void (*)(const ToolInput&, ToolReport&);

struct Tool {
    const char* id;
    Routine routine;
    bool combines = false;  // all inputs make one output
};

// dispatch scans the whole table and keeps the last entry whose id matches, so ids must stay
// unique; tool_ids lists them in this order.
constexpr Tool kTools[] = {
    {"doc2pdf", tool_doc2pdf},   {"pdf2docx", tool_pdf2docx}, {"pdf2txt", tool_pdf2txt},
    {"pdf2pptx", tool_pdf2pptx}, {"pdf2img", tool_pdf2img},   {"ocr", tool_ocr},
    {"ocrpdf", tool_ocrpdf},
    {"merge", tool_merge, true}, {"split", tool_split},       {"compress", tool_compress},
    {"encrypt", tool_encrypt},   {"decrypt", tool_decrypt},   {"img2pdf", tool_img2pdf, true},
    {"heic", tool_heic},
};

// The stop requests of the runs in progress, for cancel_runs().
std::mutex g_runs_mutex;
// Each pointer is the stop member of a RegisteredRun living in some thread's run() call, valid
// only between its constructor and destructor.
std::vector<std::atomic<bool>*> g_runs;

struct RegisteredRun {
    std::atomic<bool> stop{false};
    RegisteredRun()
    {
        std::lock_guard lock(g_runs_mutex);
        g_runs.push_back(&stop);
    }
    ~RegisteredRun()
    {
        std::lock_guard lock(g_runs_mutex);
        g_runs.erase(std::find(g_runs.begin(), g_runs.end(), &stop));
    }
    // Copying is barred because the registered address is this object's own stop flag.
    RegisteredRun(const RegisteredRun&) = delete;
    RegisteredRun& operator=(const RegisteredRun&) = delete;
};

// What a cancelled run leaves unhandled. A combined output is never written then, so every
// input that did not fail is left; otherwise the file in hand and those after it.
std::vector<std::string> left_after_cancel(const Tool& tool, const ToolInput& job, const ToolReport& out)
{
    // Example for a combining tool: inputs a, b and c with b failed leave a and c. With two inputs
    // named a and one failure for a, only one a is taken off, since each failure entry is erased
    // once matched.
    std::vector<std::string> left;
    if (!tool.combines) {
        for (std::size_t i = job.current(); i < job.files.size(); ++i) left.push_back(bare_name(job.files[i]));
        return left;
    }
    auto failed = out.failed;
    for (const auto& path : job.files) {
        const std::string name = bare_name(path);
        auto hit = std::find_if(failed.begin(), failed.end(), [&](const auto& f) { return f.first == name; });
        if (hit != failed.end()) failed.erase(hit);
        else left.push_back(name);
    }
    return left;
}

ToolReport dispatch(const Request& req, const Env& env, const Progress& progress, const std::atomic<bool>& stop)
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
    // These argument checks come before the empty-files check, so they report even for a request
    // with no files; a known tool with no files gives an empty report.
    if (req.tool == "encrypt" && password.empty()) {
        out.fail("加密", "先设一个打开密码");
        return out;
    }
    if (req.tool == "merge" && req.files.size() < 2) {
        out.fail("合并", "至少要选两份 PDF");
        return out;
    }
    if (req.files.empty()) return out;
    // The ToolInput refers to stop, which run keeps alive; left_after_cancel reads its current
    // index after the throw.
    const ToolInput job(req.files, range, password, env, progress, stop);
    try {
        tool->routine(job, out);
    } catch (const Cancelled&) {
        out.cancelled = true;
        out.left = left_after_cancel(*tool, job, out);
    }
    return out;
}

} // namespace

// Clearing m_page_reported lets the new file's first page call report at once. The stop check
// means a cancel between files takes effect before the next file begins.
void ToolInput::starting(std::size_t i) const
{
    m_current = i;
    m_page_reported = false;
    check_stop();
    report(0, 0);
}

void ToolInput::page(std::size_t page, std::size_t pages) const
{
    const auto now = std::chrono::steady_clock::now();
    // Later calls within env.page_report_gap of the last report are dropped. With a gap of 200 ms,
    // calls at 0, 50 and 250 ms report the first and the last.
    if (m_page_reported && now - m_last_report < env.page_report_gap) return;
    m_page_reported = true;
    m_last_report = now;
    report(page, pages);
}

void ToolInput::check_stop() const
{
    if (stop.load()) throw Cancelled{};
}

HelperWatch ToolInput::watch() const
{
    // The callback captures this, so the watch must not outlive the ToolInput.
    return HelperWatch{&stop, [this](std::size_t p, std::size_t n) { page(p, n); }};
}

void ToolInput::report(std::size_t page, std::size_t pages) const
{
    // Until starting() has set an index within range, nothing is reported.
    if (!progress || m_current >= files.size()) return;
    // Progress is a courtesy to the page: a listener that fails must not cost the user a file.
    try {
        // The file number passed on is 1-based.
        progress(m_current + 1, files.size(), bare_name(files[m_current]), page, pages);
    } catch (const std::exception&) {
    }
}

void cancel_runs()
{
    std::lock_guard lock(g_runs_mutex);
    // Only runs registered at this moment are stopped; a run that starts afterwards gets a fresh
    // flag set to false.
    for (auto* stop : g_runs) stop->store(true);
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
    // Registered before dispatch, so a cancel that comes at any point of the work reaches this
    // run.
    RegisteredRun registered;
    ToolReport out;
    try {
        out = dispatch(req, env, progress, registered.stop);
    } catch (const Failure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw Failure("内存不够了");
    } catch (const std::exception& e) {
        throw Failure(std::string("办公工具出错了：") + e.what());
    }
    unsigned long long size = 0;
    // The sizes of the outputs made; size_of sums a folder's files and counts a missing path as 0.
    for (const auto& path : out.done) size += size_of(path);
    nlohmann::json failed = nlohmann::json::array();
    for (const auto& [name, reason] : out.failed) failed.push_back(nlohmann::json::array({name, reason}));
    nlohmann::json first = out.done.empty() ? nlohmann::json(nullptr) : nlohmann::json(out.done.front());
    nlohmann::json record = {{"done", out.done}, {"failed", failed}, {"first", first}, {"size", size}};
    // The cancelled key appears only for a cancelled run and lists the names left unhandled.
    if (out.cancelled) record["cancelled"] = out.left;
    // written, but worth a word: every frame of an animation made a page, bytes that were not UTF-8
    if (!out.notes.empty()) {
        nlohmann::json notes = nlohmann::json::array();
        for (const auto& [name, text] : out.notes) notes.push_back(nlohmann::json::array({name, text}));
        record["notes"] = notes;
    }
    return record;
}

} // namespace nv::office
