#pragma once

namespace nv::lan {

// Keeps a fetch's connection known while it runs, so quitting can cut it.
class OpenFetch {
public:
    explicit OpenFetch(int fd);
    ~OpenFetch();
    OpenFetch(const OpenFetch&) = delete;
    OpenFetch& operator=(const OpenFetch&) = delete;

private:
    int m_fd;
};

// Shuts down every running fetch's connection; each then fails and removes its partial file.
void stop_fetches();

} // namespace nv::lan
