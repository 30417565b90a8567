/*
 * Turns system error numbers into Chinese messages for the user: sys_text maps an errno value to a
 * sentence, while write_failure and read_failure put a tool's prefix before a SysError's text,
 * with disk-full and unwritable-folder errors getting their own sentence.
 */
#include "sys_error.h"
#include "text/utf8.h"

#include "names.h"

namespace nv::office {

// Codes the user cannot tell apart share one message; any unlisted code gets a generic sentence
// with its number, e.g. 22 gives "系统出错了（错误码 22）".
std::string sys_text(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT: return "磁盘满了，腾点地方再来";
    case EROFS: return "磁盘是只读的";
    case EACCES:
    case EPERM: return "没有权限";
    case ENOENT: return "找不到这个文件或文件夹";
    case ENOTDIR: return "路径里有一段不是文件夹";
    case EISDIR: return "这是个文件夹，不是文件";
    case ENAMETOOLONG: return "名字太长了";
    case EIO: return "读写出错了，磁盘可能有问题";
    case ENOMEM: return "内存不够了";
    case EMFILE:
    case ENFILE: return "同时打开的文件太多了";
    case EEXIST: return "同名的已经有了";
    case EFBIG: return "文件太大了";
    case ELOOP: return "链接绕成了圈";
    case ETXTBSY:
    case EBUSY: return "文件正被别的程序占用";
    default: return "系统出错了（错误码 " + std::to_string(err) + "）";
    }
}

// Chooses by e.code, not by the text, so a SysError built without a number (code 0) takes the
// default branch.
std::string write_failure(const SysError& e, const std::string& target)
{
    switch (e.code) {
    case ENOSPC:
    case EDQUOT: return "磁盘满了，腾点地方再来";
    case EROFS:
    case EACCES:
    case EPERM: {
        const std::string folder = folder_of(target);
        // An empty folder is shown as ".", so the message never ends in nothing.
        return "这个文件夹不能写：" + (folder.empty() ? std::string(".") : text::utf8_lossy(folder));
    }
    default: return std::string("写不出来：") + e.what();
    }
}

std::string read_failure(const SysError& e) { return std::string("打不开：") + e.what(); }

} // namespace nv::office
