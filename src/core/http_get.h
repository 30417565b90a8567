#pragma once
#include <chrono>
#include <optional>
#include <string>

// One plain HTTP/1.1 GET (no TLS), bounded by one deadline for the whole exchange.
namespace nv::http {

struct Target {
    std::string host;  // without brackets for IPv6 literals
    std::string port;  // "80" when not given
    std::string path;  // path and query, at least "/"
    std::string host_header;
};

struct Response {
    int status = 0;
    std::string body;  // de-chunked
};

// nullopt unless the text is an http:// address that can go into a request line as it is.
std::optional<Target> parse_url(const std::string& url);

// Reads a complete response from what was received; nullopt while more is needed.
// `at_eof`: the peer has closed, so a body without a length ends here. Throws std::runtime_error
// when the bytes are not a valid response.
std::optional<Response> parse_response(const std::string& bytes, bool at_eof);

// nullopt on any failure: bad address, name not found, refused, time-out, malformed reply.
std::optional<Response> get(const std::string& url, std::chrono::milliseconds deadline);

} // namespace nv::http
