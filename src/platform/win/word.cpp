#include "word.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "os/files.h"
#include "os/win/wide.h"

namespace nv::platform::win {

namespace {

constexpr long kPdfFormat = 17;           // wdExportFormatPDF, wdFormatPDF
constexpr long kDoNotSave = 0;            // wdDoNotSaveChanges
constexpr long kAlertsNone = 0;           // wdAlertsNone
constexpr long kForceDisableMacros = 3;   // msoAutomationSecurityForceDisable
// Given as the open password so that a protected document fails instead of asking for one.
constexpr const wchar_t* kNoPassword = L"\x1b nookvale has no password \x1b";

std::string hr_text(HRESULT hr) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = os::win::error_text(static_cast<unsigned long>(hr));
    return text.empty() ? hex : text + " " + hex;
}

// A VARIANT that clears itself.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    ~Var() { VariantClear(&v); }
};

VARIANT text_arg(const std::wstring& s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(s.data(), UINT(s.size()));
    return v;
}
VARIANT bool_arg(bool b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
VARIANT long_arg(long n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}
// An optional parameter left to its default.
VARIANT skip_arg() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

struct Call {
    HRESULT hr = S_OK;
    std::string why;  // name and reason when it failed
};

// One late-bound call by name; `args` in the order the method declares them. Clears them.
Call invoke(IDispatch* obj, const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr) {
    Call out;
    const std::string label = os::win::narrow(name);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    out.hr = obj->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(out.hr)) {
        // IDispatch takes the arguments last to first.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPID named_put = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), nullptr, UINT(reversed.size()), 0};
        if (flags & DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named_put;
            params.cNamedArgs = 1;
        }
        EXCEPINFO error{};
        UINT bad_arg = 0;
        out.hr = obj->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &error, &bad_arg);
        if (out.hr == DISP_E_EXCEPTION) {
            if (error.pfnDeferredFillIn) error.pfnDeferredFillIn(&error);
            std::string said = error.bstrDescription ? os::win::narrow(error.bstrDescription) : "";
            out.why = label + "：" + (said.empty() ? hr_text(error.scode) : said);
        }
        SysFreeString(error.bstrSource);
        SysFreeString(error.bstrDescription);
        SysFreeString(error.bstrHelpFile);
    }
    if (FAILED(out.hr) && out.why.empty()) out.why = label + "：" + hr_text(out.hr);
    for (auto& a : args) VariantClear(&a);
    return out;
}

// The IDispatch inside a result, taken over; nullptr when there is none.
IDispatch* take_object(Var& result) {
    if (result.v.vt != VT_DISPATCH || !result.v.pdispVal) return nullptr;
    IDispatch* p = result.v.pdispVal;
    result.v.vt = VT_EMPTY;
    result.v.pdispVal = nullptr;
    return p;
}

struct Released {
    IDispatch* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
};

// What the waiting caller and the COM thread share; the thread may outlive the caller's wait.
struct Shared {
    std::mutex lock;
    std::condition_variable cv;
    bool finished = false;
    WordResult result;
    std::atomic<DWORD> word_pid{0};
};

// Finds Word's process by a caption only this run uses, so a timeout can end it.
void note_process(IDispatch* word, Shared& shared) {
    wchar_t caption[96];
    std::swprintf(caption, 96, L"nookvale-word-%lu-%llu", GetCurrentProcessId(),
                  static_cast<unsigned long long>(GetTickCount64()));
    if (FAILED(invoke(word, L"Caption", DISPATCH_PROPERTYPUT, {text_arg(caption)}).hr)) return;
    HWND window = FindWindowW(L"OpusApp", caption);
    DWORD pid = 0;
    if (window && GetWindowThreadProcessId(window, &pid)) shared.word_pid = pid;
}

