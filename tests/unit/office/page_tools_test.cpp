#include <gtest/gtest.h>

#include "page_range.h"
#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

struct RangeCase {
    const char* range;
    unsigned pages;
    std::vector<unsigned> kept;
};

class Range : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Range, KeepsTheListedPages)
{
    EXPECT_EQ(parse_range(GetParam().range, GetParam().pages), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Table, Range, ::testing::Values(
    RangeCase{"", 10, {1, 2, 3, 4, 5}}, RangeCase{"  ", 3, {1}}, RangeCase{"", 1, {}},
    RangeCase{"5-3, 9\xEF\xBC\x8C" "1", 6, {1, 3, 4, 5}}, RangeCase{"3-", 6, {}}, RangeCase{"-3", 6, {}},
    RangeCase{"abc", 6, {}}, RangeCase{"+2", 6, {2}}, RangeCase{"0", 6, {}}, RangeCase{"1-100", 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    RangeCase{"2 - 3,,3, 4294967295, 4294967296-1", 5, {2, 3}}, RangeCase{"1-2-3", 5, {}}));

struct SplitCase {
    const char* range;
    unsigned pages;
    const char* output;   // "" when the file fails
    const char* reason;
    std::vector<int> kept;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, WritesTheKeptPagesOrSaysWhy)
{
    const auto& c = GetParam();
    test::TempDir dir;
    test::make_text_pdf(dir / "s.pdf", "s", c.pages);
    json r = office("split", {dir / "s.pdf"}, c.range);
    if (*c.output == '\0') {
        EXPECT_EQ(r["failed"], json::array({json::array({"s.pdf", c.reason})}));
        EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"s.pdf"});
        return;
    }
    ASSERT_EQ(r["done"], json::array({dir / c.output})) << r.dump();
    EXPECT_TRUE(test::qpdf_check(dir / c.output));
    EXPECT_EQ(test::pdf_pages(dir / c.output), static_cast<int>(c.kept.size()));
    for (size_t i = 0; i < c.kept.size(); ++i) {
        const std::string want = "s-p" + std::to_string(c.kept[i]) + "\n";
        EXPECT_EQ(test::pdf_text(dir / c.output, int(i) + 1, int(i) + 1).rfind(want, 0), 0u) << want;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Split, ::testing::Values(
    SplitCase{"", 10, "s-1-5页.pdf", "", {1, 2, 3, 4, 5}},
    SplitCase{"", 3, "s-1-1页.pdf", "", {1}},
    SplitCase{"", 1, "", "页码填得不对，比如 1-3,5", {}},
    SplitCase{"5-3, 9\xEF\xBC\x8C" "1", 6, "s-1-4页.pdf", "", {1, 3, 4, 5}},
    SplitCase{"2-5", 6, "s-2-4页.pdf", "", {2, 3, 4, 5}},
    SplitCase{"3-", 6, "", "页码填得不对，比如 1-3,5", {}},
    SplitCase{"+2", 6, "s-2-1页.pdf", "", {2}},
    SplitCase{"0", 6, "", "页码填得不对，比如 1-3,5", {}},
    SplitCase{"1-100", 10, "", "这几页就是全部，没得拆", {}}));

// An encrypted file and the way the shared open reports it.
class Encrypted : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::make_text_pdf(m_dir / "plain.pdf", "secret", 4);
        ASSERT_EQ(test::run_cmd({"qpdf", "--encrypt", "pw", "owner", "256", "--", m_dir / "plain.pdf", m_dir / "aes256.pdf"}).status, 0);
        ASSERT_EQ(test::run_cmd({"qpdf", "--allow-weak-crypto", "--encrypt", "pw", "owner", "128", "--use-aes=n", "--",
                                 m_dir / "plain.pdf", m_dir / "rc4.pdf"}).status, 0);
        ASSERT_EQ(test::run_cmd({"qpdf", "--encrypt", "pw", "owner", "128", "--use-aes=y", "--", m_dir / "plain.pdf",
                                 m_dir / "aes128.pdf"}).status, 0);
    }
    test::TempDir m_dir;
};

