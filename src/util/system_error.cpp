/*
 * Turns an errno value into a fixed Chinese phrase through a single switch, in which codes that
 * mean much the same to a user share one phrase.
 */
#include "util/system_error.h"

#include <cerrno>

namespace morvane {

std::string SystemErrorChinese(int e) {
  switch (e) {
    case ENOENT: return "文件或文件夹不存在";
    case EACCES:
    case EPERM: return "没有访问权限";
    case EISDIR: return "这是一个文件夹，不是文件";
    case ENOTDIR: return "路径中有一段不是文件夹";
    case ENOSPC: return "磁盘空间不足";
#ifdef EDQUOT  // a quota error of POSIX systems only
    case EDQUOT: return "超出了磁盘配额";
#endif
    case EROFS: return "磁盘是只读的";
    case EIO: return "读写磁盘时出错";
    case ENAMETOOLONG: return "文件名太长";
    case EEXIST: return "已有同名的文件";
    case EBUSY:
    case ETXTBSY: return "文件正被其他程序使用";
    case EMFILE:
    case ENFILE: return "打开的文件太多";
    case ELOOP: return "链接层数太多";
    case EFBIG: return "文件太大";
    case ENOMEM: return "内存不足";
    case EXDEV: return "不能跨磁盘移动";
    case EINVAL: return "参数无效";
    // The number stays in the phrase, so two codes without a phrase of their own can still be told
    // apart.
    default: return "系统错误（错误码 " + std::to_string(e) + "）";
  }
}

}  // namespace morvane
