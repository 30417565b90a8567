/*
 * Tests the code that places a running instance: its private folder, its socket path and an
 * exclusive lock file carrying a note about the holder. judge is checked as a pure function over
 * DirFacts with a fixed uid. make_private, look and socket_path run against real folders in a
 * TempDir, which lstat then reads back. The note is checked as text through the note_text and
 * read_note round trip and bad inputs, and through Lock from one process, across scopes and from a
 * forked child that is killed while holding it. Tests that need a file owned by another user skip
 * unless run as root.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "instance_place.h"
#include "temp_dir.h"

using namespace nv::instance;
namespace fs = std::filesystem;

namespace {

// uid handed to judge as the caller. kNobody is a different uid: judge sees it as a foreign owner,
// and the root-only tests chown files to it.
constexpr std::uint32_t kMe = 1000;
constexpr std::uint32_t kNobody = 65534;

// In the cases below, a false first DirFacts flag gives Missing and a false second flag gives
// NotAFolder. The other two fields are owner uid and mode.
struct JudgeCase {
    const char* name;
    DirFacts facts;
    DirVerdict verdict;
};

class Judge : public testing::TestWithParam<JudgeCase> {};

// Only an owner equal to the caller with no group or other bits gives Private. 0500 passes because
// the owner's own bits are free, and 0701 fails because any single other bit counts. Ownership is
// judged before openness, so a foreign 01777 folder is Foreign, not Open, and a root-owned folder
// is Foreign for uid 1000.
TEST_P(Judge, OnlyAFolderOfOursThatNobodyElseCanUse) { EXPECT_EQ(judge(GetParam().facts, kMe), GetParam().verdict); }

INSTANTIATE_TEST_SUITE_P(
    Facts, Judge,
    testing::Values(JudgeCase{"ours_0700", {true, true, kMe, 0700}, DirVerdict::Private},
                    JudgeCase{"ours_0500", {true, true, kMe, 0500}, DirVerdict::Private},
                    JudgeCase{"missing", {false, false, 0, 0}, DirVerdict::Missing},
                    JudgeCase{"a_file_or_link", {true, false, kMe, 0700}, DirVerdict::NotAFolder},
                    JudgeCase{"foreign_0700", {true, true, kNobody, 0700}, DirVerdict::Foreign},
                    JudgeCase{"foreign_0777_shared_temp", {true, true, kNobody, 01777}, DirVerdict::Foreign},
                    JudgeCase{"root_owned_for_a_user", {true, true, 0, 0700}, DirVerdict::Foreign},
                    JudgeCase{"ours_group_readable", {true, true, kMe, 0750}, DirVerdict::Open},
                    JudgeCase{"ours_world_writable", {true, true, kMe, 0777}, DirVerdict::Open},
                    JudgeCase{"ours_other_execute", {true, true, kMe, 0701}, DirVerdict::Open}),
    [](const auto& info) { return std::string(info.param.name); });

// lstat reports a symlink itself rather than its target. The mask keeps the permission, setuid,
// setgid and sticky bits. A failed lstat gives 0, so 0 here means nothing is at the path.
std::uint32_t mode_of(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? std::uint32_t(st.st_mode & 07777) : 0;
}

// make_private returns nullopt on success and an error text otherwise. It creates every missing
// parent, including one whose name holds a space. The second call checks that an already private
// folder is accepted unchanged.
TEST(PrivateFolder, MadeWhenMissingWithItsParents) {
    nv::test::TempDir dir;
    auto folder = dir.path / "new data" / "app.nookvale.desk" / "instance";
    EXPECT_EQ(make_private(folder.string()), std::nullopt);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(judge(look(folder.string()), ::geteuid()), DirVerdict::Private);
    // again: nothing changes
    EXPECT_EQ(make_private(folder.string()), std::nullopt);
}

// A folder we own that is 0777 is narrowed to exactly 0700 and not refused.
TEST(PrivateFolder, OurOpenFolderIsNarrowed) {
    nv::test::TempDir dir;
    auto folder = dir.path / "instance";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    EXPECT_EQ(make_private(folder.string()), std::nullopt);
    EXPECT_EQ(mode_of(folder), 0700u);
}

// A symlink, even one to a real folder, gets the same not-a-folder text as a regular file, with
// the path in front. The check on the link's target only proves that the target still exists.
TEST(PrivateFolder, LinksAndFilesAreRefused) {
    nv::test::TempDir dir;
    fs::create_directory(dir.path / "elsewhere");
    fs::create_directory_symlink(dir.path / "elsewhere", dir.path / "link");
    std::ofstream(dir.path / "file") << "x";
    EXPECT_EQ(make_private((dir.path / "link").string()), (dir.path / "link").string() + " 不是文件夹");
    EXPECT_EQ(make_private((dir.path / "file").string()), (dir.path / "file").string() + " 不是文件夹");
    // the folder the link points to was not touched
    EXPECT_NE(mode_of(dir.path / "elsewhere"), 0u);
}

// After the chown the folder belongs to uid 65534. make_private must refuse it with a text
// carrying that uid, and the mode must still read 0777, which shows no chmod was tried.
TEST(PrivateFolder, AnotherUsersFolderIsRefusedAndLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
    nv::test::TempDir dir;
    auto folder = dir.path / "instance";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    ::chmod(folder.c_str(), 0777);
    EXPECT_EQ(make_private(folder.string()), folder.string() + " 属于别的用户（uid 65534）");
    EXPECT_EQ(mode_of(folder), 0777u);
}

// Within the limit, the socket goes directly in the folder as "/sock".
TEST(SocketPath, InTheFolderWhenItFits) {
    std::string folder = "/home/someone/.local/share/app.nookvale.desk/instance";
    EXPECT_EQ(socket_path(folder, std::nullopt), folder + "/sock");
    // Five characters short of kMaxSocketPath, plus the five of "/sock", gives a path exactly
    // kMaxSocketPath long, and that still fits: the limit is inclusive.
    std::string longest(kMaxSocketPath - 5, 'a');
    longest[0] = '/';
    EXPECT_EQ(socket_path(longest, std::nullopt), longest + "/sock");
}

// A folder one character over the limit on its own cannot hold the socket. socket_path then makes
// a new private folder in the runtime folder and puts the socket there. The runtime folder is set
// to 0700 first so that it judges Private.
TEST(SocketPath, ALongFolderGetsAPrivateFolderWithARandomName) {
    nv::test::TempDir runtime;
    ::chmod(runtime.path.c_str(), 0700);
    std::string folder = "/" + std::string(kMaxSocketPath, 'x');
    auto in_runtime = socket_path(folder, runtime.str());
    ASSERT_TRUE(in_runtime);
    auto made = fs::path(*in_runtime).parent_path();
    EXPECT_EQ(made.parent_path(), runtime.path);
    // The new folder's name starts with a fixed prefix, and more than five characters follow it.
    EXPECT_EQ(made.filename().string().rfind("nookvale-", 0), 0u);
    EXPECT_GT(made.filename().string().size(), std::string("nookvale-").size() + 5);
    EXPECT_EQ(judge(look(made.string()), ::geteuid()), DirVerdict::Private);

    // a runtime folder others may use is passed over for the temporary folder
    nv::test::TempDir open;
    ::chmod(open.path.c_str(), 0777);
    // With a 0777 runtime folder, the socket's grandparent must be some other place. That place is
    // still a private folder.
    auto in_temp = socket_path(folder, open.str());
    ASSERT_TRUE(in_temp);
    EXPECT_NE(fs::path(*in_temp).parent_path().parent_path(), open.path);
    EXPECT_EQ(judge(look(fs::path(*in_temp).parent_path().string()), ::geteuid()), DirVerdict::Private);
    // This folder lies outside any TempDir, so nothing else would remove it.
    fs::remove_all(fs::path(*in_temp).parent_path());
}

// Note layout: pid, name and socket path, each ended by a newline. read_note gives back an equal
// Holder.
TEST(Note, RoundTrip) {
    Holder h{4242, "desk-7", "/home/u/.local/share/app.nookvale.desk/instance/sock"};
    EXPECT_EQ(note_text(h), "4242\ndesk-7\n/home/u/.local/share/app.nookvale.desk/instance/sock\n");
    EXPECT_EQ(read_note(note_text(h)), h);
}

struct NoteCase {
    const char* name;
    std::string text;
};

class BadNotes : public testing::TestWithParam<NoteCase> {};

// read_note rejects these cases. A text missing its final newline counts as still being written.
// The pid must be positive plain decimal, with no sign, and the 19-digit case is refused. The
// socket path must be non-empty and absolute.
TEST_P(BadNotes, AreNotTaken) { EXPECT_EQ(read_note(GetParam().text), std::nullopt); }

INSTANTIATE_TEST_SUITE_P(
    Texts, BadNotes,
    testing::Values(NoteCase{"empty", ""}, NoteCase{"being_written", "4242\ndesk-7\n/run/sock"},
                    NoteCase{"no_pid", "\ndesk\n/s\n"}, NoteCase{"pid_zero", "0\ndesk\n/s\n"},
                    NoteCase{"pid_not_a_number", "12a\ndesk\n/s\n"}, NoteCase{"pid_negative", "-5\ndesk\n/s\n"},
                    NoteCase{"relative_socket", "12\ndesk\nsock\n"}, NoteCase{"no_socket", "12\ndesk\n\n"},
                    NoteCase{"pid_too_long", "1234567890123456789\nd\n/s\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A second Lock on the same path gets Held even inside the same process, and its held() stays
// false. The static Lock::read still reads the holder's note while the lock is held. Writing the
// note leaves the file at 0600.
TEST(Lock, OneHolderAtATimeAndTheNoteIsReadable) {
    nv::test::TempDir dir;
    std::string path = (dir.path / "lock").string();
    Lock first;
    ASSERT_EQ(first.take(path), Lock::Result::Taken);
    EXPECT_TRUE(first.held());
    ASSERT_TRUE(first.write_note({77, "here", "/x/sock"}));
    EXPECT_EQ(mode_of(path), 0600u);
    {
        Lock second;
        EXPECT_EQ(second.take(path), Lock::Result::Held);
        EXPECT_FALSE(second.held());
        EXPECT_EQ(Lock::read(path), (Holder{77, "here", "/x/sock"}));
    }
    // a shorter note replaces the longer one whole
    ASSERT_TRUE(first.write_note({8, "h", "/s"}));
    EXPECT_EQ(Lock::read(path), (Holder{8, "h", "/s"}));
}

// Leaving the scope that owns the taken Lock frees it for the next taker.
TEST(Lock, GoesWithItsHolder) {
    nv::test::TempDir dir;
    std::string path = (dir.path / "lock").string();
    {
        Lock first;
        ASSERT_EQ(first.take(path), Lock::Result::Taken);
    }
    Lock next;
    EXPECT_EQ(next.take(path), Lock::Result::Taken);
}

// The child takes the lock, reports through the pipe with '1' or '0', and pauses until it is
// killed. The parent blocks on that byte, so it never tries the lock before the child does.
TEST(Lock, GoesWithAKilledProcess) {
    nv::test::TempDir dir;
    std::string path = (dir.path / "lock").string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        Lock held;
        char ok = held.take(path) == Lock::Result::Taken ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    Lock mine;
    // The same Lock object that got Held takes the lock once the killed child has been reaped. A
    // failed take leaves the object usable.
    EXPECT_EQ(mine.take(path), Lock::Result::Held);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(mine.take(path), Lock::Result::Taken);
    ::close(ready[0]);
    ::close(ready[1]);
}

// A symlink at the lock path gives Failed, with a reason that contains the could-not-open text.
// The file the link points to keeps its contents.
TEST(Lock, ALinkPlantedAsTheLockIsRefused) {
    nv::test::TempDir dir;
    std::ofstream(dir.path / "target") << "keep";
    fs::create_symlink(dir.path / "target", dir.path / "lock");
    Lock l;
    std::string why;
    EXPECT_EQ(l.take((dir.path / "lock").string(), &why), Lock::Result::Failed);
    EXPECT_NE(why.find("打不开"), std::string::npos) << why;
    EXPECT_EQ(nv::test::slurp(dir.path / "target"), "keep");
}

// Root-only. An existing lock file owned by uid 65534 gives Failed, and the reason names the path.
TEST(Lock, AnotherUsersLockFileIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    nv::test::TempDir dir;
    auto path = dir.path / "lock";
    std::ofstream(path) << "";
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    Lock l;
    std::string why;
    EXPECT_EQ(l.take(path.string(), &why), Lock::Result::Failed);
    EXPECT_EQ(why, path.string() + " 不是这个用户的文件");
}

// When the second argument equals the holder's name, the text gives the pid, the seconds without a
// reply and a kill command. Otherwise it names the holder's machine and says the data folder is
// for one instance at a time.
TEST(StuckText, SaysWhoAndWhatToDo) {
    Holder h{4242, "desk-7", "/s"};
    EXPECT_EQ(stuck_text(h, "desk-7", 13),
              "已经有一个 Nookvale 在运行（进程 4242），但它 13 秒没有回应。等它缓过来再打开，或者先结束它（kill 4242）");
    EXPECT_EQ(stuck_text(h, "laptop", 0),
              "这个数据文件夹正被 desk-7 上的 Nookvale（进程 4242）使用；同一个数据文件夹一次只能给一个 Nookvale 用");
}

// The instance folder is the data folder with "/instance" appended.
TEST(Folder, IsInsideTheDataFolder) {
    EXPECT_EQ(folder_of("/home/u/.local/share/app.nookvale.desk"), "/home/u/.local/share/app.nookvale.desk/instance");
}

} // namespace
