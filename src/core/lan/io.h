#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace nv::lan {

// An input/output failure; the text is the system's own wording.
struct IoError : std::runtime_error {
    explicit IoError(const std::string& text) : std::runtime_error(text) {}
};

// The system's text for an errno value.
std::string error_text(int err);

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to n bytes; 0 only at the end of the stream. Throws IoError.
    virtual std::size_t read_some(std::uint8_t* buf, std::size_t n) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // All n bytes or IoError.
    virtual void write_all(const std::uint8_t* buf, std::size_t n) = 0;
};

// Reads through a fixed buffer; large reads bypass it.
class BufferedReader {
public:
    explicit BufferedReader(ByteSource& source, std::size_t capacity = 8192);

    enum class Line { Complete, End, TooLong };
    // Appends one line (through '\n') to out. End: the stream ended first (out may hold a
    // partial line). TooLong: out would grow past max bytes; reading stops there.
    Line read_line(std::string& out, std::size_t max);
    // Fills out with n bytes unless the stream ends first; returns how many arrived.
    std::size_t read_full(std::uint8_t* out, std::size_t n);

private:
    bool fill();

    ByteSource& m_source;
    std::string m_buf;
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
};

} // namespace nv::lan
