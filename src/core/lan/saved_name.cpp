#include "lan/saved_name.h"

#include "lan/download_dir.h"

#include "text/ascii.h"
#include "text/numbered_name.h"
#include "text/utf8.h"
#include "os/files.h"

namespace nv::lan {

namespace {

// The code point that starts at s[i] and its length in bytes; a byte that starts no valid
// sequence counts as itself, one byte long.
char32_t code_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    auto more = [&](std::size_t k) { return i + k < s.size() && (u(k) & 0xc0) == 0x80; };
    unsigned char b = u(0);
    if (b >= 0xc2 && b <= 0xdf && more(1)) return len = 2, char32_t((b & 0x1f) << 6 | (u(1) & 0x3f));
    if (b >= 0xe0 && b <= 0xef && more(1) && more(2)) {
        char32_t c = (b & 0x0f) << 12 | (u(1) & 0x3f) << 6 | (u(2) & 0x3f);
        if (c >= 0x800) return len = 3, c;
    }
    len = 1;
    return b;
}

// Characters that show as nothing or move the rest: direction controls make
// "invoice<RLO>fdp.exe" look like "invoiceexe.pdf"; zero-width ones make two names that look
// the same differ; C1 controls and line separators break the line the name is shown in.
bool hidden(char32_t c) {
    return c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x061c || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x2028 && c <= 0x202e) || c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

std::string without_hidden(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        char32_t c = code_at(s, i, len);
        if (!hidden(c)) out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

// Names Windows gives to devices, whatever the extension: "con.txt" opens the console there.
bool device_name(std::string_view name) {
    auto stem = text::lower_ascii(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const std::string_view fixed[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (auto f : fixed)
        if (stem == f) return true;
    if (stem.size() < 4 || (stem.compare(0, 3, "com") != 0 && stem.compare(0, 3, "lpt") != 0)) return false;
    std::string_view digit = std::string_view(stem).substr(3);
    // Windows counts the superscript digits one to three as port numbers too.
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00b9" || digit == "\u00b2" ||
           digit == "\u00b3";
}

// At most limit bytes of s, not ending inside a UTF-8 sequence.
std::string_view cut_at(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
    return s.substr(0, end);
}

std::string fitted(std::string_view name, std::size_t limit) {
    if (name.size() <= limit) return std::string(name);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot < limit) {
        auto ext = name.substr(dot);
        auto stem = cut_at(name.substr(0, dot), limit - ext.size());
        if (!stem.empty()) return std::string(stem) + std::string(ext);
    }
    // An extension that leaves no room for a stem is not one worth keeping.
    return std::string(cut_at(name, limit));
}

} // namespace

std::string name_to_try(std::string_view name, int n) {
    if (n <= 1) return fitted(name, kMaxNameBytes);
    std::size_t room = (" (" + std::to_string(n) + ")").size();
    return counted_name(fitted(name, kMaxNameBytes - room), n);
}

std::string file_name_for(std::string_view path) {
    auto slash = path.rfind('/');
    return safe_name(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string safe_name(std::string_view given) {
    std::string name = without_hidden(given);
    for (auto& c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 32 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    }
    // Windows drops trailing dots and spaces, so "a.txt." would be saved there as another name
    // than here; "." and ".." name folders, never a new file.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (text::is_blank(name)) return "收到的文件";
    // A leading dot hides the file from the person who just received it.
    if (name.front() == '.') name.front() = '_';
    if (device_name(name)) name.insert(0, "_");
    return name;
}

std::string downloads_folder(const std::string& home) {
    return downloads_folder(home, home.empty() ? std::string() : home + "/.config", std::nullopt);
}

std::string counted_name(std::string_view name, int n) {
    return text::numbered_name(name.empty() ? std::string_view("文件") : name, n);
}

} // namespace nv::lan
