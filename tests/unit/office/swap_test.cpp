#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "ooxml.h"
#include "os/files.h"
#include "staging.h"
#include "support.h"
#include "sys_error.h"

namespace nv::office {
namespace {

using nlohmann::json;

const char* const kVictimBytes = "the victim's own bytes";

// Another user of the output folder: each hidden name we create is swapped at once for a link,
// the original moved aside under ".moved-…". A file's link points at the victim; a folder's at
// the attacker's own folder, where every name an output could take leads to the victim.
class Swapper {
public:
    Swapper(const std::string& dir, const std::string& victim, const std::string& lure)
        : m_dir(dir), m_victim(victim), m_lure(lure)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, dir.c_str(), IN_CREATE), 0);
        m_thread = std::thread([this] { run(); });
    }
    ~Swapper() { stop(); }
    void stop()
    {
        if (!m_thread.joinable()) return;
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    int swaps() const { return m_swaps; }

private:
    void run()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        alignas(inotify_event) char buf[4096];
        while (!m_stop && std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                const std::string name = ev->len ? ev->name : "";
                if (name.rfind(".nookvale", 0) == 0 && !m_planted.count(name)) swap(name, ev->mask & IN_ISDIR);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    }
    // The link is made aside and exchanged with ours in one step, so it is either both or nothing.
    void swap(const std::string& name, bool folder)
    {
        const std::string moved = m_dir + "/.moved-" + name;
        if (::symlink((folder ? m_lure : m_victim).c_str(), moved.c_str()) != 0) return;
        m_planted.insert(name);
        if (::renameat2(AT_FDCWD, moved.c_str(), AT_FDCWD, (m_dir + "/" + name).c_str(), RENAME_EXCHANGE) == 0) ++m_swaps;
        else ::unlink(moved.c_str());
    }

    std::string m_dir, m_victim, m_lure;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_swaps{0};
    std::set<std::string> m_planted;
    std::thread m_thread;
};

// The names in the folder. A folder moved away between its making and its opening was never
// ours to write: all that can be left of it is empty and closed to others, and is not counted.
std::vector<std::string> names_left(const test::TempDir& dir)
{
    auto left = test::list_dir(dir.path());
    std::erase_if(left, [&](const std::string& name) {
        struct stat sub;
        return name.rfind(".moved-.nookvale-", 0) == 0 && ::lstat((dir / name).c_str(), &sub) == 0 &&
               S_ISDIR(sub.st_mode) && (sub.st_mode & 077) == 0 && test::list_dir(dir / name).empty();
    });
    return left;
}

struct SwapCase {
    const char* name;
    const char* tool;
    std::vector<const char*> inputs;
    const char* output;
    std::function<void(const test::TempDir&)> make;
    // What the output must be when the run says done.
    std::function<void(const std::string&)> check;
    std::string password = "";
    bool needs_soffice = false;
};

std::ostream& operator<<(std::ostream& os, const SwapCase& c) { return os << c.name; }

void one_pdf(const test::TempDir& d) { test::make_text_pdf(d / "a.pdf", "a", 2); }

void is_pdf_of(const std::string& path, int pages)
{
    EXPECT_TRUE(test::qpdf_check(path));
    EXPECT_EQ(test::pdf_pages(path), pages);
}

void make_scan(const test::TempDir& d)
{
    ASSERT_EQ(test::run_cmd({"convert", "-size", "900x200", "xc:white", "-pointsize", "48", "-annotate", "+30+110",
                             "Words to recognise", d / "scan.png"})
                  .status,
              0);
}

const std::string kSoffice = "/usr/lib/libreoffice/program/soffice";

