#pragma once
#include <cstdint>

namespace nv::lan {

// Holds one of the few places for a running fetch; without a free one it throws Failure. Slow
// peers then hold at most these workers, and the shared pool keeps room for other commands.
// While the fetch runs the user may cancel it, up to the moment its file is given a name.
class FetchSlot {
public:
    static constexpr int kMax = 4;
    FetchSlot();
    ~FetchSlot();
    FetchSlot(const FetchSlot&) = delete;
    FetchSlot& operator=(const FetchSlot&) = delete;

    bool cancelled() const;
    // The file is about to be given its name: from now on the fetch cannot be cancelled. False
    // when it was cancelled first.
    bool settle();
};

// Keeps a fetch's connection known while it runs, so cancelling or quitting can cut it. A
// fetch cancelled before it connected is cut as soon as it is.
class OpenFetch {
public:
    OpenFetch(FetchSlot& slot, std::uintptr_t socket);
    ~OpenFetch();
    OpenFetch(const OpenFetch&) = delete;
    OpenFetch& operator=(const OpenFetch&) = delete;

private:
    FetchSlot& m_slot;
};

// Cancels every fetch that has not settled yet and cuts its connection; each then fails and
// its partial file goes. Answers how many were cancelled.
int cancel_fetches();
// At quit: the same.
void stop_fetches();

} // namespace nv::lan
