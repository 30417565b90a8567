#pragma once
#include <stdexcept>
#include <string>

namespace nv {

// A failure meant for the user: its text crosses the bridge as it is.
struct Failure : std::runtime_error {
    explicit Failure(const std::string& text) : std::runtime_error(text) {}
};

} // namespace nv
