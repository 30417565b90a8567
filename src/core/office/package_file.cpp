/*
 * Writes a package by packing the entries into a staged temporary file and committing it over the
 * target only after the ZIP is complete, turning every error into a Failure.
 */
#include "package_file.h"

#include "failure.h"
#include "staging.h"
#include "sys_error.h"

namespace nv::office {

void write_package(const std::string& target, const std::vector<Entry>& entries)
{
    try {
        Staged staged(target);
        const std::string err = write_zip(staged.temp(), entries);
        if (!err.empty()) throw Failure(err);
        staged.commit();
    } catch (const SysError& e) {
        const std::string text = write_failure(e, target);
        throw Failure(text.rfind("写不出来：", 0) == 0 ? std::string("建不了文件：") + e.what() : text);
    }
}

} // namespace nv::office
