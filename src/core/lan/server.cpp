#include "lan/server.h"

#include "lan/frames.h"
#include "lan/request_head.h"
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
            full = static_cast<int>(m_open.size()) >= m_options.max_connections ||
                   m_per_address[from] >= m_options.per_address;
            if (!full) {
                m_open.emplace(fd, from);
                ++m_per_address[from];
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

void Server::forget(std::uintptr_t fd) {
    auto it = m_open.find(fd);
    if (it == m_open.end()) return;
    if (--m_per_address[it->second] == 0) m_per_address.erase(it->second);
    m_open.erase(it);
    if (m_open.empty()) m_idle.notify_all();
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
        Request req = read == HeadRead::TooLarge ? Request{400, {}, 0} : parse_request_head(head);
        std::optional<Share> share;
        if (req.status == 200) {
            share = m_table.find(req.token);
            if (!share) req.status = 404;
            else if (req.start >= share->size) req.status = 416;
        }
        if (req.status != 200) {
            send_text(c, error_response(req.status));
            linger(c, source);
        } else {
            os::InputFile file;
            os::OsError e;
            if (!file.open(share->path, &e) || (req.start > 0 && !file.seek(req.start, &e))) throw IoError(e.text);
            PacedSink out(c, m_options.send_pace);
            std::string head = response_head(share->size, req.start, req.form);
            out.write_all(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
            FileSource plain(file);
            Gcm gcm(share->key);
            send_frames(plain, gcm, out, req.form);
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
