#include "lan/server.h"

#include <algorithm>
#include <vector>

#include "lan/frames.h"
#include "lan/request_head.h"
#include "lan/sealed_name.h"
#include "os/files.h"

namespace nv::lan {

namespace {

class FileSource : public ByteSource {
public:
    explicit FileSource(os::InputFile& file) : m_file(file) {}
    std::size_t read_some(std::uint8_t* buf, std::size_t n) override {
        os::OsError e;
        auto r = m_file.read_some(buf, n, &e);
        if (!r) throw IoError(e.text);
        return *r;
    }

private:
    os::InputFile& m_file;
};

void send_text(Socket& s, const std::string& text) {
    s.send_all(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// After an early answer the peer may still be sending its head; closing with unread bytes
// would reset the connection and could destroy the answer before it is read. Drain briefly.
void linger(Socket& c, SocketSource& source) {
    c.shutdown_write();
    source.set_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    std::uint8_t buf[4096];
    for (std::size_t total = 0; total < 262144;) {
        std::size_t n = source.read_some(buf, sizeof buf);
        if (n == 0) return;
        total += n;
    }
}

} // namespace

Server::Server(const ShareTable& table, ServerOptions options)
    : m_table(table), m_options(options) {}

Server::~Server() { stop(); }

std::uint16_t Server::start() {
    try {
        m_listener = os::TcpListener::listen_ipv4("0.0.0.0", 0, m_options.backlog);
        m_port = m_listener.port();
        m_wake.emplace();
    } catch (const os::NetError& e) {
        m_listener.close();
        throw IoError(e.what());
    }
    m_thread = std::thread([this] { accept_loop(); });
    return m_port;
}

void Server::stop() {
    if (!m_thread.joinable()) return;
    m_wake->wake();
    m_thread.join();
    {
        std::unique_lock lock(m_lock);
        for (const auto& [fd, from] : m_open) os::shutdown_socket(fd);
        m_idle.wait(lock, [this] { return m_open.empty(); });
    }
    m_listener.close();
    m_wake.reset();
}

void Server::accept_loop() {
    for (;;) {
        std::string from;
        std::optional<os::TcpStream> next;
        try {
            next = m_listener.accept_or_wake(*m_wake, &from);
        } catch (const os::NetError&) {
            // Out of descriptors and the like: drop the error and give the system a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (!next) return;
        Socket c(std::move(*next));
        auto accepted = std::chrono::steady_clock::now();
        std::uintptr_t fd = c.fd();
        bool full;
        {
            std::lock_guard lock(m_lock);
            full = !admit(from);
            if (!full) {
                m_open.emplace(fd, Open{from, m_accepted++});
                ++m_waiting[from];
                ++m_places;
            }
        }
        if (full) {
            refuse(std::move(c));
            continue;
        }
        try {
            std::thread([this, c = std::move(c), accepted]() mutable {
                serve(std::move(c), accepted);
            }).detach();
        } catch (const std::system_error&) {
            finished(fd);
        }
    }
}

// Answers 503 on a short-lived thread of its own; the answer must survive the peer's unread
// request, so the connection is drained briefly rather than reset.
void Server::refuse(Socket c) {
    constexpr int kMaxRefusing = 16;
    if (m_refusing->fetch_add(1) >= kMaxRefusing) {
        m_refusing->fetch_sub(1);
        return;  // under a flood a plain close must do
    }
    try {
        std::thread([c = std::move(c), refusing = m_refusing]() mutable {
            try {
                std::string text = error_response(503);
                c.send_nowait(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
                SocketSource source(c);
                linger(c, source);
            } catch (const std::exception&) {
            }
            c.close();
            refusing->fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        m_refusing->fetch_sub(1);
    }
}

void Server::finished(std::uintptr_t fd) {
    std::lock_guard lock(m_lock);
    forget(fd);
}

namespace {

int held(const std::map<std::string, int>& counts, const std::string& from) {
    auto it = counts.find(from);
    return it == counts.end() ? 0 : it->second;
}

void drop_one(std::map<std::string, int>& counts, const std::string& from) {
    if (--counts[from] <= 0) counts.erase(from);
}

// Whether the peer has sent something its connection's thread has not read yet: a fetcher sends
// its head as soon as it is connected, so it has, while an idle connection has not.
bool has_unread(std::uintptr_t fd) {
    Socket s(fd);
    bool unread = false;
    try {
        unread = s.wait_readable(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    } catch (const IoError&) {
    }
    s.release();
    return unread;
}

} // namespace

bool Server::admit(const std::string& from) {
    const bool own = held(m_waiting, from) >= m_options.per_address;
    if (!own && m_places < m_options.max_connections) return true;
    struct Candidate {
        bool came_back;  // its address lost a place before and came back
        int most;
        std::uint64_t order;
        std::uintptr_t fd;
    };
    std::vector<Candidate> waiting;
    for (const auto& [fd, c] : m_open) {
        if (c.sending || c.evicted || (own && c.from != from)) continue;
        waiting.push_back({m_lost_place.count(c.from) > 0, held(m_waiting, c.from), c.order, fd});
    }
    if (waiting.empty()) return false;  // every place is sending a file
    // Addresses that keep coming back go first, so a crowd that re-opens what it loses turns
    // over its own places; then the address with the most waiting, oldest first. One whose
    // head is already here but not yet read (its thread has not run yet on a busy machine) only
    // when all have sent something.
    std::sort(waiting.begin(), waiting.end(), [](const Candidate& a, const Candidate& b) {
        if (a.came_back != b.came_back) return a.came_back;
        return a.most != b.most ? a.most > b.most : a.order < b.order;
    });
    auto victim = std::find_if(waiting.begin(), waiting.end(), [](const Candidate& c) { return !has_unread(c.fd); });
    evict(victim == waiting.end() ? waiting.front().fd : victim->fd);
    return true;
}

void Server::evict(std::uintptr_t fd) {
    auto& c = m_open.at(fd);
    // Its thread sees the connection end and leaves; the place is free from now on.
    c.evicted = true;
    // Remembered for a while; a crowd of many addresses does not make it grow without end.
    if (m_lost_place.size() >= 4096) m_lost_place.clear();
    m_lost_place.insert(c.from);
    drop_one(m_waiting, c.from);
    --m_places;
    os::shutdown_socket(fd);
}

void Server::forget(std::uintptr_t fd) {
    auto it = m_open.find(fd);
    if (it == m_open.end()) return;
    if (!it->second.evicted) {
        drop_one(it->second.sending ? m_sending : m_waiting, it->second.from);
        --m_places;
    }
    m_open.erase(it);
    if (m_open.empty()) m_idle.notify_all();
}

Server::Keep Server::keep(std::uintptr_t fd) {
    std::lock_guard lock(m_lock);
    auto it = m_open.find(fd);
    if (it == m_open.end() || it->second.evicted) return Keep::Lost;
    auto& c = it->second;
    if (held(m_sending, c.from) >= m_options.per_address) return Keep::Busy;
    c.sending = true;
    drop_one(m_waiting, c.from);
    ++m_sending[c.from];
    return Keep::Sending;
}

void Server::serve(Socket c, std::chrono::steady_clock::time_point accepted) {
    std::uintptr_t fd = c.fd();
    try {
        SocketSource source(c);
        source.set_deadline(accepted + m_options.head_deadline);
        BufferedReader reader(source, kMaxHead);
        std::string head;
        auto read = read_request_head(reader, head);
        if (read == HeadRead::Ended) throw IoError("ended");
        Request req = read == HeadRead::TooLarge ? Request{400, {}} : parse_request_head(head);
        std::optional<Share> share;
        if (req.status == 200) {
            share = m_table.find(req.token);
            if (!share) req.status = 404;
        }
        auto kept = req.status == 200 ? keep(fd) : Keep::Lost;
        if (kept == Keep::Busy) req.status = 503;
        if (req.status != 200) {
            send_text(c, error_response(req.status));
            linger(c, source);
        } else if (kept == Keep::Sending) {
            os::InputFile file;
            os::OsError e;
            if (!file.open(share->path, &e)) throw IoError(e.text);
            Gcm gcm(share->key);
            PacedSink out(c, m_options.send_pace);
            std::string sealed = req.form == FrameForm::Ordered ? seal_name(gcm, share->name, share->size) : "";
            std::string head = response_head(share->size, req.form, sealed);
            out.write_all(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
            FileSource plain(file);
            send_frames(plain, gcm, out, req.form, share->size);
        }
    } catch (const std::exception&) {
        // Failures here have nobody to tell: the connection just closes.
    }
    // Unregister before closing so a reused descriptor number is never shut down by stop().
    {
        std::lock_guard lock(m_lock);
        forget(fd);
        c.close();
    }
}

} // namespace nv::lan
