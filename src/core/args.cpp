/*
 * Parses the argument record a page sends and reads typed values out of it. read_record rewrites
 * lone surrogate escapes and then parses without exceptions. Args keeps a reference to that
 * record, so the record must outlive the reader. Each getter finds its key through need (which
 * requires the key) or given (which also treats null as absent). It then checks the value's type,
 * and integer getters also check a range. Any mismatch goes to fail, which throws Failure naming
 * the command, the key and what was wanted.
 */
#include "args.h"

#include <cmath>

#include "failure.h"

namespace nv {

namespace {
// Shared empty object that Args refers to when the record it gets is not an object, so every
// lookup misses.
const nlohmann::json kEmpty = nlohmann::json::object();

// Reads four hex digits starting at `at` and returns their value, for example "D83D" gives 0xD83D.
// Returns -1 when fewer than four characters remain or one is not hex, and -1 never counts as a
// surrogate half.
int hex4(const std::string& t, std::size_t at) {
    if (at + 4 > t.size()) return -1;
    int v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = t[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// High halves are D800 to DBFF and low halves are DC00 to DFFF, both inclusive.
bool high_half(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_half(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Rewrites \u escapes of unpaired surrogate halves inside strings to \uFFFD.
std::string mend_surrogates(const std::string& t) {
    std::string out;
    out.reserve(t.size());
    // Escapes are only looked at inside JSON strings. Outside them every character is copied as it
    // is.
    bool in_string = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (!in_string) {
            in_string = c == '"';
            out += c;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            continue;
        }
        if (c != '\\' || i + 1 >= t.size()) {
            out += c;
            continue;
        }
        // Any other escape, such as \" or \\, is copied as a pair and skipped whole, so an escaped
        // quote never ends the string.
        if (t[i + 1] != 'u') {
            out.append(t, i, 2);
            ++i;
            continue;
        }
        int u = hex4(t, i + 2);
        bool paired = high_half(u) && i + 12 <= t.size() && t[i + 6] == '\\' && t[i + 7] == 'u' &&
                      low_half(hex4(t, i + 8));
        if (paired) {
            out.append(t, i, 12);
            // 11 here plus the loop's ++ moves past all 12 characters of the pair.
            i += 11;
        } else if (high_half(u) || low_half(u)) {
            out += "\\uFFFD";
            i += 5;
        } else {
            out += c;
        }
    }
    return out;
}
} // namespace

nlohmann::json read_record(const std::string& command, const std::string& text) {
    // With no callback and exceptions off, text that does not parse comes back as a discarded
    // value instead of throwing.
    auto record = nlohmann::json::parse(mend_surrogates(text), nullptr, false);
    if (record.is_discarded()) throw Failure("命令 " + command + " 的参数不是 JSON");
    return record;
}

Args::Args(std::string command, const nlohmann::json& record)
    : m_command(std::move(command)), m_record(record.is_object() ? record : kEmpty) {}

void Args::fail(const char* key, const char* wanted) const {
    throw Failure("命令 " + m_command + " 的参数 " + key + " 不对：" + wanted);
}

// An explicit null counts as not given, so the optional getters return nullopt for it.
const nlohmann::json* Args::given(const char* key) const {
    auto it = m_record.find(key);
    if (it == m_record.end() || it->is_null()) return nullptr;
    return &*it;
}

// Unlike given, a null value is returned here, and it then fails the caller's type check.
const nlohmann::json& Args::need(const char* key) const {
    auto it = m_record.find(key);
    if (it == m_record.end()) fail(key, "缺少这个参数");
    return *it;
}

// Accepts only JSON integers, so 3.0 is rejected even though it is whole. Unsigned values are
// compared with hi before the cast, so that numbers above the int64 range cannot wrap. For
// example, 4294967296 given for u32 fails at that comparison.
std::int64_t Args::integer_of(const nlohmann::json& v, const char* key, std::int64_t lo, std::int64_t hi,
                              const char* wanted) const {
    std::int64_t n;
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(hi)) fail(key, wanted);
        n = std::int64_t(u);
    } else if (v.is_number_integer()) {
        n = v.get<std::int64_t>();
    } else {
        // fail never returns, so n is never read unset.
        fail(key, wanted);
    }
    if (n < lo || n > hi) fail(key, wanted);
    return n;
}

std::int64_t Args::integer(const char* key, std::int64_t lo, std::int64_t hi, const char* wanted) const {
    return integer_of(need(key), key, lo, hi, wanted);
}

std::string Args::text(const char* key) const {
    const auto& v = need(key);
    if (!v.is_string()) fail(key, "要文字");
    return v.get<std::string>();
}

std::int32_t Args::i32(const char* key) const {
    // The range check keeps the narrowing cast from wrapping, and the same holds for u32 and u8.
    return std::int32_t(integer(key, INT32_MIN, INT32_MAX, "要 32 位有符号整数"));
}

std::uint32_t Args::u32(const char* key) const {
    return std::uint32_t(integer(key, 0, UINT32_MAX, "要 0 到 4294967295 的整数"));
}

std::uint8_t Args::u8(const char* key) const {
    return std::uint8_t(integer(key, 0, 255, "要 0 到 255 的整数"));
}

// Any JSON number, integer or not, is read as a double.
double Args::number(const char* key) const {
    const auto& v = need(key);
    if (!v.is_number()) fail(key, "要数字");
    return v.get<double>();
}

bool Args::boolean(const char* key) const {
    const auto& v = need(key);
    if (!v.is_boolean()) fail(key, "要 true 或 false");
    return v.get<bool>();
}

std::vector<std::string> Args::texts(const char* key) const {
    const auto& v = need(key);
    if (!v.is_array()) fail(key, "要文字列表");
    std::vector<std::string> out;
    for (const auto& item : v) {
        if (!item.is_string()) fail(key, "要文字列表");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::vector<std::array<double, 4>> Args::boxes(const char* key, std::size_t most) const {
    const auto& v = need(key);
    if (!v.is_array()) fail(key, "要矩形列表");
    // The count is checked before any item is read. The temporary message stays alive until fail
    // throws, because both happen in one full expression.
    if (v.size() > most) fail(key, ("最多 " + std::to_string(most) + " 个矩形").c_str());
    std::vector<std::array<double, 4>> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_array() || item.size() != 4) fail(key, "每个矩形要 [x, y, 宽, 高]");
        std::array<double, 4> box{};
        for (std::size_t i = 0; i < 4; ++i) {
            if (!item[i].is_number()) fail(key, "每个矩形要 [x, y, 宽, 高]");
            box[i] = item[i].get<double>();
            if (!std::isfinite(box[i])) fail(key, "每个矩形要 [x, y, 宽, 高]");
        }
        out.push_back(box);
    }
    return out;
}

std::optional<std::string> Args::opt_text(const char* key) const {
    const auto* v = given(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(key, "要文字");
    return v->get<std::string>();
}

std::optional<std::uint32_t> Args::opt_u32(const char* key) const {
    const auto* v = given(key);
    if (!v) return std::nullopt;
    // Uses the same range as u32, but an absent or null key gives nullopt instead of failing.
    return std::uint32_t(integer_of(*v, key, 0, UINT32_MAX, "要 0 到 4294967295 的整数"));
}

} // namespace nv
