/*
 * Checks two asset helpers. content_type picks a MIME type from a path's extension, adding a UTF-8
 * charset for text kinds and using application/octet-stream when nothing matches. brotli_decode
 * returns the decoded text, or nullopt for input that is cut short or malformed.
 */
#include <gtest/gtest.h>

#include "assets.h"

namespace {

struct TypeCase {
    const char* path;
    const char* type;
};

class ContentType : public testing::TestWithParam<TypeCase> {};

TEST_P(ContentType, ByKind) { EXPECT_EQ(nv::assets::content_type(GetParam().path), GetParam().type); }

INSTANTIATE_TEST_SUITE_P(Kinds, ContentType,
                         testing::Values(TypeCase{"/index.html", "text/html; charset=utf-8"},
                                         TypeCase{"/app.js", "text/javascript; charset=utf-8"},
                                         TypeCase{"/style.css", "text/css; charset=utf-8"},
                                         TypeCase{"/a.json", "application/json; charset=utf-8"},
                                         TypeCase{"/js", "application/octet-stream"}));

TEST(Brotli, DecodesAndRefusesDamage) {
    // "hello" compressed by brotli at quality 11
    const unsigned char ok[] = {0x0b, 0x02, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x03};
    EXPECT_EQ(nv::assets::brotli_decode(ok, sizeof ok), "hello");
    // With the last byte dropped the stream is incomplete, and the decoder must report nothing
    // rather than partial output.
    EXPECT_EQ(nv::assets::brotli_decode(ok, sizeof ok - 1), std::nullopt);  // cut short
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(nv::assets::brotli_decode(junk, sizeof junk), std::nullopt);
}

} // namespace
