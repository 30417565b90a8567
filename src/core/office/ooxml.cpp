/*
 * Builds the XML parts of two Office Open XML packages, a word-processing document and a
 * presentation, as in-memory name and bytes pairs, and packs such a list into a ZIP file.
 * docx_entries turns text into one paragraph per line. pptx_entries turns rendered page images
 * into one picture slide each, placed by place_picture. Both assemble every part by string
 * concatenation through the small helpers below, and pass user text through xml_escape. write_zip
 * then adds the entries in order with Deflate, returning an empty string on success or libzip's
 * error as text.
 */
#include "ooxml.h"

#include <cerrno>

#include "sys_error.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "pdf_bytes.h"
#include "text/utf8.h"

namespace nv::office {

namespace {

// Every whole part starts with this declaration; rels, types, core, theme and the inline parts all
// prepend it.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kNsTypes = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr const char* kNsRels = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kNsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* kNsP = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr const char* kNsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kNsCp = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr const char* kNsDc = "http://purl.org/dc/elements/1.1/";

// A prefix only: callers append the relationship kind, as in kRel + "styles" or kRel + "slide".
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const std::string kRelCore = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

// override_part prepends this, so callers pass only the tail of the content type, such as
// "officedocument.theme+xml".
const std::string kCtPrefix = "application/vnd.openxmlformats-";

// Slide size in EMU, used by place_picture. The same two numbers are also written literally into
// the sldSz of presentation.xml, so changing them here means changing that string too.
constexpr long long kSlideW = 12192000;
constexpr long long kSlideH = 6858000;

// Id, type and target are inserted without escaping, so callers pass only fixed ids, kRel-built
// types and paths made from numbers.
std::string rel(const std::string& id, const std::string& type, const std::string& target)
{
    return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
}

std::string rels(const std::string& body)
{
    return std::string(kDecl) + "<Relationships xmlns=\"" + kNsRels + "\">" + body + "</Relationships>";
}

std::string override_part(const std::string& part, const std::string& type)
{
    return "<Override PartName=\"" + part + "\" ContentType=\"" + kCtPrefix + type + "\"/>";
}

// The two Default entries cover every .rels and .xml part by extension. `defaults` adds more by
// extension (pptx adds png), and `overrides` types single parts by name.
std::string types(const std::string& defaults, const std::string& overrides)
{
    return std::string(kDecl) + "<Types xmlns=\"" + kNsTypes + "\">" +
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
           defaults + overrides + "</Types>";
}

std::string ns_apr()
{
    return std::string(" xmlns:a=\"") + kNsA + "\" xmlns:r=\"" + kNsR + "\" xmlns:p=\"" + kNsP + "\"";
}

// Group-shape header that starts every spTree here, with the group as shape id 1. The master, the
// layout and each slide reuse it.
const char* kGroupProps = "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";

std::string core(const std::string& inner)
{
    return std::string(kDecl) + "<cp:coreProperties xmlns:cp=\"" + kNsCp + "\" xmlns:dc=\"" + kNsDc + "\">" + inner +
           "</cp:coreProperties>";
}

// Each format list gets three identical entries built in the loop, and the fill list is reused for
// the background fills.
std::string theme()
{
    std::string fills, lines, effects;
    for (int i = 0; i < 3; ++i) {
        fills += "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
        lines += "<a:ln><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>";
        effects += "<a:effectStyle><a:effectLst/></a:effectStyle>";
    }
    auto srgb = [](const char* name, const char* rgb) {
        return std::string("<a:") + name + "><a:srgbClr val=\"" + rgb + "\"/></a:" + name + ">";
    };
    return std::string(kDecl) + "<a:theme xmlns:a=\"" + kNsA + "\" name=\"Office\"><a:themeElements>" +
           "<a:clrScheme name=\"Office\">"
           "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
           "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>" +
           srgb("dk2", "44546A") + srgb("lt2", "E7E6E6") + srgb("accent1", "4472C4") + srgb("accent2", "ED7D31") +
           srgb("accent3", "A5A5A5") + srgb("accent4", "FFC000") + srgb("accent5", "5B9BD5") +
           srgb("accent6", "70AD47") + srgb("hlink", "0563C1") + srgb("folHlink", "954F72") +
           "</a:clrScheme>"
           "<a:fontScheme name=\"Office\">"
           "<a:majorFont><a:latin typeface=\"Calibri Light\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont>"
           "<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont>"
           "</a:fontScheme>"
           "<a:fmtScheme name=\"Office\"><a:fillStyleLst>" +
           fills + "</a:fillStyleLst><a:lnStyleLst>" + lines + "</a:lnStyleLst><a:effectStyleLst>" + effects +
           "</a:effectStyleLst><a:bgFillStyleLst>" + fills +
           "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";
}

} // namespace

// Replaces the five XML special characters with entities and drops control bytes below 0x20 other
// than tab and newline, so a carriage return is dropped too. Bytes from 0x80 up pass unchanged, so
// UTF-8 text stays intact. Example: "a<b" followed by byte 0x01 becomes "a&lt;b".
std::string xml_escape(std::string_view text)
{
    std::string out;
    // Extra room for a few entities before the string has to grow.
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') break;
            out += c;
        }
    }
    return out;
}

