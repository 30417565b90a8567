/*
 * Implements the buffered reader over a ByteSource: fill replaces the buffer's contents, read_line
 * scans them for a newline, and read_full empties them before reading more. The unread bytes are
 * always m_buf[m_pos, m_len).
 */
#include "lan/io.h"

#include <cstring>
#include <system_error>

namespace nv::lan {

std::string error_text(int err) { return std::generic_category().message(err); }

BufferedReader::BufferedReader(ByteSource& source, std::size_t capacity)
    : m_source(source), m_buf(capacity, '\0') {}

bool BufferedReader::fill() {
    // fill is called only once the buffer is used up, so resetting m_pos loses nothing; a zero
    // read leaves m_len at 0 and reports the end.
    m_pos = 0;
    m_len = m_source.read_some(reinterpret_cast<std::uint8_t*>(m_buf.data()), m_buf.size());
    return m_len > 0;
}

BufferedReader::Line BufferedReader::read_line(std::string& out, std::size_t max) {
    for (;;) {
        if (m_pos == m_len && !fill()) return Line::End;
        const char* begin = m_buf.data() + m_pos;
        const void* nl = std::memchr(begin, '\n', m_len - m_pos);
        std::size_t take = nl ? static_cast<const char*>(nl) - begin + 1 : m_len - m_pos;
        // For example, with max 10, out holding 8 and take 5, only 2 bytes are appended and
        // consumed; the rest stay buffered for the next call.
        if (out.size() + take > max) {
            std::size_t room = max - out.size();
            out.append(begin, room);
            m_pos += room;
            return Line::TooLong;
        }
        out.append(begin, take);
        m_pos += take;
        if (nl) return Line::Complete;
    }
}

std::size_t BufferedReader::read_full(std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    if (m_pos < m_len) {
        std::size_t take = std::min(n, m_len - m_pos);
        std::memcpy(out, m_buf.data() + m_pos, take);
        m_pos += take;
        got = take;
    }
    while (got < n) {
        // A remainder at least as large as the buffer is read straight into out, skipping the
        // copy.
        if (n - got < m_buf.size()) {
            // Small reads go through the buffer so a 4-byte length is not one system call.
            if (!fill()) break;
            std::size_t take = std::min(n - got, m_len);
            std::memcpy(out + got, m_buf.data(), take);
            m_pos = take;
            got += take;
            continue;
        }
        std::size_t r = m_source.read_some(out + got, n - got);
        if (r == 0) break;
        got += r;
    }
    return got;
}

} // namespace nv::lan
