/*
 * TempDir makes a uniquely named folder under the system temp directory and deletes it, with
 * everything in it, when the object is destroyed. slurp reads a whole file as raw bytes.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace nv::test {

// A fresh folder removed with the object.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::random_device rd;
        // Two random_device values in the name make clashes between tests running at the same time
        // unlikely.
        path = std::filesystem::temp_directory_path() / ("nv-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    // For a missing file nothing is streamed, so the result is an empty string.
    ss << in.rdbuf();
    return ss.str();
}

} // namespace nv::test
