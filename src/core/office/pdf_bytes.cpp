/*
 * Writes small PDFs byte by byte and reads what they need from JPEG and text inputs. PdfOut
 * appends each object to one string and records its offset. finish appends the cross-reference
 * table and a trailer whose /Root is object 1, so callers must number objects from 1 upward in the
 * order they add them. build_text_pdf lays out lines of text with that writer. scan_jpeg reads a
 * JPEG's frame header, and split_lines and escape_pdf_string prepare text lines.
 */
#include "pdf_bytes.h"

#include <cstdio>

#include "byte_order.h"

namespace nv::office {

namespace {

// References to count objects numbered first, first+step, and so on. For example, count 3, first
// 4, step 2 gives "4 0 R 6 0 R 8 0 R".
std::string kids(size_t count, size_t first, size_t step)
{
    std::string k;
    for (size_t i = 0; i < count; ++i) {
        if (i) k += ' ';
        k += std::to_string(first + step * i) + " 0 R";
    }
    return k;
}

} // namespace

PdfOut::PdfOut(std::string_view version) { m_bytes = "%PDF-" + std::string(version) + "\n"; }

void PdfOut::object(size_t number, std::string_view body)
{
    // The offset is taken before the number is written, because the table must point at the start
    // of "N 0 obj".
    m_offsets.push_back(m_bytes.size());
    m_bytes += std::to_string(number);
    m_bytes += " 0 obj\n";
    m_bytes += body;
    m_bytes += "\nendobj\n";
}

void PdfOut::stream(size_t number, std::string_view dict_head, std::string_view data)
{
    m_offsets.push_back(m_bytes.size());
    m_bytes += std::to_string(number);
    m_bytes += " 0 obj\n";
    m_bytes += dict_head;
    m_bytes += "\nstream\n";
    m_bytes += data;
    m_bytes += "\nendstream\nendobj\n";
}

std::string PdfOut::finish()
{
    const size_t xref = m_bytes.size();
    // The size counts the free entry 0 plus one entry per recorded object.
    const size_t size = m_offsets.size() + 1;
    m_bytes += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t off : m_offsets) {
        // Each entry is exactly 20 bytes: a ten-digit offset, a space, a five-digit generation, a
        // space, the type, then space and newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        m_bytes += line;
    }
    m_bytes += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
    // The bytes are moved out, so the writer is spent after this call.
    return std::move(m_bytes);
}

// Walks marker segments from just after the SOI marker, using each segment's big-endian length to
// hop to the next. It stops at the first start-of-frame marker. C4, C8 and CC fall inside C0–CF
// but are not frames.
std::optional<JpegImage> scan_jpeg(std::string data)
{
    const size_t n = data.size();
    if (n <= 11 || static_cast<unsigned char>(data[0]) != 0xFF || static_cast<unsigned char>(data[1]) != 0xD8)
        return std::nullopt;
    JpegImage img;
    size_t q = 2;
    for (;;) {
        size_t next;
        if (static_cast<unsigned char>(data[q]) == 0xFF) {
            unsigned m = static_cast<unsigned char>(data[q + 1]);
            if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                // In a frame header, after the marker and the two-byte length come precision at
                // q+4, height at q+5, width at q+7 and the component count at q+9.
                img.height = be16(data, q + 5);
                img.width = be16(data, q + 7);
                img.components = static_cast<unsigned char>(data[q + 9]);
                // A frame without a size (set later by a DNL segment) cannot be laid out.
                if (img.width == 0 || img.height == 0) return std::nullopt;
                img.data = std::move(data);
                return img;
            }
            // An APP14 segment that carries "Adobe" marks the CMYK as stored inverted.
            if (m == 0xEE && q + 9 < n && data.compare(q + 4, 5, "Adobe") == 0) img.adobe_inverted = true;
            next = q + 2 + be16(data, q + 2);
        } else {
            // A byte that is not 0xFF moves the scan on by one until a marker appears.
            next = q + 1;
        }
        // The scan gives up unless the byte at next+9 still exists, so the frame fields read above
        // stay inside the data.
        if (next + 9 >= n) return std::nullopt;
        q = next;
    }
}

std::string escape_pdf_string(std::string_view line)
{
    std::string out;
    out.reserve(line.size() + 8);
    for (char c : line) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes above ASCII go as octal escapes, so the file stays ASCII outside image data.
        if (b >= 0x80) {
            // For example, byte 0xE9 (233) becomes \351, since 233 is 3·64 + 5·8 + 1.
            const char oct[] = {'\\', static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + ((b >> 3) & 7)),
                                static_cast<char>('0' + (b & 7))};
            out.append(oct, 4);
            continue;
        }
        // Escaped so that they cannot end the literal string or unbalance its parentheses.
        if (c == '\\' || c == '(' || c == ')') out += '\\';
        out += c;
    }
    return out;
}

std::string build_text_pdf(const std::vector<std::string>& lines)
{
    const size_t count = lines.size();
    // The page count rounds up, and an empty text still gets one blank page. For example, 47 lines
    // give two pages: 46 lines on the first and one on the second.
    const size_t pages = count == 0 ? 1 : (count + kTextLinesPerPage - 1) / kTextLinesPerPage;
    PdfOut pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Page k is object 4+2k and its content stream is 5+2k, so the kids run 4, 6, 8 and so on.
    pdf.object(2, "<< /Type /Pages /Kids [" + kids(pages, 4, 2) + "] /Count " + std::to_string(pages) + " >>");
    pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (size_t k = 0; k < pages; ++k) {
        // Text starts near the top of the A4 page at (50, 790). After every line, T* moves down by
        // the 14-point leading.
        std::string content = "BT\n/F1 11 Tf\n14 TL\n50 790 Td\n";
        for (size_t i = k * kTextLinesPerPage; i < std::min(count, (k + 1) * kTextLinesPerPage); ++i)
            content += "(" + escape_pdf_string(lines[i]) + ") Tj\nT*\n";
        content += "ET\n";
        pdf.object(4 + 2 * k, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                                  std::to_string(5 + 2 * k) + " 0 R >>");
        pdf.stream(5 + 2 * k, "<< /Length " + std::to_string(content.size()) + " >>", content);
    }
    return pdf.finish();
}

// For example, "a\r\nb\n" gives "a" and "b", and "\n\n" gives two empty lines.
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        size_t stop = end;
        // Only a "\r" inside this line is dropped, never a byte before start.
        if (nl != std::string_view::npos && stop > start && text[stop - 1] == '\r') --stop;
        lines.emplace_back(text.substr(start, stop - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

} // namespace nv::office
