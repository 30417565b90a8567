#pragma once
#include <string>

namespace nv::test {

// This test program's own path (UTF-8), to start it again in a child mode.
std::string self_path();

// Starts "--child=sleep" as a plain child (it joins our job, if any), writes its process id to
// pid_file, then sleeps a minute.
int start_grandchild_and_sleep(const std::wstring& pid_file);

} // namespace nv::test
