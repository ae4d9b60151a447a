/*
 * Turns the kinds of failure a load or a start can report into the Chinese text shown in the
 * window. The functions keep no state: they pick a sentence by enum value and join the path or
 * folder to it. A kind without a text of its own gives a general sentence for load errors and an
 * empty string for the other two.
 */
#include "app/messages.h"

#include <cerrno>

#include "util/system_error.h"

namespace morvane::app {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

QString LoadErrorText(const LoadResult& r, const QString& path) {
  switch (r.problem) {
    case LoadProblem::CannotRead:
      return "无法读取数据包：\n" + path + "\n\n原因：" + Q(SystemErrorChinese(r.errorNumber));
    case LoadProblem::NotAFile:
      // One kind covers everything that is not a regular file; the error number EISDIR tells a
      // folder from, say, a device or a pipe.
      return r.errorNumber == EISDIR ? "选择的是一个文件夹，不是数据包文件：\n" + path
                                     : "选择的不是普通文件，无法读取：\n" + path;
    case LoadProblem::ChangedWhileRead:
      return "读取时文件正被其他程序改动，请稍后再点“添加到列表”：\n" + path;
    case LoadProblem::TooLarge:
      // Whole-number division: a limit of 10485760 bytes would read as 10 MB. The path is joined
      // after arg(), so a "%1" in a file name stays as it is.
      return QString("文件大于 %1 MB，不是淘宝助理导出的数据包：\n").arg(kMaxPackageBytes / (1024 * 1024)) + path;
    case LoadProblem::NulInUtf16:
    case LoadProblem::ZeroBytes:
      return "该文件不是文本文件，不是淘宝助理导出的数据包（CSV 文件）：\n" + path;
    case LoadProblem::Empty:
      return "文件是空的，不是淘宝助理导出的数据包：\n" + path;
    case LoadProblem::None:
      break;
  }
  return "无法读取数据包：\n" + path;
}

QString NoPicturesText(NoPicturesHint hint) {
  switch (hint) {
    case NoPicturesHint::NotAPackage:
      return "没有找到图片地址：该文件看起来不是淘宝助理导出的数据包。\n\n"
             "请在淘宝助理中选中宝贝，导出 CSV 数据包，再选择导出的文件。";
    case NoPicturesHint::Assistant536Cells:
      return "没有找到图片地址：这个数据包的宝贝描述是天猫店淘宝助理5.36导出的加密格式。\n\n"
             "是否勾选“搬家配置”中的“天猫店淘宝助理5.36导出数据包处理后导入淘宝助理5.36”，并重新添加到列表？";
    case NoPicturesHint::None:
      break;
  }
  return {};
}

QString StartRefusalText(StartRefusal why, const QString& path, const QString& folder) {
  switch (why) {
    case StartRefusal::PackageInUse:
      return "该数据包正在被另一个处理使用，请等它结束后再开始处理！\r\n" + path;
    case StartRefusal::PackageUnreadable:
      return "无法打开数据包：" + path + "\n请检查文件是否还在、是否有读取权限。";
    case StartRefusal::ImageFolderUnusable:
      return "无法创建图片文件夹：" + folder + "\n请检查数据包所在的文件夹是否可以写入，以及那里是否有同名的文件。";
    case StartRefusal::PackageNotSavable:
      return "数据包无法保存，没有开始处理：" + path + "\n请检查数据包是否只读、所在的文件夹是否可以写入。";
    case StartRefusal::LocalAddressUnfit:
      return "图片文件夹的路径中含有会破坏数据包的字符：" + folder + "\n请把数据包移到其他文件夹，或给文件夹改名后再处理。";
    case StartRefusal::HyperlinkTargetUnfit:
      return "超链接替换地址无法写入数据包，请在“搬家配置”页修改后再处理。";
  }
  return {};
}

}  // namespace morvane::app
