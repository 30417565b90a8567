#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nv {

// Reads one command's argument record by key and type. A missing key or a value of the
// wrong type throws Failure naming the command and the key; unknown keys are ignored.
class Args {
public:
    Args(std::string command, const nlohmann::json& record);

    std::string text(const char* key) const;
    std::int32_t i32(const char* key) const;
    std::uint32_t u32(const char* key) const;
    std::uint8_t u8(const char* key) const;
    double number(const char* key) const;
    bool boolean(const char* key) const;
    std::vector<std::string> texts(const char* key) const;
    // A list of at most `most` rectangles, each [x, y, width, height] of finite numbers.
    std::vector<std::array<double, 4>> boxes(const char* key, std::size_t most) const;

    std::optional<std::string> opt_text(const char* key) const;
    std::optional<std::uint32_t> opt_u32(const char* key) const;

private:
    const nlohmann::json& need(const char* key) const;
    const nlohmann::json* given(const char* key) const;
    [[noreturn]] void fail(const char* key, const char* wanted) const;
    std::int64_t integer(const char* key, std::int64_t lo, std::int64_t hi, const char* wanted) const;
    std::int64_t integer_of(const nlohmann::json& v, const char* key, std::int64_t lo, std::int64_t hi,
                            const char* wanted) const;

    std::string m_command;
    const nlohmann::json& m_record;
};

// Parses the argument record a page sent as JSON text. Half a surrogate pair (a cut emoji)
// reads as U+FFFD; text that is not JSON throws Failure saying so.
nlohmann::json read_record(const std::string& command, const std::string& text);

} // namespace nv
