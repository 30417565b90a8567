// office_run as one whole process, so the bench times it the way it times the peers:
//   nv_office_run TOOL [--range R] [--password P] FILE...
// Prints the result record; exits 0 when no file failed. `nv_office_run --startup` only loads
// (every library the program links) and exits 0: the bench subtracts that, since inside the
// program the tools run in a process that has long started.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <unistd.h>

#include "office.h"

int main(int argc, char** argv)
{
    if (argc == 2 && !std::strcmp(argv[1], "--startup")) return 0;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TOOL [--range R] [--password P] FILE...\n", argv[0]);
        return 2;
    }
    nv::office::Request req;
    req.tool = argv[1];
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--range") && i + 1 < argc) req.range = argv[++i];
        else if (!std::strcmp(argv[i], "--password") && i + 1 < argc) req.password = argv[++i];
        else req.files.emplace_back(argv[i]);
    }
    nv::office::Env env;
    // The imaging helper is looked for beside this program, as the desktop program does.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string path(self, static_cast<size_t>(n));
        env.program_dir = path.substr(0, path.rfind('/'));
    }
    try {
        auto r = nv::office::run(req, env);
        std::printf("%s\n", r.dump().c_str());
        return r["failed"].empty() && !r["done"].empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
