// Build-time generator: compresses every page file with Brotli into a C++ table.
// usage: embed_assets <out.cpp> <root> [--version <v>] <file>...
// Each file is served under its path relative to <root>, so files of the same name in different
// folders stay apart. "@NOOKVALE_VERSION@" in a page becomes <v>, so the pages carry the
// program's own version.
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: embed_assets <out.cpp> <root> [--version <v>] <file>...\n";
        return 2;
    }
    std::string root = argv[2];
    int first = 3;
    std::string version;
    if (argc > 4 && std::string(argv[3]) == "--version") {
        version = argv[4];
        first = 5;
    }
    const std::string marker = "@NOOKVALE_VERSION@";
    if (!root.empty() && root.back() != '/') root += '/';
    std::ostringstream src;
    src << "// Generated at build time from ui/; do not edit.\n#include \"assets.h\"\n\n"
           "namespace nv::assets {\n\n";
    std::vector<std::string> names;
    for (int i = first; i < argc; ++i) {
        std::string path = argv[i];
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << "embed_assets: cannot read " << path << "\n";
            return 1;
        }
        std::string data((std::istreambuf_iterator<char>(in)), {});
        if (!version.empty())
            for (size_t at = data.find(marker); at != std::string::npos; at = data.find(marker, at + version.size()))
                data.replace(at, marker.size(), version);
        size_t cap = BrotliEncoderMaxCompressedSize(data.size());
        if (cap == 0) cap = data.size() + 1024;
        std::vector<uint8_t> out(cap);
        size_t out_size = cap;
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                                   reinterpret_cast<const uint8_t*>(data.data()), &out_size, out.data())) {
            std::cerr << "embed_assets: cannot compress " << path << "\n";
            return 1;
        }
        if (path.compare(0, root.size(), root) != 0) {
            std::cerr << "embed_assets: " << path << " is not under " << root << "\n";
            return 1;
        }
        std::string rel = path.substr(root.size());
        src << "static const unsigned char a" << names.size() << "[] = {";
        for (size_t k = 0; k < out_size; ++k) src << (k % 24 ? "" : "\n") << unsigned(out[k]) << ",";
        src << "};\n";
        names.push_back(rel);
    }
    src << "\nextern const Entry kTable[] = {\n";
    for (size_t i = 0; i < names.size(); ++i)
        src << "    {\"/" << names[i] << "\", a" << i << ", sizeof a" << i << "},\n";
    src << "    {nullptr, nullptr, 0},\n};\n\n} // namespace nv::assets\n";
    std::ofstream(argv[1], std::ios::binary) << src.str();
    return 0;
}
