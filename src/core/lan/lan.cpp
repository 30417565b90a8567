#include "lan/lan.h"

#include <atomic>
#include <iostream>
#include <memory>

#include "failure.h"
#include "lan/address.h"
#include "lan/link.h"
#include "lan/server.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "lan/transfers.h"
#include "os/files.h"

namespace nv::lan {

namespace {

// The last component of a path, or "文件" when it has none.
std::string name_of(std::string_view path) {
    for (;;) {
        if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        else if (path.size() > 2 && path.substr(path.size() - 2) == "/.") path.remove_suffix(2);
        else break;
    }
    auto slash = path.rfind('/');
    auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || last == "/") return "文件";
    return text::utf8_lossy(last);
}

// The running listener; it lives until the process ends.
std::atomic<Server*> g_server{nullptr};

std::string lan_address() { return route_address().value_or("127.0.0.1"); }

} // namespace

void ensure_listener(DeskState& state) {
    if (state.lan_port != 0) return;
    // The listener runs until the process ends, so the server is never destroyed.
    auto server = std::make_unique<Server>(state.shares);
    try {
        state.lan_port = server->start();
        g_server = server.release();
    } catch (const std::exception& e) {
        std::cerr << "局域网服务起不来：" << e.what() << std::endl;
    }
}

nlohmann::json share(DeskState& state, const std::string& path) {
    ensure_listener(state);
    os::OsError e;
    auto st = os::file_info(path, &e);
    if (!st) throw Failure("读不了这个文件：" + e.text);
    if (st->directory) throw Failure("只能发文件，不能发文件夹");
    if (st->size == 0) throw Failure("这个文件是空的");

    std::uint8_t token_bytes[16];
    Share entry;
    entry.path = path;
    entry.name = name_of(path);
    entry.size = st->size;
    random_bytes(token_bytes, sizeof token_bytes);
    random_bytes(entry.key.data(), entry.key.size());
    std::string token = text::to_hex(token_bytes, sizeof token_bytes);
    Key key = entry.key;
    std::string name = entry.name;
    state.shares.insert(token, std::move(entry));

    // The link is made all the same (a fetcher on this machine takes it); the sharer is told when
    // fetchers elsewhere will refuse its address.
    std::string address = lan_address();
    auto warning = share_warning(address);
    return nlohmann::json::array({name, make_link(address, state.lan_port, token, key), st->size,
                                  warning ? nlohmann::json(*warning) : nlohmann::json()});
}

void stop_transfers() {
    stop_fetches();
    if (Server* s = g_server.load()) s->stop();
}

nlohmann::json info(DeskState& state) {
    ensure_listener(state);
    return nlohmann::json::array({state.lan_port, lan_address()});
}

} // namespace nv::lan
