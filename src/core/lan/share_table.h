#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace nv::lan {

struct Share {
    std::string path;
    std::string name;  // as lan_share answered it; sent sealed to Ordered fetchers
    std::uint64_t size = 0;
    std::array<std::uint8_t, 32> key{};
};

// token -> share; entries are only ever added. The lock is held just to insert or copy.
class ShareTable {
public:
    void insert(const std::string& token, Share share) {
        std::lock_guard lock(m_lock);
        m_shares.emplace(token, std::move(share));
    }
    std::optional<Share> find(const std::string& token) const {
        std::lock_guard lock(m_lock);
        auto it = m_shares.find(token);
        if (it == m_shares.end()) return std::nullopt;
        return it->second;
    }

private:
    mutable std::mutex m_lock;
    std::map<std::string, Share> m_shares;
};

} // namespace nv::lan
