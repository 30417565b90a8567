#include "token_bridge.h"

#include <cstdint>
#include <mutex>

#include <nlohmann/json.hpp>

#include "failure.h"

namespace nv::token {

namespace {

constexpr const char* kNoWindow = "起不了隐藏窗口";
constexpr const char* kTokenPrefix = "WISP:";

// The three scripts share this frame: `put` runs when the content has loaded (at once when
// already past loading), again at 600 ms, and for the probe at 2000 ms, because the park's
// own page may reset the title while it loads.
std::string frame(const std::string& body, bool late_retry) {
    std::string s = "(function(){\nfunction put(){\n";
    s += body;
    s += "}\n"
         "if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', put);\n"
         "else put();\n"
         "setTimeout(put, 600);\n";
    if (late_retry) s += "setTimeout(put, 2000);\n";
    s += "})();\n";
    return s;
}

bool scheme_char(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// scheme "://" host…, with nothing that could not stand in an address.
bool parses_as_url(const std::string& url) {
    auto colon = url.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!scheme_char(url[i], i == 0)) return false;
    auto host_end = url.find_first_of("/?#", colon + 3);
    if (host_end == colon + 3) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

// Several token commands may overlap; the newest one owns the window. An older command stops
// reading titles and must not close the newer one's window.
struct Owner {
    std::mutex lock;
    std::uint64_t generation = 0;
};
Owner& owner() {
    static Owner o;
    return o;
}

class Session {
public:
    Session(Context& ctx, const std::string& server, const std::string& script) : m_ctx(ctx) {
        m_window = ctx.desktop.auth_window();
        if (!m_window) return;
        std::string url = desk_url(server);
        if (!parses_as_url(url)) return;
        bool was_open;
        {
            std::lock_guard g(owner().lock);
            was_open = m_window->is_open();
            if (was_open) {
                ++owner().generation;
                m_window->close();
            }
        }
        if (was_open) ctx.desktop.sleep_ms(120);
        std::lock_guard g(owner().lock);
        m_generation = ++owner().generation;
        m_open = m_window->open(url, script);
    }
    ~Session() {
        if (!m_open) return;
        std::lock_guard g(owner().lock);
        if (owner().generation == m_generation) m_window->close();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool open() const { return m_open; }
    // nullopt when the title cannot be read or another command has taken the window.
    std::optional<std::string> title() {
        std::lock_guard g(owner().lock);
        if (owner().generation != m_generation) return std::nullopt;
        return m_window->title();
    }
    void wait(unsigned ms) { m_ctx.desktop.sleep_ms(ms); }

private:
    Context& m_ctx;
    AuthWindow* m_window = nullptr;
    std::uint64_t m_generation = 0;
    bool m_open = false;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string unescape_title(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int hi, lo;
        if (s[i] == '%' && i + 2 < s.size() && (hi = hex_digit(s[i + 1])) >= 0 && (lo = hex_digit(s[i + 2])) >= 0) {
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

std::string base_url(const std::string& server) {
    if (!server.empty() && server.back() == '/') return server;
    return server + "/";
}

std::string desk_url(const std::string& server) { return base_url(server) + "desk.html?probe=1"; }

std::string js_string(const std::string& text) {
    // ASCII-only JSON: every non-ASCII character (U+2028/2029 included) becomes \uXXXX, and "<"
    // is escaped too so that "</script>" can never end an enclosing script element.
    std::string lit = nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(lit.size());
    for (char c : lit) {
        if (c == '<') out += "\\u003c";
        else out += c;
    }
    return out;
}

// The engine strips and collapses ASCII whitespace in titles, so the probe writes those
// characters (and "%" itself) as %XX; any other token reads back as it is.
std::string probe_script() {
    return frame("try { var t = window.localStorage.getItem('wisp_token');\n"
                 "t = (t == null ? '' : String(t)).replace(/[%\\t\\n\\f\\r ]/g, function (c) {\n"
                 "  return '%' + ('0' + c.charCodeAt(0).toString(16).toUpperCase()).slice(-2); });\n"
                 "document.title = 'WISP:' + t; }\n"
                 "catch (e) { document.title = 'WISP:'; }\n",
                 true);
}

std::string save_script(const std::string& token) {
    return frame("try { window.localStorage.setItem('wisp_token', " + js_string(token) +
                     ");\n"
                     "document.title = 'SAVED'; }\n"
                     "catch (e) { document.title = 'ERR'; }\n",
                 false);
}

std::string clear_script() {
    return frame("try { window.localStorage.removeItem('wisp_token');\n"
                 "document.title = 'CLEARED'; }\n"
                 "catch (e) { document.title = 'ERR'; }\n",
                 false);
}

std::optional<std::string> probe(Context& ctx, const std::string& server) {
    Session s(ctx, server, probe_script());
    if (!s.open()) return std::nullopt;
    const std::string prefix = kTokenPrefix;
    for (int round = 0; round < 40; ++round) {
        s.wait(200);
        auto t = s.title();
        if (t && t->size() > prefix.size() && t->compare(0, prefix.size(), prefix) == 0)
            return unescape_title(t->substr(prefix.size()));
    }
    return std::nullopt;
}

void save(Context& ctx, const std::string& server, const std::string& token) {
    Session s(ctx, server, save_script(token));
    if (!s.open()) throw Failure(kNoWindow);
    // Succeeds also without "SAVED": the callers have nothing to do about it.
    for (int round = 0; round < 20; ++round) {
        s.wait(200);
        if (s.title() == "SAVED") return;
    }
}

void clear(Context& ctx, const std::string& server) {
    Session s(ctx, server, clear_script());
    if (!s.open()) throw Failure(kNoWindow);
    s.wait(1200);
}

} // namespace nv::token