TEST_F(Encrypted, SharedOpenAsksForThePasswordAndChecksIt)
{
    json r = office("split", {m_dir / "aes256.pdf"}, "1");
    EXPECT_EQ(r["failed"], json::array({json::array({"aes256.pdf", "这份 PDF 有密码，得先填密码"})}));
    r = office("compress", {m_dir / "rc4.pdf"}, "", "nope");
    EXPECT_EQ(r["failed"], json::array({json::array({"rc4.pdf", "密码不对，解不开"})}));
    r = office("split", {m_dir / "aes128.pdf"}, "2", "pw");
    ASSERT_EQ(r["done"], json::array({m_dir / "aes128-2-1页.pdf"})) << r.dump();
    EXPECT_EQ(test::pdf_text(m_dir / "aes128-2-1页.pdf").rfind("secret-p2", 0), 0u);
}

TEST_F(Encrypted, DecryptOpensOtherToolsSchemesAndReportsTheReadersTexts)
{
    json r = office("decrypt", {m_dir / "rc4.pdf", m_dir / "aes128.pdf", m_dir / "aes256.pdf", m_dir / "plain.pdf"}, "", "pw");
    EXPECT_EQ(r["done"], json::array({m_dir / "rc4-已解密.pdf", m_dir / "aes128-已解密.pdf", m_dir / "aes256-已解密.pdf"}));
    EXPECT_EQ(r["failed"], json::array({json::array({"plain.pdf", "这份本来就没有密码"})}));
    for (const auto& out : r["done"]) {
        EXPECT_TRUE(test::qpdf_check(out));
        EXPECT_EQ(test::run_cmd({"qpdf", "--is-encrypted", out}).status, 2) << out;
        EXPECT_EQ(test::pdf_text(out, 3, 3).rfind("secret-p3", 0), 0u);
    }
    r = office("decrypt", {m_dir / "rc4.pdf"}, "", "wrong");
    EXPECT_EQ(r["failed"], json::array({json::array({"rc4.pdf", "解不开：the supplied password is incorrect"})}));
    r = office("decrypt", {m_dir / "rc4.pdf"});
    EXPECT_EQ(r["failed"], json::array({json::array({"rc4.pdf", "要先输入这份 PDF 的密码"})}));
    // A security handler version nobody implements.
    std::string odd = test::read_bytes(m_dir / "rc4.pdf");
    const size_t v = odd.find("/V 2");
    ASSERT_NE(v, std::string::npos);
    odd[v + 3] = '9';
    test::write_bytes(m_dir / "odd.pdf", odd);
    r = office("decrypt", {m_dir / "odd.pdf"}, "", "pw");
    EXPECT_EQ(r["failed"],
              json::array({json::array({"odd.pdf", "解不开：the document uses an encryption scheme that is not supported"})}));
}

TEST_F(Encrypted, EncryptWritesAes256WithAFreshIdentifierPerFile)
{
    test::make_text_pdf(m_dir / "other.pdf", "other", 2);
    json r = office("encrypt", {m_dir / "plain.pdf", m_dir / "other.pdf", m_dir / "rc4.pdf"}, "", "开门 sesame");
    ASSERT_EQ(r["done"], json::array({m_dir / "plain-已加密.pdf", m_dir / "other-已加密.pdf"})) << r.dump();
    EXPECT_EQ(r["failed"], json::array({json::array({"rc4.pdf", "这份已经有密码了，先解掉再重设"})}));
    const std::string enc = m_dir / "plain-已加密.pdf";
    test::Cmd show = test::run_cmd({"qpdf", "--password=开门 sesame", "--show-encryption", enc});
    EXPECT_NE(show.out.find("R = 6"), std::string::npos) << show.out;
    EXPECT_EQ(test::pdf_pages(enc), -1);  // no password, no pages
    // qpdf's command line gives back the content with the password.
    ASSERT_EQ(test::run_cmd({"qpdf", "--password=开门 sesame", "--decrypt", enc, m_dir / "back.pdf"}).status, 0);
    EXPECT_EQ(test::pdf_text(m_dir / "back.pdf"), test::pdf_text(m_dir / "plain.pdf"));
    // Our own decrypt too.
    r = office("decrypt", {enc}, "", "开门 sesame");
    ASSERT_EQ(r["done"].size(), 1u) << r.dump();
    EXPECT_EQ(test::pdf_text(r["done"][0]), test::pdf_text(m_dir / "plain.pdf"));
    // Two files never share an identifier.
    auto id_of = [&](const std::string& path) {
        const std::string t = test::run_cmd({"qpdf", "--password=开门 sesame", "--show-object=trailer", path}).out;
        const size_t at = t.find("/ID [");
        return at == std::string::npos ? t : t.substr(at, 40);
    };
    EXPECT_NE(id_of(enc), id_of(m_dir / "other-已加密.pdf"));
}

