// Where the program finds its imaging helper: the installed layout and a build tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "helper.h"

namespace nv::office {
namespace {

namespace fs = std::filesystem;

// Owns a fresh temporary folder for one test and deletes it, with everything under it, when the
// test ends. remove_all is given an error_code so a failed cleanup cannot throw out of the
// destructor.
struct Tree {
    fs::path root;
    Tree()
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template has to live in a writable
        // buffer; the std::string supplies it through data().
        std::string tmpl = (fs::temp_directory_path() / "nv-lookup-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
    }
    ~Tree()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A stand-in helper that answers with the place it was found in.
    void helper(const std::string& rel, const std::string& answer, mode_t mode = 0755) const
    {
        // Parent folders are made first so any nested path works. The default mode 0755 makes the
        // script runnable, while 0644 gives a file that exists but cannot be executed.
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\necho OK " << answer << "\n";
        ::chmod(p.c_str(), mode);
    }
};

struct LookupCase {
    const char* name;
    bool installed;       // usr/libexec/nookvale/nookvale-imaging exists (executable)
    bool beside;          // usr/bin/nookvale-imaging exists (executable)
    bool ok;
    const char* answer;   // which one ran, or the start of the failure text
};

class HelperLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(HelperLookup, RunsTheHelperOfItsOwnLayout)
{
    const auto& c = GetParam();
    Tree t;
    // usr/bin always exists because program_dir points at it, even in the case where no helper is
    // placed at all.
    fs::create_directories(t.root / "usr/bin");
    if (c.installed) t.helper("usr/libexec/nookvale/nookvale-imaging", "installed");
    if (c.beside) t.helper("usr/bin/nookvale-imaging", "beside");
    Env env;
    env.program_dir = (t.root / "usr/bin").string();
    // The helper is looked up from program_dir: the installed copy sits under usr/libexec beside
    // the program folder's parent, and the build-tree copy sits in program_dir itself.
    HelperResult r = run_helper(env, "pdfimg", "in.pdf", "out", "1|", "");
    EXPECT_EQ(r.ok, c.ok) << r.text;
    // rfind with start position 0 only matches at the very beginning, so this checks that the text
    // starts with answer. That lets the failing case match just the opening of its error message.
    EXPECT_EQ(r.text.rfind(c.answer, 0), 0u) << r.text;
}

// Each case's name field becomes the test name. When both helpers exist the installed one must
// win, and with neither the call must fail.
INSTANTIATE_TEST_SUITE_P(Layouts, HelperLookup,
                         ::testing::Values(LookupCase{"installed", true, false, true, "installed"},
                                           LookupCase{"build_tree", false, true, true, "beside"},
                                           LookupCase{"both_prefers_installed", true, true, true, "installed"},
                                           LookupCase{"none", false, false, false, "图像助手起不来："}),
                         [](const auto& info) { return std::string(info.param.name); });

// The installed file exists but has no execute bit, so lookup has to move on to the copy in
// usr/bin instead of failing.
TEST(HelperLookup, SkipsAnInstalledFileThatCannotRun)
{
    Tree t;
    fs::create_directories(t.root / "usr/bin");
    t.helper("usr/libexec/nookvale/nookvale-imaging", "installed", 0644);
    t.helper("usr/bin/nookvale-imaging", "beside");
    Env env;
    env.program_dir = (t.root / "usr/bin").string();
    HelperResult r = run_helper(env, "pdfimg", "in.pdf", "out", "1|", "");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "beside");
}

} // namespace
} // namespace nv::office