WordResult convert(const std::wstring& prog_id, const std::string& input, const std::string& output, Shared& shared) {
    using Kind = WordResult::Kind;
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(prog_id.c_str(), &clsid);
    if (FAILED(hr)) return {Kind::NoWord, "没有注册 " + os::win::narrow(prog_id) + "（" + hr_text(hr) + "）"};
    Released word;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&word.p));
    if (FAILED(hr) || !word.p) return {Kind::Failed, "Word 起不来（" + hr_text(hr) + "）"};

    WordResult out{Kind::Failed, ""};
    auto step = [&out](Call c) {
        if (FAILED(c.hr) && out.detail.empty()) out.detail = c.why;
        return SUCCEEDED(c.hr);
    };
    bool ok = step(invoke(word.p, L"Visible", DISPATCH_PROPERTYPUT, {bool_arg(false)})) &&
              step(invoke(word.p, L"DisplayAlerts", DISPATCH_PROPERTYPUT, {long_arg(kAlertsNone)})) &&
              step(invoke(word.p, L"AutomationSecurity", DISPATCH_PROPERTYPUT, {long_arg(kForceDisableMacros)}));
    if (ok) note_process(word.p, shared);

    Released docs, doc;
    if (ok) {
        Var got;
        ok = step(invoke(word.p, L"Documents", DISPATCH_PROPERTYGET, {}, &got.v));
        docs.p = ok ? take_object(got) : nullptr;
        if (ok && !docs.p) ok = step({E_NOINTERFACE, "Documents：不是对象"});
    }
    if (ok) {
        // FileName, ConfirmConversions, ReadOnly, AddToRecentFiles, PasswordDocument,
        // PasswordTemplate, Revert, WritePasswordDocument, WritePasswordTemplate, Format,
        // Encoding, Visible, OpenAndRepair, DocumentDirection, NoEncodingDialog.
        Var got;
        ok = step(invoke(docs.p, L"Open", DISPATCH_METHOD,
                         {text_arg(os::win::widen(input)), bool_arg(false), bool_arg(true), bool_arg(false),
                          text_arg(kNoPassword), text_arg(kNoPassword), bool_arg(false), skip_arg(), skip_arg(),
                          skip_arg(), skip_arg(), bool_arg(false), bool_arg(false), skip_arg(), bool_arg(true)},
                         &got.v));
        doc.p = ok ? take_object(got) : nullptr;
        if (ok && !doc.p) ok = step({E_NOINTERFACE, "Open：不是对象"});
    }
    if (ok) {
        const std::wstring target = os::win::widen(output);
        // OutputFileName, ExportFormat, OpenAfterExport; Word 2007 without it saves as PDF instead.
        Call exported = invoke(doc.p, L"ExportAsFixedFormat", DISPATCH_METHOD,
                               {text_arg(target), long_arg(kPdfFormat), bool_arg(false)});
        if (exported.hr == DISP_E_UNKNOWNNAME)
            exported = invoke(doc.p, L"SaveAs", DISPATCH_METHOD, {text_arg(target), long_arg(kPdfFormat)});
        ok = step(exported);
    }
    if (doc.p) invoke(doc.p, L"Close", DISPATCH_METHOD, {long_arg(kDoNotSave)});
    // Quit also after a failure: an invisible Word left running holds memory and the file.
    invoke(word.p, L"Quit", DISPATCH_METHOD, {long_arg(kDoNotSave)});
    if (!ok) return out;
    if (!os::exists(output)) return {Kind::Failed, "Word 没有写出 PDF"};
    return {Kind::Done, ""};
}

} // namespace

WordResult word_to_pdf(const std::string& input, const std::string& output, std::chrono::milliseconds bound,
                       const std::wstring& prog_id) {
    auto shared = std::make_shared<Shared>();
    // COM in an apartment of its own, so the caller's thread and its COM model are untouched
    // and a hung Word can be left behind.
    std::thread worker([shared, prog_id, input, output] {
        HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        WordResult r = SUCCEEDED(co) ? convert(prog_id, input, output, *shared)
                                     : WordResult{WordResult::Kind::Failed, "COM 用不了（" + hr_text(co) + "）"};
        if (SUCCEEDED(co)) CoUninitialize();
        std::lock_guard l(shared->lock);
        shared->result = std::move(r);
        shared->finished = true;
        shared->cv.notify_all();
    });
    std::unique_lock l(shared->lock);
    if (shared->cv.wait_for(l, bound, [&] { return shared->finished; })) {
        l.unlock();
        worker.join();
        return shared->result;
    }
    // Too long: end Word, so its calls on the worker fail and the worker can finish.
    if (DWORD pid = shared->word_pid.load()) {
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
    bool ended = shared->cv.wait_for(l, std::chrono::seconds(10), [&] { return shared->finished; });
    l.unlock();
    if (ended) worker.join();
    else worker.detach();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
    return {WordResult::Kind::Failed, "Word 转换超时（超过 " + std::to_string(seconds) + " 秒），已经停掉了"};
}

} // namespace nv::platform::win
