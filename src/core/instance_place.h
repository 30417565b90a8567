#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One program per user and data folder: where its lock and its socket live, and the checks that
// keep other users out of them. The shell (single_instance.*) talks over the socket.
//
// The key is the data folder, not the runtime folder: two starts with the same data folder share
// the web profile and everything the pages keep, so they must never run side by side, whatever
// XDG_RUNTIME_DIR each was given. Both the lock and the socket are in <data folder>/instance, a
// folder of this user's that nobody else may use (0700, checked by owner and rights), so no
// other user can plant or hold anything a start would trust. The lock is an exclusive lock on a
// file (flock): it goes with the process however that ends, so a crashed run never blocks the
// next start, and it tells a running program from a leftover socket without asking the socket.
namespace nv::instance {

// What lstat tells about a path.
struct DirFacts {
    bool exists = false;
    bool directory = false;  // a real folder: a link to one does not count
    std::uint32_t uid = 0;
    std::uint32_t mode = 0;  // permission bits
};

enum class DirVerdict {
    Private,     // a folder of this user that only this user can use
    Missing,     // nothing there
    NotAFolder,  // a file, a link or anything else
    Foreign,     // another user's folder
    Open,        // this user's folder, but others may enter or write it
};

DirVerdict judge(const DirFacts& facts, std::uint32_t my_uid);
DirFacts look(const std::string& path);
// judge(look(path), this process's user) is Private.
bool is_private(const std::string& path);

// Makes `path` a private folder of this user: created (0700) when missing, this user's own
// folder narrowed to 0700 when others could use it. nullopt when it is private now, else why
// not, in words for the user.
std::optional<std::string> make_private(const std::string& path);

// <data folder>/instance
std::string folder_of(const std::string& data_dir);

// The longest path a local socket address takes here (sun_path without its closing zero).
inline constexpr std::size_t kMaxSocketPath = 107;

// Where the listening socket goes: folder/sock when that path fits a socket address, else a new
// folder with a random name ("nookvale-…", private) in the runtime folder when that one is this
// user's private folder, else in the temporary folder. nullopt (and why) when none can be made.
std::optional<std::string> socket_path(const std::string& folder, const std::optional<std::string>& runtime_dir,
                                       std::string* why = nullptr);

// What the running program writes into its lock file: who holds it and where it listens.
struct Holder {
    long pid = 0;
    std::string host;
    std::string socket;
    bool operator==(const Holder&) const = default;
};
std::string note_text(const Holder& h);
// nullopt unless the text is a whole note (a holder may still be writing it).
std::optional<Holder> read_note(std::string_view text);

std::string host_name();

// The lock: an exclusive flock on `folder`/lock, held until the object goes (or the process).
class Lock {
public:
    enum class Result { Taken, Held, Failed };
    Lock() = default;
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Failed also when the file at the path is a link or not this user's.
    Result take(const std::string& path, std::string* why = nullptr);
    bool held() const { return m_fd >= 0; }
    // Replaces the note in the held lock file.
    bool write_note(const Holder& h);
    // The note in a lock file, whoever holds it.
    static std::optional<Holder> read(const std::string& path);

private:
    int m_fd = -1;
};

// Words for a later start whose running program did not answer (or runs on another machine that
// shares this data folder).
std::string stuck_text(const Holder& h, const std::string& my_host, int waited_seconds);

} // namespace nv::instance
