#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "os/files.h"
#include "platform.h"
#include "win/word.h"

namespace {

namespace w = nv::platform::win;
using Kind = w::WordResult::Kind;
using namespace std::chrono_literals;

struct Folder {
    std::string path = nv::os::make_private_temp_dir("nv-word-").value_or("");
    ~Folder() { nv::os::remove_all_quiet(path); }
};

// Wine registers no Word: the answer is "no Word", quickly, and nothing is written.
TEST(Word, NotRegisteredAnswersNoWord) {
    Folder dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string input = dir.path + "\\报告.docx", output = dir.path + "\\报告.pdf";
    std::ofstream(input) << "PK";
    const auto start = std::chrono::steady_clock::now();
    auto r = w::word_to_pdf(input, output, 30s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(r.kind, Kind::NoWord) << r.detail;
    EXPECT_NE(r.detail.find("Word.Application"), std::string::npos) << r.detail;
    EXPECT_FALSE(nv::os::exists(output));
    EXPECT_EQ(nv::platform::word_to_pdf(input, output, 30).kind, nv::platform::WordOutcome::Kind::NoWord);
}

// A registered automation object that is not Word: created, then the first Word-only call
// fails by name, and the answer is a failure, not "no Word".
TEST(Word, AnAutomationObjectThatIsNotWordFailsByName) {
    Folder dir;
    const std::string input = dir.path + "\\a.docx", output = dir.path + "\\a.pdf";
    std::ofstream(input) << "PK";
    auto r = w::word_to_pdf(input, output, 30s, L"Scripting.Dictionary");
    EXPECT_EQ(r.kind, Kind::Failed) << r.detail;
    EXPECT_EQ(r.detail.rfind("Visible：", 0), 0u) << r.detail;
    EXPECT_FALSE(nv::os::exists(output));
}

} // namespace
