#pragma once
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace nv::office {

// An error of the system whose text goes after a tool's prefix ("写不出来：" …).
struct SysError : std::runtime_error {
    explicit SysError(const std::string& text) : std::runtime_error(text) {}
    static SysError from_errno(int err = errno) { return SysError(std::strerror(err)); }
};

} // namespace nv::office
