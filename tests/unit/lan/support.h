#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Raw peers in the tests are built with the system's own socket calls.
#include <netinet/in.h>
#include <sys/socket.h>

#include "desk_state.h"
#include "lan/frames.h"
#include "lan/gcm.h"
#include "lan/socket.h"

namespace nv::lan::test {

namespace fs = std::filesystem;

// A private home folder with a Downloads folder, removed afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::string& home() const { return m_home; }
    std::string downloads() const { return m_home + "/Downloads"; }
    // Every entry of Downloads, hidden ones included, sorted.
    std::vector<std::string> listing() const;

private:
    std::string m_home;
};

// A file of n bytes whose content depends on the position.
std::string make_file(const std::string& folder, const std::string& name, std::size_t n);
std::string read_file(const std::string& path);
std::string pattern(std::size_t n, std::size_t from = 0);

// The same link pointing at 127.0.0.1 (a share carries this machine's LAN address).
std::string to_loopback(const std::string& link);
// The last path piece of a link: the token.
std::string token_of(const std::string& link);
Key key_of(const std::string& link);

// Sends raw bytes to 127.0.0.1:port and reads until the server closes.
std::string raw_exchange(std::uint16_t port, const std::string& request);
// A connection to 127.0.0.1:port from the loopback address from (such as "127.0.0.2").
Socket connect_from(const std::string& from, std::uint16_t port);
// A listening socket on 127.0.0.1 with a port of its own; who names it in the failure.
Socket loopback_listener(const char* who);
// Sends request on c and reads until the server closes (at most 30 s).
std::string exchange(Socket& c, const std::string& request);

struct Response {
    std::string head;
    std::string body;
};
Response split_response(const std::string& raw);
// Frame lengths of a body, and its plaintext decrypted with key.
std::vector<std::uint32_t> frame_lengths(const std::string& body);
// Ordered frames are opened with their index, offset, the body's whole size and the last flag.
std::string decrypt_body(const std::string& body, const Key& key, FrameForm form = FrameForm::Plain);
// One frame around plain, sealed with key.
std::string seal_frame(const Key& key, const std::string& plain);
std::string seal_ordered_frame(const Key& key, const std::string& plain, std::uint64_t index,
                               std::uint64_t offset, std::uint64_t size, bool last);
// A whole ordered answer as our server makes it: head with the size and the sealed name, then
// one frame per piece.
std::string ordered_answer(const Key& key, const std::string& name, const std::vector<std::string>& pieces);

// Accepts one connection on 127.0.0.1, reads the request head, then answers with fixed bytes
// (or runs act on the connection) and closes.
class FakePeer {
public:
    using Act = std::function<void(Socket&)>;
    explicit FakePeer(std::string answer);
    explicit FakePeer(Act act);
    ~FakePeer();
    std::uint16_t port() const { return m_port; }
    std::string link(const std::string& path, const Key& key) const;

private:
    Socket m_listener;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// Sits between a fetcher and a share server and knows no key: passes the request on (edited),
// takes the whole answer, rewrites its head and frames, and hands the result on.
class Relay {
public:
    using Frames = std::vector<std::string>;
    using Edit = std::function<void(std::string& head, Frames& frames)>;
    using EditRequest = std::function<void(std::string& request)>;

    Relay(std::uint16_t upstream, Edit edit, EditRequest edit_request = nullptr);
    ~Relay();
    // The share's link with the relay in the server's place.
    std::string link(const std::string& share_link) const;

private:
    Socket m_listener;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// Holds the connection without a word until the other side closes it (at most 10 s).
void wait_for_close(Socket& c);

// One state for the whole run, as in the program: its listener is never stopped.
DeskState& state();

} // namespace nv::lan::test
