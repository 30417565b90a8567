/*
 * Binds each command name a page can call to the thread kind it runs on and to a reader that turns
 * its argument record into a ready Job. prepare finds the name, lets that reader pull typed values
 * through Args, and returns the Runs choice with the Job, throwing Failure for an unknown name or
 * a bad argument. Because arguments are read while preparing, a bad record fails before any work
 * is queued, and each Job captures plain values rather than the record. execute runs a Job against
 * a Context and turns any exception into a failed Outcome, and call does prepare and execute in
 * one step.
 */
#include "commands.h"

#include "app_info.h"
#include "failure.h"
#include "input_region.h"
#include "lan/lan.h"
#include "lan_commands.h"
#include "log_file.h"
#include "modes.h"
#include "notify.h"
#include "office/office.h"
#include "system_utils.h"
#include "token_bridge.h"
#include "update_check.h"
#include "visibility.h"

namespace nv {

namespace {

using json = nlohmann::json;

// Wraps a handler that answers nothing.
template <class F>
Job nothing(F f) {
    // The handler is copied into the Job, and the page receives JSON null as the answer.
    return [f](Context& c) -> json {
        f(c);
        return nullptr;
    };
}

// An empty optional becomes JSON null, so the page can tell "no value" apart from an empty string.
json or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(); }

} // namespace

