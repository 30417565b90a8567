#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "lan/share_table.h"
#include "rect.h"

namespace nv {

// A value with a lock of its own; the lock is held only to read or write it.
template <class T>
class Guarded {
public:
    explicit Guarded(T v = T{}) : m_value(std::move(v)) {}
    T get() const { std::lock_guard l(m_lock); return m_value; }
    void set(T v) { std::lock_guard l(m_lock); m_value = std::move(v); }
    template <class F> auto with(F&& f) { std::lock_guard l(m_lock); return f(m_value); }

private:
    mutable std::mutex m_lock;
    T m_value;
};

struct SheetBase {
    bool open = false;
    std::int32_t x = 0, y = 0, w = 0, h = 0;
};

// The native side's one shared record; no code holds two of these locks at once.
struct DeskState {
    lan::ShareTable shares;
    std::uint16_t lan_port = 0;  // window thread only
    Guarded<std::optional<std::chrono::steady_clock::time_point>> last_pos_save;
    Guarded<std::optional<Point>> unsaved_pos;  // the newest ball position a throttled save skipped
    Guarded<std::uint32_t> people{0};
    Guarded<SheetBase> sheet_base;
    std::atomic<std::uint64_t> rest_until{0};
    Guarded<bool> bar_mode{false};
    std::atomic<bool> resting{false};
    std::atomic<bool> fullscreen_hidden{false};
    std::atomic<std::uint8_t> scale{1};
    Guarded<std::string> web_base;  // the web park's address the pages named last; empty: the default
    Guarded<std::deque<std::chrono::steady_clock::time_point>> notices;  // when the latest notifications went out
};

} // namespace nv
