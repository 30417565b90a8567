/*
 * Wraps the system's staging file as a byte sink. The constructor creates it in the target folder,
 * writes pass straight through, and commit gives it its final name; each system failure becomes a
 * Failure whose text starts with the save-failure prefix.
 */
#include "lan/staged_file.h"

#include "failure.h"
#include "lan/saved_name.h"

namespace nv::lan {

namespace {

const std::string kNoSave = "存不下：";

} // namespace

StagedFile::StagedFile(const std::string& folder) {
    os::OsError e;
    if (!m_file.open(folder, ".nookvale-", &e)) throw Failure(kNoSave + e.text);
}

StagedFile::~StagedFile() = default;

void StagedFile::write_all(const std::uint8_t* buf, std::size_t n) {
    os::OsError e;
    if (!m_file.write_all(buf, n, &e)) throw Failure(kNoSave + e.text);
}

std::string StagedFile::commit(const std::string& folder, const std::string& name) {
    // 1 stands for the name itself; the counter runs from 2.
    for (int n = 1; n <= 999; ++n) {
        std::string target = folder + "/" + name_to_try(name, n);
        os::OsError e;
        switch (m_file.link_as(target, &e)) {
        case os::RenameResult::Renamed: return target;
        // An existing name is never replaced: the next counter is tried, and after 999 commit
        // gives up with a Failure.
        case os::RenameResult::TargetExists: continue;
        case os::RenameResult::Failed: throw Failure(kNoSave + e.text);
        }
    }
    throw Failure(kNoSave + "同名文件太多了");
}

} // namespace nv::lan
