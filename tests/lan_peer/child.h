#pragma once
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nv::lan::test {

// A program run with pipes on its standard streams; killed and reaped when dropped, so a failed
// test leaves nothing running.
class Child {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The first line of its standard output, without the newline; empty when none came in time.
    std::string read_line(Deadline deadline);
    // Closes its standard input and waits for the exit; -1 when it did not end in time.
    int finish(Deadline deadline);
    const std::string& out() const { return m_out; }
    const std::string& err() const { return m_err; }

private:
    bool pump(Deadline deadline);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    std::string m_out;
    std::string m_err;
};

} // namespace nv::lan::test