const SwapCase kCases[] = {
    // The PDF writer, through the staged file's descriptor.
    {"merge", "merge", {"a.pdf", "b.pdf"}, "a-合并.pdf",
     [](const test::TempDir& d) {
         test::make_text_pdf(d / "a.pdf", "a", 2);
         test::make_text_pdf(d / "b.pdf", "b", 1);
     },
     [](const std::string& out) { is_pdf_of(out, 3); }},
    {"encrypt", "encrypt", {"a.pdf"}, "a-已加密.pdf", one_pdf,
     [](const std::string& out) { EXPECT_EQ(test::read_bytes(out).rfind("%PDF", 0), 0u); }, "pw"},
    // Bytes made in memory.
    {"pdf to text", "pdf2txt", {"a.pdf"}, "a.txt", one_pdf,
     [](const std::string& out) { EXPECT_NE(test::read_bytes(out).find("a-p2"), std::string::npos); }},
    {"images to pdf", "img2pdf", {"scan.png"}, "scan-合成.pdf",
     [](const test::TempDir& d) { test::make_image(d / "scan.png", 120, 80); },
     [](const std::string& out) { is_pdf_of(out, 1); }},
    // A writer that takes only a path: it writes in the private folder.
    {"pdf to docx", "pdf2docx", {"a.pdf"}, "a.docx", one_pdf,
     [](const std::string& out) { EXPECT_FALSE(test::zip_names(out).empty()); }},
    // The office suite.
    {"soffice", "doc2pdf", {"report.docx"}, "report.pdf",
     [](const test::TempDir& d) {
         test::write_bytes(d / "report.docx", "");
         ASSERT_EQ(write_zip(d / "report.docx", docx_entries("report", "Numbers for the swap")), "");
     },
     [](const std::string& out) { EXPECT_NE(test::pdf_text(out).find("Numbers for the swap"), std::string::npos); },
     "", true},
    // The imaging helper.
    {"page images", "pdf2img", {"a.pdf"}, "a_图片", one_pdf,
     [](const std::string& out) {
         EXPECT_EQ(test::list_dir(out), (std::vector<std::string>{"page-001.png", "page-002.png"}));
         struct stat st;
         ASSERT_EQ(::lstat((out + "/page-001.png").c_str(), &st), 0);
         EXPECT_TRUE(S_ISREG(st.st_mode));
     }},
    {"ocr", "ocr", {"scan.png"}, "scan.txt", make_scan,
     [](const std::string& out) { EXPECT_NE(test::read_bytes(out).find("recognise"), std::string::npos); }},
    {"searchable pdf", "ocrpdf", {"scan.png"}, "scan（可搜索）.pdf", make_scan,
     [](const std::string& out) { EXPECT_NE(test::pdf_text(out).find("recognise"), std::string::npos); }},
    {"heic", "heic", {"photo.heic"}, "photo.jpg",
     [](const test::TempDir& d) {
         test::make_image(d / "photo.png", 64, 48);
         ASSERT_EQ(test::run_cmd({"heif-enc", "-q", "80", d / "photo.png", "-o", d / "photo.heic"}).status, 0);
         ::unlink((d / "photo.png").c_str());
     },
     [](const std::string& out) { EXPECT_EQ(test::read_bytes(out).rfind("\xFF\xD8", 0), 0u); }},
};

// Each case with the staged file nameless (as the system allows) and named (as where it cannot).
class Swapped : public ::testing::TestWithParam<std::tuple<SwapCase, bool>> {
protected:
    void TearDown() override { os::StagingFile::allow_nameless(true); }
};