TEST(Merge, PagesInChoiceOrderUnderOneNewTree)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "a.pdf", "a", 2);
    test::make_text_pdf(dir / "b.pdf", "b", 3);
    json r = office("merge", {dir / "a.pdf", dir / "b.pdf"});
    ASSERT_EQ(r["done"], json::array({dir / "a-合并.pdf"})) << r.dump();
    const std::string out = dir / "a-合并.pdf";
    EXPECT_TRUE(test::qpdf_check(out));
    ASSERT_EQ(test::pdf_pages(out), 5);
    const char* want[] = {"a-p1", "a-p2", "b-p1", "b-p2", "b-p3"};
    for (int p = 1; p <= 5; ++p) EXPECT_EQ(test::pdf_text(out, p, p).rfind(want[p - 1], 0), 0u) << p;
    EXPECT_EQ(test::run_cmd({"qpdf", "--show-npages", out}).out, "5\n");
}

TEST(Merge, LeavesOutEncryptedAndBrokenFilesAndGoesOn)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "one.pdf", "one", 1);
    test::make_text_pdf(dir / "p.pdf", "p", 1);
    ASSERT_EQ(test::run_cmd({"qpdf", "--encrypt", "x", "y", "256", "--", dir / "p.pdf", dir / "two.pdf"}).status, 0);
    test::make_text_pdf(dir / "three.pdf", "three", 2);
    const std::string whole = test::read_bytes(dir / "three.pdf");
    test::write_bytes(dir / "cut.pdf", whole.substr(0, 60));
    test::write_bytes(dir / "words.pdf", "hello, I am not a PDF");
    json r = office("merge", {dir / "one.pdf", dir / "two.pdf", dir / "cut.pdf", dir / "words.pdf", dir / "three.pdf"});
    ASSERT_EQ(r["done"], json::array({dir / "one-合并.pdf"}));
    ASSERT_EQ(r["failed"].size(), 3u) << r.dump();
    EXPECT_EQ(r["failed"][0], json::array({"two.pdf", "这份有密码，先用「去掉 PDF 密码」解掉再合并"}));
    for (int i : {1, 2}) EXPECT_EQ(r["failed"][i][1].get<std::string>().rfind("打不开：", 0), 0u) << r["failed"][i];
    EXPECT_EQ(test::pdf_pages(dir / "one-合并.pdf"), 3);
}

TEST(Compress, ShrinksLooseFilesAndRefusesCompactOnes)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "loose.pdf", "loose", 30);
    json r = office("compress", {dir / "loose.pdf"});
    ASSERT_EQ(r["done"], json::array({dir / "loose-压缩.pdf"})) << r.dump();
    const std::string out = dir / "loose-压缩.pdf";
    EXPECT_TRUE(test::qpdf_check(out));
    EXPECT_LT(test::read_bytes(out).size(), test::read_bytes(dir / "loose.pdf").size() / 2);
    EXPECT_EQ(test::pdf_text(out), test::pdf_text(dir / "loose.pdf"));
    // Its own output is as compact as it gets: the output is removed and the file reported.
    r = office("compress", {out});
    EXPECT_EQ(r["failed"], json::array({json::array({"loose-压缩.pdf", "这份本来就很紧凑，压不小"})}));
    EXPECT_TRUE(r["done"].empty());
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"loose-压缩.pdf", "loose.pdf"}));
}

} // namespace
} // namespace nv::office
