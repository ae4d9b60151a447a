/*
 * Checks the Chinese text for common errno values through a table; EACCES and EPERM share one
 * text, and an unlisted code such as 9999 is shown by number.
 */
#include "util/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace morvane {
namespace {

TEST(SystemErrorChinese, CommonErrorsAndTheRest) {
  struct Case { int e; const char* text; } cases[] = {
      {ENOENT, "文件或文件夹不存在"}, {EACCES, "没有访问权限"}, {EPERM, "没有访问权限"},
      {EISDIR, "这是一个文件夹，不是文件"}, {ENOSPC, "磁盘空间不足"}, {EROFS, "磁盘是只读的"},
      {EIO, "读写磁盘时出错"}, {EEXIST, "已有同名的文件"}, {9999, "系统错误（错误码 9999）"},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemErrorChinese(c.e), c.text) << c.e;
}

}  // namespace
}  // namespace morvane
