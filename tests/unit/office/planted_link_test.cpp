/*
 * Checks that the ocr, heic and doc2pdf tools never write through a symbolic link planted in the
 * output directory while they run. LinkPlanter watches the directory with inotify on its own
 * thread. Whenever a name starting with .nookvale is deleted or moved away, it creates a link
 * under that same name pointing at a victim file elsewhere. Each case builds its input and runs
 * the tool with the planter alive. It then checks that the victim's bytes and mode are untouched,
 * and that the output is a non-empty regular file or the run reports one failure.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;

// Another user of a shared folder: the moment one of our hidden names is freed, a link to the
// victim takes its place.
class LinkPlanter {
public:
    LinkPlanter(const std::string& dir, const std::string& victim) : m_dir(dir), m_victim(victim)
    {
        // Non-blocking, so a read after poll never stalls the loop that checks m_stop.
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        // Deletion and move-away are the moments when a hidden name becomes free to take.
        EXPECT_GE(::inotify_add_watch(m_fd, dir.c_str(), IN_DELETE | IN_MOVED_FROM), 0);
        // The thread starts only after m_fd and the watch exist, since run reads m_fd at once.
        m_thread = std::thread([this] { run(); });
    }
    ~LinkPlanter()
    {
        m_stop = true;
        // The thread is joined before the fd is closed, so it never polls a closed descriptor.
        m_thread.join();
        ::close(m_fd);
    }

private:
    void run()
    {
        // The two-minute cap ends the thread even if m_stop is never set.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        alignas(inotify_event) char buf[4096];
        while (!m_stop && std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            // The 20 ms timeout means m_stop is noticed within about that long when no events
            // arrive.
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            // Events vary in length: each is the fixed header plus len bytes of name, so the
            // cursor steps by that sum.
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                const std::string name = ev->len ? ev->name : "";
                // The symlink result is ignored, so if the name is taken again first, nothing is
                // planted.
                if (name.rfind(".nookvale", 0) == 0) ::symlink(m_victim.c_str(), (m_dir + "/" + name).c_str());
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    }

    std::string m_dir, m_victim;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct LinkCase {
    const char* name;
    const char* tool;
    const char* input;
    const char* output;
    // make writes the input into the run's directory, and setup, when set, adjusts the Env before
    // the run.
    std::function<void(const test::TempDir&)> make;
    std::function<void(Env&)> setup;
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& os, const LinkCase& c) { return os << c.name; }

class PlantedLink : public ::testing::TestWithParam<LinkCase> {};

// A link planted under a hidden name during the run neither receives the output nor has its
// target's mode changed: the run writes its own file or fails.
TEST_P(PlantedLink, NeverReceivesTheOutput)
{
    const LinkCase& c = GetParam();
    test::TempDir dir, elsewhere;
    const std::string victim = elsewhere / "secret";
    test::write_bytes(victim, "the victim's own bytes");
    // This 0600 mode must still be there after the run.
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    c.make(dir);
    Env env{NV_BIN_DIR};
    if (c.setup) c.setup(env);
    json r;
    {
        // The planter lives only for the run, and its destructor joins the thread, so no link can
        // appear while the results are checked.
        LinkPlanter planter(dir.path(), victim);
        r = test::office(c.tool, {dir / c.input}, "", "", env);
    }
    EXPECT_EQ(test::read_bytes(victim), "the victim's own bytes") << r.dump();
    struct stat st;
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (!r["done"].empty()) {
        ASSERT_EQ(r["done"], json::array({dir / c.output})) << r.dump();
        // lstat rather than stat, so a planted link at the output name would show up as not
        // regular.
        ASSERT_EQ(::lstat((dir / c.output).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_NE(test::read_bytes(dir / c.output), "");
    } else {
        EXPECT_EQ(r["failed"].size(), 1u) << r.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, PlantedLink,
    ::testing::Values(
        LinkCase{"ocr", "ocr", "scan.png", "scan.txt",
                 [](const test::TempDir& d) {
                     ASSERT_EQ(test::run_cmd({"convert", "-size", "900x200", "xc:white", "-pointsize", "48", "-annotate",
                                              "+30+110", "Words to recognise", d / "scan.png"})
                                   .status,
                               0);
                 },
                 {}},
        LinkCase{"heic", "heic", "photo.heic", "photo.jpg",
                 [](const test::TempDir& d) {
                     test::make_image(d / "photo.png", 64, 48);
                     ASSERT_EQ(test::run_cmd({"heif-enc", "-q", "80", d / "photo.png", "-o", d / "photo.heic"}).status, 0);
                 },
                 {}},
        LinkCase{"word", "doc2pdf", "letter.doc", "letter.pdf",
                 [](const test::TempDir& d) { test::write_bytes(d / "letter.doc", "whatever"); },
                 [](Env& env) {
                     // With no office suite listed, the conversion goes to the env.word hook.
                     env.office_suites = std::vector<std::string>{};
                     // Word takes a while to start; then it writes with a plain open.
                     env.word = [](const std::string&, const std::string& out) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                         test::write_bytes(out, "%PDF-1.4 from Word");
                         return true;
                     };
                 }}),
    [](const ::testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace nv::office
