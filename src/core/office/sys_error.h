#pragma once
#include <cerrno>
#include <stdexcept>
#include <string>

namespace nv::office {

// A system error number in words the user can read.
std::string sys_text(int err);

// An error of the system whose text goes after a tool's prefix ("写不出来：" …). The text is
// sys_text(code); `code` keeps the number for the messages that have their own sentence.
struct SysError : std::runtime_error {
    int code = 0;
    explicit SysError(const std::string& text) : std::runtime_error(text) {}
    SysError(int err, const std::string& text) : std::runtime_error(text), code(err) {}
    static SysError from_errno(int err = errno) { return SysError(err, sys_text(err)); }
};

// Disk full: "磁盘满了，腾点地方再来"; a folder that cannot be written: "这个文件夹不能写：" +
// the output's folder; anything else "写不出来：" + the reason. Never names a staging path.
std::string write_failure(const SysError& e, const std::string& target);

// "打不开：" + the reason an input cannot be read.
std::string read_failure(const SysError& e);

} // namespace nv::office
