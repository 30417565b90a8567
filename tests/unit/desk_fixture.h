#pragma once
#include <string>

#include "commands.h"
#include "fake_desktop.h"
#include "temp_dir.h"

namespace nv::test {

// A fake desktop (FakeDesktop or a test's own kind of it), a fresh state record and a
// throw-away data folder (dir/data).
template <class Desk>
struct BasicDeskFixture {
    TempDir dir;
    Desk desk;
    DeskState state;
    Context ctx{desk, state, Paths{dir.str() + "/data", "/opt/My \"App\"/nookvale", "/opt", "", dir.str() + "/config"}};

    BasicDeskFixture() { std::filesystem::create_directories(data()); }

    std::filesystem::path data() const { return dir.path / "data"; }
    std::string log() const { return slurp(data() / "ui.log"); }
    Outcome run(const char* name, const nlohmann::json& args) { return call(name, args, ctx); }
    Outcome run(const char* name, const char* args) { return call(name, nlohmann::json::parse(args), ctx); }
};

using DeskFixture = BasicDeskFixture<FakeDesktop>;

} // namespace nv::test
