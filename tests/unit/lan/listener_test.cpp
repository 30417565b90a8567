#include <gtest/gtest.h>

#include <iostream>
#include <sys/resource.h>
#include <unistd.h>

#include "desk_state.h"
#include "lan/lan.h"

namespace nv::lan {
namespace {

// Without a free descriptor the listener cannot start: one line on standard error, port 0,
// and a share still answers with a link that carries port 0.
void share_without_descriptors(const std::string& path) {
    int lowest = ::dup(0);
    ::close(lowest);
    rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    DeskState state;
    auto answer = share(state, path);
    std::string link = answer[1];
    if (state.lan_port != 0 || link.find(":0/") == std::string::npos) std::exit(2);
    std::exit(0);
}

TEST(ListenerDeathTest, FailureGoesToStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char path[] = "/tmp/nv-lan-share-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    EXPECT_EXIT(share_without_descriptors(path), testing::ExitedWithCode(0),
                "局域网服务起不来：Too many open files");
    ::unlink(path);
}

} // namespace
} // namespace nv::lan