// Scales the picture uniformly by the smaller of the two slide-to-picture ratios, so it fills one
// slide dimension, then centres it. Example: 1000 × 1000 gives s = min(12192, 6858) = 6858, so cx
// = cy = 6858000, x = (12192000 − 6858000) / 2 = 2667000 and y = 0.
Placement place_picture(unsigned w, unsigned h)
{
    // A zero width or height counts as 1, so the divisions below never divide by zero.
    w = std::max(w, 1u);
    h = std::max(h, 1u);
    const double s = std::min(static_cast<double>(kSlideW) / w, static_cast<double>(kSlideH) / h);
    auto to_i64 = [](double v) {
        // The negated comparison also catches NaN, so both an out-of-range value and NaN become
        // the largest long long instead of an undefined conversion.
        if (!(v < 9.2e18)) return std::numeric_limits<long long>::max();
        return static_cast<long long>(v);
    };
    Placement p;
    p.cx = to_i64(w * s);
    p.cy = to_i64(h * s);
    // Each offset is half the space left over. It is 0, up to rounding, in the dimension the
    // picture fills.
    p.x = (kSlideW - p.cx) / 2;
    p.y = (kSlideH - p.cy) / 2;
    return p;
}

std::vector<Entry> docx_entries(std::string_view title, std::string_view text)
{
    std::vector<Entry> e;
    e.emplace_back("[Content_Types].xml",
                   types("", override_part("/word/document.xml", "officedocument.wordprocessingml.document.main+xml") +
                                 override_part("/word/styles.xml", "officedocument.wordprocessingml.styles+xml") +
                                 override_part("/docProps/core.xml", "package.core-properties+xml")));
    // The package relationship rId2 points at the core properties. Every part named in any rels
    // file has an override or a Default in [Content_Types].xml.
    e.emplace_back("_rels/.rels",
                   rels(rel("rId1", kRel + "officeDocument", "word/document.xml") + rel("rId2", kRelCore, "docProps/core.xml")));
    e.emplace_back("word/_rels/document.xml.rels", rels(rel("rId1", kRel + "styles", "styles.xml")));
    e.emplace_back("word/styles.xml",
                   std::string(kDecl) + "<w:styles xmlns:w=\"" + kNsW + "\"><w:docDefaults><w:rPrDefault><w:rPr>" +
                       "<w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:eastAsia=\"宋体\"/>"
                       "<w:sz w:val=\"21\"/><w:szCs w:val=\"21\"/></w:rPr></w:rPrDefault></w:docDefaults>"
                       "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                       "<w:qFormat/></w:style></w:styles>");
    std::string body;
    // Each line becomes one paragraph. Trailing whitespace is trimmed, and a line left empty
    // becomes an empty paragraph, so blank lines keep their place. xml:space="preserve" keeps
    // leading spaces.
    const auto lines = split_lines(text);
    for (const auto& line : lines) {
        std::string_view kept = text::trim_end(line);
        if (kept.empty()) body += "<w:p/>";
        else body += "<w:p><w:r><w:t xml:space=\"preserve\">" + xml_escape(kept) + "</w:t></w:r></w:p>";
    }
    // With no lines at all, the body would hold only sectPr, so one empty paragraph is written
    // instead.
    if (lines.empty()) body = "<w:p/>";
    e.emplace_back("word/document.xml",
                   std::string(kDecl) + "<w:document xmlns:w=\"" + kNsW + "\"><w:body>" + body +
                       "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
                       "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\"/></w:sectPr>"
                       "</w:body></w:document>");
    e.emplace_back("docProps/core.xml",
                   core("<dc:title>" + xml_escape(title) + "</dc:title><dc:creator>Nookvale</dc:creator>"));
    return e;
}

// For 1-based slide i, the content-type override, the presentation relationship rIdi, the sldId
// 255 + i and the files slidei.xml, its rels and imagei.png all share the same index, so these
// lists must stay in step. Example: 3 pages give sldIds 256, 257 and 258 with rId1 to rId3.
std::vector<Entry> pptx_entries(const std::vector<PageImage>& pages)
{
    const size_t n = pages.size();
    std::vector<Entry> e;
    std::string overrides = override_part("/ppt/presentation.xml", "officedocument.presentationml.presentation.main+xml") +
                            override_part("/ppt/slideMasters/slideMaster1.xml", "officedocument.presentationml.slideMaster+xml") +
                            override_part("/ppt/slideLayouts/slideLayout1.xml", "officedocument.presentationml.slideLayout+xml") +
                            override_part("/ppt/theme/theme1.xml", "officedocument.theme+xml") +
                            override_part("/docProps/core.xml", "package.core-properties+xml");
    // Slide parts are typed one by one through overrides, while the png Default types every image.
    for (size_t i = 1; i <= n; ++i)
        overrides += override_part("/ppt/slides/slide" + std::to_string(i) + ".xml", "officedocument.presentationml.slide+xml");
    e.emplace_back("[Content_Types].xml", types("<Default Extension=\"png\" ContentType=\"image/png\"/>", overrides));
    e.emplace_back("_rels/.rels", rels(rel("rId1", kRel + "officeDocument", "ppt/presentation.xml")));

    std::string ids, slide_rels;
    // Ids and relationships come from one loop, so each sldId's r:id names the relationship with
    // the same number.
    for (size_t i = 1; i <= n; ++i) {
        ids += "<p:sldId id=\"" + std::to_string(i + 255) + "\" r:id=\"rId" + std::to_string(i) + "\"/>";
        slide_rels += rel("rId" + std::to_string(i), kRel + "slide", "slides/slide" + std::to_string(i) + ".xml");
    }
    e.emplace_back("ppt/presentation.xml",
                   std::string(kDecl) + "<p:presentation" + ns_apr() + ">" +
                       "<p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rIdM\"/></p:sldMasterIdLst>" +
                       "<p:sldIdLst>" + ids + "</p:sldIdLst>" +
                       "<p:sldSz cx=\"12192000\" cy=\"6858000\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>");
    // The master and theme use named ids, rIdM and rIdT, which cannot clash with the numbered
    // slide ids rId1 to rIdN.
    e.emplace_back("ppt/_rels/presentation.xml.rels",
                   rels(rel("rIdM", kRel + "slideMaster", "slideMasters/slideMaster1.xml") +
                        rel("rIdT", kRel + "theme", "theme/theme1.xml") + slide_rels));
    // PowerPoint refuses a master without a colour map.
    e.emplace_back("ppt/slideMasters/slideMaster1.xml",
                   std::string(kDecl) + "<p:sldMaster" + ns_apr() + "><p:cSld><p:spTree>" + kGroupProps +
                       "</p:spTree></p:cSld>"
                       "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\""
                       " accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\""
                       " folHlink=\"folHlink\"/>"
                       "<p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rIdL\"/></p:sldLayoutIdLst></p:sldMaster>");
    // Targets in a part's rels resolve against that part's folder, hence the "../" prefixes.
    e.emplace_back("ppt/slideMasters/_rels/slideMaster1.xml.rels",
                   rels(rel("rIdL", kRel + "slideLayout", "../slideLayouts/slideLayout1.xml") +
                        rel("rIdT", kRel + "theme", "../theme/theme1.xml")));
    e.emplace_back("ppt/slideLayouts/slideLayout1.xml",
                   std::string(kDecl) + "<p:sldLayout" + ns_apr() + " type=\"blank\"><p:cSld><p:spTree>" + kGroupProps +
                       "</p:spTree></p:cSld></p:sldLayout>");
    e.emplace_back("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                   rels(rel("rIdM", kRel + "slideMaster", "../slideMasters/slideMaster1.xml")));
    e.emplace_back("ppt/theme/theme1.xml", theme());
    e.emplace_back("docProps/core.xml", core("<dc:creator>Nookvale</dc:creator>"));
    for (size_t i = 1; i <= n; ++i) {
        const std::string k = std::to_string(i);
        // i is 1-based here, while pages is indexed from 0.
        const Placement p = place_picture(pages[i - 1].width, pages[i - 1].height);
        // The picture takes shape id 2, after the group's id 1 from kGroupProps. Its name carries
        // the 0-based index i − 1, while the part names use i.
        e.emplace_back("ppt/slides/slide" + k + ".xml",
                       std::string(kDecl) + "<p:sld" + ns_apr() + "><p:cSld><p:spTree>" + kGroupProps +
                           "<p:pic><p:nvPicPr><p:cNvPr id=\"2\" name=\"页" + std::to_string(i - 1) +
                           "\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>"
                           "<p:blipFill><a:blip r:embed=\"rId2\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill>"
                           "<p:spPr><a:xfrm><a:off x=\"" + std::to_string(p.x) + "\" y=\"" + std::to_string(p.y) +
                           "\"/><a:ext cx=\"" + std::to_string(p.cx) + "\" cy=\"" + std::to_string(p.cy) +
                           "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>"
                           "</p:spTree></p:cSld></p:sld>");
        // rId2 must match the r:embed of the blip in the slide above, and rId1 ties the slide to
        // the single blank layout.
        e.emplace_back("ppt/slides/_rels/slide" + k + ".xml.rels",
                       rels(rel("rId1", kRel + "slideLayout", "../slideLayouts/slideLayout1.xml") +
                            rel("rId2", kRel + "image", "../media/image" + k + ".png")));
        // The PNG bytes are stored as given. width and height only drive the placement above.
        e.emplace_back("ppt/media/image" + k + ".png", pages[i - 1].png);
    }
    return e;
}

namespace {

// The ZIP writer's error in the words of the other tools: a system error (disk full, a folder
// that cannot be written) by its errno, and never the path of the file being written.
std::string zip_text(zip_error_t* ze, const std::string& path)
{
    // Only system errors carry an errno. Full disk, quota, read-only or denied access go through
    // write_failure, other errnos through sys_text, and libzip's own errors use its message.
    if (zip_error_system_type(ze) == ZIP_ET_SYS) {
        const int sys = zip_error_code_system(ze);
        if (sys == ENOSPC || sys == EDQUOT || sys == EROFS || sys == EACCES || sys == EPERM)
            return write_failure(SysError::from_errno(sys), path);
        return "建不了文件：" + sys_text(sys);
    }
    return "建不了文件：" + std::string(zip_error_strerror(ze));
}

} // namespace

// ZIP_CREATE makes a missing file and ZIP_TRUNCATE drops existing content. Nothing is written
// until zip_close. On any failure, zip_discard abandons the archive without writing it.
std::string write_zip(const std::string& path, const std::vector<Entry>& entries)
{
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        zip_error_t ze;
        // A failed zip_open yields only an int code, so a temporary zip_error_t is built from it
        // to reuse zip_text, then released.
        zip_error_init_with_code(&ze, err);
        std::string text = zip_text(&ze, path);
        zip_error_fini(&ze);
        return text;
    }
    for (const auto& [name, data] : entries) {
        // The last argument 0 means the source does not own or free the bytes. entries must
        // therefore outlive zip_close, which reads them after this loop.
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        zip_int64_t idx = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (idx < 0) {
            // When the add fails, the source still belongs to the caller and is freed here. Once
            // the add succeeds, the archive owns it.
            if (src) zip_source_free(src);
            std::string text = zip_text(zip_get_error(za), path);
            zip_discard(za);
            return text;
        }
        // Compression is set per entry through the index the add returned. A level of 0 leaves
        // libzip's default level.
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0) {
            std::string text = zip_text(zip_get_error(za), path);
            zip_discard(za);
            return text;
        }
    }
    // zip_close does the actual compressing and writing. On failure the archive stays open, so it
    // is discarded.
    if (zip_close(za) != 0) {
        std::string text = zip_text(zip_get_error(za), path);
        zip_discard(za);
        return text;
    }
    // Callers treat an empty string as success.
    return {};
}

} // namespace nv::office