// Swapping our hidden names in the output folder never makes a tool write the victim's file or
// change its mode; the tool writes its own file or fails, and leaves nothing else behind.
TEST_P(Swapped, VictimKeptAndNothingLeft)
{
    const auto& [c, nameless] = GetParam();
    if (c.needs_soffice && ::access(kSoffice.c_str(), X_OK) != 0) GTEST_SKIP() << "LibreOffice is not installed";
    os::StagingFile::allow_nameless(nameless);
    test::TempDir dir, elsewhere, tmp;
    const std::string victim = elsewhere / "victim.pdf";
    test::write_bytes(victim, kVictimBytes);
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    // The attacker's folder: every name an output could take there leads to the victim.
    const std::string lure = elsewhere / "lure";
    ASSERT_EQ(::mkdir(lure.c_str(), 0777), 0);
    for (const char* name : {"page-001.png", "report.pdf", "out", "out.pdf", "out.txt", "out.jpg", "out.docx"})
        ASSERT_EQ(::symlink(victim.c_str(), (lure + "/" + name).c_str()), 0);
    c.make(dir);
    std::vector<std::string> inputs;
    for (const char* in : c.inputs) inputs.push_back(dir / in);
    const auto before = test::list_dir(dir.path());
    Env env{NV_BIN_DIR};
    env.temp_dir = tmp.path();
    if (c.needs_soffice) env.office_suites = std::vector<std::string>{kSoffice};
    json r;
    int swaps = 0;
    {
        Swapper swapper(dir.path(), victim, lure);
        r = test::office(c.tool, inputs, "", c.password, env);
        // Late events are handled before looking.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        swapper.stop();
        swaps = swapper.swaps();
    }
    RecordProperty("swaps", swaps);
    EXPECT_EQ(test::read_bytes(victim), kVictimBytes) << r.dump();
    struct stat st;
    ASSERT_EQ(::lstat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_nlink, 1u);
    auto expected = before;
    if (!r["done"].empty()) {
        ASSERT_EQ(r["done"], json::array({dir / c.output})) << r.dump();
        ASSERT_EQ(::lstat((dir / c.output).c_str(), &st), 0);
        EXPECT_FALSE(S_ISLNK(st.st_mode));
        c.check(dir / c.output);
        expected.push_back(c.output);
        std::sort(expected.begin(), expected.end());
    } else {
        EXPECT_EQ(r["failed"].size(), 1u) << r.dump();
    }
    EXPECT_EQ(names_left(dir), expected) << r.dump() << " after " << swaps << " swaps";
    EXPECT_TRUE(test::list_dir(tmp.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Tools, Swapped, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<SwapCase, bool>>& i) {
                             std::string name = std::string(std::get<0>(i.param).name) +
                                                (std::get<1>(i.param) ? " nameless" : " named");
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

// The swap made exactly between creating the staged file and committing it: the writes and the
// name go to our file, the link and the moved original are gone.
TEST(StagedSwap, OutputFileWritesThroughItsDescriptor)
{
    os::StagingFile::allow_nameless(false);
    test::TempDir dir, elsewhere;
    const std::string victim = elsewhere / "victim";
    test::write_bytes(victim, kVictimBytes);
    {
        OutputFile out(dir / "result.txt");
        const auto names = test::list_dir(dir.path());
        ASSERT_EQ(names.size(), 1u);
        const std::string staged = dir / names[0];
        ASSERT_EQ(::rename(staged.c_str(), (dir / ".moved").c_str()), 0);
        ASSERT_EQ(::symlink(victim.c_str(), staged.c_str()), 0);
        out.write_all("ours");
        EXPECT_EQ(test::read_bytes(out.path()), "ours");
        out.commit();
    }
    os::StagingFile::allow_nameless(true);
    EXPECT_EQ(test::read_bytes(victim), kVictimBytes);
    EXPECT_EQ(test::read_bytes(dir / "result.txt"), "ours");
    EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"result.txt"});
}

// A folder output is copied into a hidden folder beside the target, long enough for the swapper
// to move it away and put a link to its own folder there: the name never goes to that link, and
// the moved folder, the link and the copy are all gone afterwards.
TEST(StagedSwap, FolderTakesItsNameOnlyWhileItIsOurs)
{
    // A busy machine may end the copy before the swapper runs: a few tries, until one is swapped.
    int swaps = 0;
    for (int attempt = 0; attempt < 3 && swaps == 0; ++attempt) {
        test::TempDir dir, elsewhere;
        const std::string lure = elsewhere / "lure";
        ASSERT_EQ(::mkdir(lure.c_str(), 0777), 0);
        bool refused = false;
        {
            Staged pages(dir / "pages", Staged::Kind::Folder);
            // Sparse, so the copy takes a while without using the disk.
            const int fd = ::open((pages.temp() + "/page-001.png").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
            ::close(fd);
            Swapper swapper(dir.path(), elsewhere / "victim", lure);
            try {
                pages.commit();
            } catch (const SysError& e) {
                refused = true;
                EXPECT_EQ(e.code, ELOOP);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            swapper.stop();
            swaps = swapper.swaps();
        }
        EXPECT_EQ(refused, swaps > 0);
        EXPECT_TRUE(test::list_dir(lure).empty());
        if (refused) EXPECT_TRUE(names_left(dir).empty());
        else EXPECT_EQ(names_left(dir), std::vector<std::string>{"pages"});
    }
    EXPECT_GT(swaps, 0) << "every copy ended before the swap: the refusal went untested";
}

// What another program writes for us never lives in the output folder, so there is nothing there
// to swap until the finished file is copied in.
TEST(StagedSwap, HelperOutputStaysOutOfTheOutputFolder)
{
    test::TempDir dir;
    HelperOutput out(dir / "photo.jpg");
    Staged pages(dir / "pages", Staged::Kind::Folder);
    EXPECT_TRUE(test::list_dir(dir.path()).empty());
    EXPECT_NE(out.path().rfind(dir.path(), 0), 0u);
    struct stat st;
    const std::string parent = out.path().substr(0, out.path().rfind('/'));
    ASSERT_EQ(::lstat(parent.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

} // namespace
} // namespace nv::office