// The one table: name → thread → argument reader returning the bound handler.
const std::vector<Command>& command_table() {
    // Built once, on the first call, as a function-local static. Lookup is a linear scan by name,
    // and every name in the table is distinct.
    static const std::vector<Command> table = {
        {"clip", Runs::Window,
         [](const Args& a) { return nothing([t = a.text("text")](Context& c) { sys::clip(c, t); }); }},
        {"note", Runs::Window,
         [](const Args& a) { return nothing([m = a.text("msg")](Context& c) { log_line(c.paths.data_dir, m); }); }},
        {"reveal", Runs::Window,
         [](const Args& a) { return nothing([p = a.text("path")](Context& c) { sys::reveal(c, p); }); }},
        {"open_path", Runs::Window,
         [](const Args& a) { return nothing([p = a.text("path")](Context& c) { sys::open_path(c, p); }); }},
        {"open_web", Runs::Window,
         [](const Args& a) {
             // server is optional: absent or null passes nullopt on to sys::open_web.
             return nothing([s = a.opt_text("server")](Context& c) { sys::open_web(c, s); });
         }},
        {"park_address", Runs::Window,
         [](const Args& a) {
             return nothing([s = a.text("server")](Context& c) { sys::set_park_address(c, s); });
         }},
        {"quit", Runs::Window, [](const Args&) { return nothing([](Context& c) { c.desktop.quit(); }); }},
        {"open_url_checked", Runs::Window,
         [](const Args& a) { return nothing([u = a.text("url")](Context& c) { sys::open_url_checked(c, u); }); }},
        {"open_log", Runs::Window,
         [](const Args&) { return nothing([](Context& c) { sys::open_log(c); }); }},
        {"set_flag", Runs::Window,
         [](const Args& a) {
             return nothing([n = a.text("name"), on = a.boolean("on")](Context& c) { sys::set_flag(c, n, on); });
         }},
        {"app_version", Runs::Window,
         [](const Args&) -> Job { return [](Context&) -> json { return app::kVersion; }; }},
        {"selftest_on", Runs::Window,
         [](const Args&) -> Job { return [](Context&) -> json { return sys::selftest_on(); }; }},
        {"autostart_get", Runs::Window,
         [](const Args&) -> Job { return [](Context& c) -> json { return sys::autostart_get(c); }; }},
        {"autostart_set", Runs::Window,
         [](const Args& a) { return nothing([on = a.boolean("on")](Context& c) { sys::autostart_set(c, on); }); }},
        {"pick_files", Runs::Blocking,
         [](const Args& a) -> Job {
             return [t = a.text("title"), e = a.texts("exts"), m = a.boolean("multi")](Context& c) -> json {
                 return sys::pick_files(c, t, e, m);
             };
         }},
        {"pick_dir", Runs::Blocking,
         [](const Args& a) -> Job {
             return [t = a.text("title")](Context& c) -> json { return or_null(sys::pick_dir(c, t)); };
         }},
        {"set_mode", Runs::Window,
         [](const Args& a) {
             // people is optional, so set_mode may be sent with only a mode.
             return nothing([m = a.text("mode"), p = a.opt_u32("people")](Context& c) { modes::set_mode(c, m, p); });
         }},
        {"sync_bar", Runs::Window,
         [](const Args& a) { return nothing([p = a.u32("people")](Context& c) { modes::sync_bar(c, p); }); }},
        {"open_sheet", Runs::Window,
         [](const Args& a) {
             return nothing([w = a.number("w"), h = a.number("h")](Context& c) { modes::open_sheet(c, w, h); });
         }},
        {"close_sheet", Runs::Window,
         [](const Args&) { return nothing([](Context& c) { modes::close_sheet(c); }); }},
        {"move_to", Runs::Window,
         [](const Args& a) {
             return nothing([x = a.i32("x"), y = a.i32("y")](Context& c) { modes::move_to(c, x, y); });
         }},
        {"win_pos", Runs::Window,
         [](const Args&) -> Job { return [](Context& c) -> json { return modes::win_pos(c); }; }},
        {"pointer_pos", Runs::Window,
         [](const Args&) -> Job { return [](Context& c) -> json { return modes::pointer_pos(c); }; }},
        {"set_scale", Runs::Window,
         [](const Args& a) { return nothing([s = a.u8("scale")](Context& c) { modes::set_scale(c, s); }); }},
        {"set_input_region", Runs::Window,
         [](const Args& a) -> Job {
             // More rectangles than input_region::kMaxRects, or any malformed one, throws while
             // preparing, before the job exists.
             return [w = a.number("w"), h = a.number("h"),
                     r = a.boxes("rects", input_region::kMaxRects)](Context& c) -> json {
                 return input_region::set_from_page(c, w, h, r);
             };
         }},
        {"notify", Runs::Worker,
         [](const Args& a) -> Job {
             // Runs on a worker thread, and the page gets whatever notify::send returns.
             return [t = a.text("title"), b = a.text("body")](Context& c) -> json { return notify::send(c, t, b); };
         }},
        {"hide_for_hour", Runs::Window,
         [](const Args&) { return nothing([](Context& c) { visibility::hide_for_hour(c); }); }},
        {"cancel_rest", Runs::Window,
         [](const Args&) { return nothing([](Context& c) { visibility::cancel_rest(c); }); }},
        {"rest_state", Runs::Window,
         [](const Args&) -> Job { return [](Context& c) -> json { return visibility::rest_state(c); }; }},
        {"probe_token", Runs::Worker,
         [](const Args& a) -> Job {
             // An empty probe result reaches the page as null.
             return [s = a.text("server")](Context& c) -> json { return or_null(token::probe(c, s)); };
         }},
        {"save_token", Runs::Worker,
         [](const Args& a) {
             return nothing([s = a.text("server"), t = a.text("token")](Context& c) { token::save(c, s, t); });
         }},
        {"clear_token", Runs::Worker,
         [](const Args& a) { return nothing([s = a.text("server")](Context& c) { token::clear(c, s); }); }},
        {"check_update", Runs::Blocking,
         [](const Args& a) -> Job { return [s = a.text("server")](Context& c) -> json { return update::check(c, s); }; }},
        {"office_run", Runs::Blocking,
         [](const Args& a) -> Job {
             // Aggregate initialization fills the fields by position, so this order must follow
             // the declaration of office::Request. The request is copied into the Job.
             office::Request req{a.text("tool"), a.texts("files"), a.opt_text("range"), a.opt_text("password")};
             return [req](Context& c) -> json {
                 // The Env is made when the Job runs. Its Word converter and its progress callback
                 // capture the Context by reference, which holds only while office::run is
                 // executing.
                 office::Env env{c.paths.program_dir};
                 env.word = [&c](const std::string& in, const std::string& out) { return c.desktop.word_to_pdf(in, out); };
                 return office::run(req, env,
                                    [&c](std::size_t i, std::size_t n, const std::string& name, std::size_t page,
                                         std::size_t pages) {
                                        // Each progress report reaches the page as an
                                        // office-progress event carrying the array [i, n, name,
                                        // page, pages].
                                        c.desktop.send_event("office-progress",
                                                             json::array({i, n, name, page, pages}));
                                    });
             };
         }},
        {"office_cancel", Runs::Window,
         [](const Args&) { return nothing([](Context&) { office::cancel_runs(); }); }},
        {"lan_share", Runs::Window,
         [](const Args& a) -> Job { return [p = a.text("path")](Context& c) -> json { return lan::share(c.state, p); }; }},
        {"lan_info", Runs::Window,
         [](const Args&) -> Job { return [](Context& c) -> json { return lan::info(c.state); }; }},
        {"lan_fetch", Runs::Blocking,
         [](const Args& a) -> Job {
             // Runs as a blocking command, and the page receives whatever lan::fetch_for_page
             // returns.
             return [l = a.text("link")](Context& c) -> json { return lan::fetch_for_page(c, l); };
         }},
        {"lan_cancel", Runs::Window,
         [](const Args&) -> Job { return [](Context&) -> json { return lan::cancel_for_page(); }; }},
    };
    return table;
}

// The reader refers to the caller's args and is used only inside cmd.read, before this function
// returns.
Prepared prepare(std::string_view name, const nlohmann::json& args) {
    for (const auto& cmd : command_table()) {
        if (cmd.name == name) {
            Args reader(std::string(name), args);
            // cmd.read may throw Failure from Args. That error leaves prepare for the caller, or
            // for call, to handle.
            return {cmd.runs, cmd.read(reader)};
        }
    }
    throw Failure("没有这个命令：" + std::string(name));
}

// Never throws. A std::exception becomes its message, any other exception becomes a fixed generic
// message, and success wraps the Job's JSON.
Outcome execute(const Job& job, Context& ctx) noexcept {
    try {
        return {true, job(ctx)};
    } catch (const std::exception& e) {
        return {false, e.what()};
    } catch (...) {
        return {false, "出错了"};
    }
}

// Only errors from prepare are caught here, such as an unknown name or a bad argument. execute
// already catches errors raised while the job runs.
Outcome call(std::string_view name, const nlohmann::json& args, Context& ctx) noexcept {
    try {
        Prepared p = prepare(name, args);
        return execute(p.job, ctx);
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

} // namespace nv
