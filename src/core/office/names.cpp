/*
 * Derives names from slash-separated paths and picks output paths that clash with nothing on disk.
 * Trailing slashes are ignored throughout, so last_component and folder_of agree: "/a/b//" is
 * folder "/a" with name "b". output_path and output_folder take the input's folder and stem,
 * shorten the stem with fit_stem to the file system's name limit, and then pass the result to the
 * free-name search, which probes candidates with lstat.
 */
#include "names.h"

#include <sys/stat.h>
#include <unistd.h>

#include "failure.h"
#include "text/numbered_name.h"
#include "text/utf8.h"

namespace nv::office {

namespace {

// The last component, or nothing: trailing separators are ignored, "." and ".." name nothing.
bool last_component(const std::string& path, std::string& name)
{
    // Trailing slashes are skipped; an empty path, or one made only of slashes, has no component.
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return false;
    size_t start = path.rfind('/', end);
    // The name runs from just after the previous slash (or the start) through end: "/a/b//" gives
    // start 2, end 3, name "b".
    name = path.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
    return name != "." && name != "..";
}

// Splits a file name at its last dot; a name whose only dot is its first character has no extension.
void split_name(const std::string& name, std::string& stem, std::string& ext, bool& has_ext)
{
    size_t dot = name.rfind('.');
    // dot == 0 keeps ".bashrc" whole as its stem; "a.tar.gz" splits into "a.tar" and "gz".
    if (dot == std::string::npos || dot == 0) {
        stem = name;
        ext.clear();
        has_ext = false;
        return;
    }
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
    has_ext = true;
}

} // namespace

std::string bare_name(const std::string& path)
{
    std::string name;
    return last_component(path, name) ? text::utf8_lossy(name) : std::string();
}

std::string display_name(const std::string& path)
{
    std::string name;
    return last_component(path, name) ? text::utf8_lossy(name) : std::string("文件");
}

std::string folder_of(const std::string& path)
{
    size_t end = path.find_last_not_of('/');
    // A path made only of slashes is the root; an empty path stays empty.
    if (end == std::string::npos) return path.empty() ? std::string() : std::string("/");
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return {};
    // Slashes before the name are trimmed as well, unless only the root is left: "/b" gives "/",
    // and "/a//b" gives "/a".
    size_t keep = path.find_last_not_of('/', slash);
    return keep == std::string::npos ? std::string("/") : path.substr(0, keep + 1);
}

std::string stem_of(const std::string& path)
{
    std::string name, stem, ext;
    bool has_ext;
    if (!last_component(path, name)) return "文件";
    split_name(name, stem, ext, has_ext);
    return text::utf8_lossy(stem);
}

std::string ext_lower(const std::string& path)
{
    std::string name, stem, ext;
    bool has_ext;
    if (!last_component(path, name)) return {};
    split_name(name, stem, ext, has_ext);
    // Only ASCII letters change, so the bytes of multibyte UTF-8 characters pass through
    // untouched.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string join_path(const std::string& folder, const std::string& name)
{
    // An empty folder means the current one, so the name stands alone; a folder already ending in
    // a slash, such as "/", gets no second slash.
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

std::string free_candidate(const std::string& path, bool whole_name)
{
    if (!exists(path)) return path;
    std::string name;
    last_component(path, name);
    const std::string folder = folder_of(path);
    // Candidates are probed in order from 2, so the first gap wins; after 9997 taken names the run
    // fails rather than overwrite anything.
    for (int n = 2; n <= 9998; ++n) {
        const std::string candidate = join_path(folder, text::numbered_name(name, n, !whole_name));
        if (!exists(candidate)) return candidate;
    }
    throw Failure("写不出来：同名文件太多了");
}

// Longest name the folder's file system takes, in bytes.
size_t name_max(const std::string& folder)
{
    // An empty folder means the current directory; a failed or indefinite answer falls back to 255
    // bytes.
    long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<size_t>(n) : 255;
}

} // namespace

std::string free_name(const std::string& path) { return free_candidate(path, false); }
std::string free_folder_name(const std::string& path) { return free_candidate(path, true); }

std::string fit_stem(const std::string& folder, const std::string& stem, const std::string& tail)
{
    // Room for " (9998)" as well, so the free-name rule never makes it too long again.
    const size_t limit = name_max(folder);
    // Seven bytes is the length of " (9998)", the longest counter the free-name search adds.
    const size_t reserve = tail.size() + 7;
    if (stem.size() + reserve <= limit) return stem;
    // Example: a limit of 255 and the tail "-合并.pdf" (11 bytes) give a reserve of 18, so 237 bytes
    // of stem are kept; a limit at or below the reserve keeps 1.
    size_t keep = limit > reserve ? limit - reserve : 1;
    if (keep > stem.size()) keep = stem.size();
    // Back up to the start of a UTF-8 sequence.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    // A stem cut down to nothing still keeps its first byte, so the name is never the tail alone.
    return keep == 0 ? stem.substr(0, 1) : stem.substr(0, keep);
}

std::string output_path(const std::string& input, const std::string& suffix, const std::string& ext)
{
    const std::string folder = folder_of(input);
    const std::string tail = suffix + "." + ext;
    return free_name(join_path(folder, fit_stem(folder, stem_of(input), tail) + tail));
}

std::string output_folder(const std::string& input, const std::string& suffix)
{
    const std::string folder = folder_of(input);
    return free_folder_name(join_path(folder, fit_stem(folder, stem_of(input), suffix) + suffix));
}

} // namespace nv::office
