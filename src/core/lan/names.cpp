/*
 * Chooses names for received files: a last path component with characters replaced, the Downloads
 * folder under a home directory, and a numbered variant for a name already taken.
 */
#include "lan/names.h"

#include <sys/stat.h>

#include "lan/text.h"

namespace nv::lan {

std::string file_name_for(std::string_view path) {
    auto slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (auto& c : name) {
        auto u = static_cast<unsigned char>(c);
        // Control characters and characters that file systems reject become '_', including '/', so
        // the name can never reach another folder.
        if (u < 32 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    }
    // "." and ".." name folders, never a new file.
    if (is_blank(name) || name == "." || name == "..") return "收到的文件";
    return name;
}

std::string downloads_folder(const std::string& home) {
    std::string base = home.empty() ? "." : home;
    std::string downloads = base + "/Downloads";
    struct stat st{};
    if (::stat(downloads.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return downloads;
    return base;
}

std::string counted_name(std::string_view name, int n) {
    auto dot = name.rfind('.');
    std::string_view stem = name;
    std::string_view ext;
    // A leading dot is not an extension: ".bashrc" with 2 gives ".bashrc (2)", while "a.txt" gives
    // "a (2).txt".
    bool has_ext = dot != std::string_view::npos && dot > 0;
    if (has_ext) {
        stem = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    std::string out = stem.empty() ? std::string("文件") : std::string(stem);
    out += " (" + std::to_string(n) + ")";
    if (has_ext) {
        out += ".";
        out += ext;
    }
    return out;
}

} // namespace nv::lan
