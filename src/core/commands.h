#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "args.h"
#include "context.h"

namespace nv {

// Where a command's work runs: the window's thread, or a worker (Blocking: the blocking pool).
enum class Runs { Window, Worker, Blocking };

// A call whose arguments have been read, ready to run.
using Job = std::function<nlohmann::json(Context&)>;

struct Command {
    std::string_view name;
    Runs runs;
    Job (*read)(const Args&);
};

const std::vector<Command>& command_table();

struct Prepared {
    Runs runs;
    Job job;
};

// Finds the command and reads its arguments; throws Failure for an unknown name or bad arguments.
Prepared prepare(std::string_view name, const nlohmann::json& args);

struct Outcome {
    bool ok = false;
    nlohmann::json value;  // the result, or the failure text
};

// Runs a job; every exception becomes the failure text. Never throws.
Outcome execute(const Job& job, Context& ctx) noexcept;
// prepare + execute in one step, for window-thread callers and tests.
Outcome call(std::string_view name, const nlohmann::json& args, Context& ctx) noexcept;

} // namespace nv
