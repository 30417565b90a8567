/*
 * Replaces a file's contents by writing a randomly named temporary beside it and renaming it over
 * the target; on any failure the temporary is removed and errno names the failing step.
 */
#include "fs_util.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

namespace nv {

bool write_file_atomic(const std::string& path, const std::string& content) {
    std::random_device rd;
    // The random suffix keeps two writers of the same target off one temporary file.
    std::string tmp = path + ".tmp" + std::to_string(rd());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << content;
        out.flush();
        if (!out) {
            // errno is saved first because close and remove may overwrite it.
            int err = errno;
            out.close();
            std::error_code ignored;
            std::filesystem::remove(tmp, ignored);
            errno = err;
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (!ec) return true;
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    errno = ec.value();
    return false;
}

} // namespace nv
