#pragma once
#include <cstdint>

namespace nv::lan {

// Keeps a fetch's connection known while it runs, so quitting can cut it.
class OpenFetch {
public:
    explicit OpenFetch(std::uintptr_t socket);
    ~OpenFetch();
    OpenFetch(const OpenFetch&) = delete;
    OpenFetch& operator=(const OpenFetch&) = delete;

private:
    std::uintptr_t m_socket;
};

// Holds one of the few places for a running fetch; without a free one it throws Failure. Slow
// peers then hold at most these workers, and the shared pool keeps room for other commands.
class FetchSlot {
public:
    static constexpr int kMax = 4;
    FetchSlot();
    ~FetchSlot();
    FetchSlot(const FetchSlot&) = delete;
    FetchSlot& operator=(const FetchSlot&) = delete;
};

// Shuts down every running fetch's connection; each then fails and removes its partial file.
void stop_fetches();

} // namespace nv::lan
