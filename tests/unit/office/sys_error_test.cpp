/*
 * Checks that write_failure and read_failure turn errno values into fixed user messages, and that
 * write messages name the folder holding the target.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "sys_error.h"

namespace nv::office {
namespace {

struct WriteCase {
    int err;
    const char* target;
    const char* text;
};

class WriteFailure : public ::testing::TestWithParam<WriteCase> {};

// System errors read as sentences; the folder named is the output's, never a staging path.
TEST_P(WriteFailure, SaysWhatTheUserCanDo)
{
    const auto& c = GetParam();
    EXPECT_EQ(write_failure(SysError::from_errno(c.err), c.target), c.text);
}

// ENOSPC and EDQUOT share one message; a bare name such as a.pdf has the folder "."; EOWNERDEAD,
// with no message of its own, shows its number, 130 on Linux.
INSTANTIATE_TEST_SUITE_P(Table, WriteFailure, ::testing::Values(
    WriteCase{ENOSPC, "/home/u/docs/a.pdf", "磁盘满了，腾点地方再来"},
    WriteCase{EDQUOT, "/home/u/docs/a.pdf", "磁盘满了，腾点地方再来"},
    WriteCase{EROFS, "/media/cd/a.pdf", "这个文件夹不能写：/media/cd"},
    WriteCase{EACCES, "/srv/报告/a.pdf", "这个文件夹不能写：/srv/报告"},
    WriteCase{EPERM, "a.pdf", "这个文件夹不能写：."},
    WriteCase{EIO, "/home/u/a.pdf", "写不出来：读写出错了，磁盘可能有问题"},
    WriteCase{EOWNERDEAD, "/home/u/a.pdf", "写不出来：系统出错了（错误码 130）"}));

TEST(ReadFailure, NamesTheReason)
{
    EXPECT_EQ(read_failure(SysError::from_errno(ENOENT)), "打不开：找不到这个文件或文件夹");
    EXPECT_EQ(read_failure(SysError::from_errno(EACCES)), "打不开：没有权限");
}

} // namespace
} // namespace nv::office
