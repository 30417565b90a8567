#include "lan/saved_name.h"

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

} // namespace

std::string file_name_for(std::string_view path) {
    auto slash = path.rfind('/');
    std::string name = without_hidden(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (auto& c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 32 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    }
    // "." and ".." name folders, never a new file.
    if (text::is_blank(name) || name == "." || name == "..") return "收到的文件";
    return name;
}

std::string downloads_folder(const std::string& home) {
    std::string base = home.empty() ? "." : home;
    std::string downloads = base + "/Downloads";
    if (os::is_directory(downloads)) return downloads;
    return base;
}

std::string counted_name(std::string_view name, int n) {
    return text::numbered_name(name.empty() ? std::string_view("文件") : name, n);
}

} // namespace nv::lan
