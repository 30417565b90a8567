#include "lan/saved_name.h"

#include "lan/download_dir.h"

#include "text/ascii.h"
#include "text/numbered_name.h"
#include "text/utf8.h"
#include "os/files.h"

namespace nv::lan {

namespace {

// Direction controls make "invoice<RLO>fdp.exe" look like "invoiceexe.pdf"; DEL shows as nothing.
bool hidden_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (u(0) == 0x7f) return len = 1, true;
    if (i + 2 < s.size() && u(0) == 0xe2 &&
        ((u(1) == 0x80 && ((u(2) >= 0xaa && u(2) <= 0xae) || u(2) == 0x8e || u(2) == 0x8f)) ||
         (u(1) == 0x81 && u(2) >= 0xa6 && u(2) <= 0xa9)))
        return len = 3, true;
    if (i + 1 < s.size() && u(0) == 0xd8 && u(1) == 0x9c) return len = 2, true;  // U+061C
    return false;
}

std::string without_hidden(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        if (hidden_at(s, i, len)) {
            i += len;
        } else {
            out += s[i++];
        }
    }
    return out;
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
    // "." and ".." name folders, never a new file.
    if (text::is_blank(name) || name == "." || name == "..") return "收到的文件";
    return name;
}

std::string downloads_folder(const std::string& home) {
    return downloads_folder(home, home.empty() ? std::string() : home + "/.config", std::nullopt);
}

std::string counted_name(std::string_view name, int n) {
    return text::numbered_name(name.empty() ? std::string_view("文件") : name, n);
}

} // namespace nv::lan
