#pragma once
#include <cstdint>
#include <string>

#include "lan/io.h"
#include "os/files.h"

namespace nv::lan {

// The received plaintext on its way to the user's file. It has no name while it grows where the
// system allows that, so no exit path (not even a killed process) leaves part of it behind;
// elsewhere it is a hidden owner-only file that is removed unless committed.
class StagedFile : public ByteSink {
public:
    explicit StagedFile(const std::string& folder);
    ~StagedFile() override;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void write_all(const std::uint8_t* buf, std::size_t n) override;
    // Gives the file the first free name of folder/name (counter 2..999), never replacing one;
    // answers the path. Throws Failure.
    std::string commit(const std::string& folder, const std::string& name);

private:
    os::StagingFile m_file;
};

} // namespace nv::lan
