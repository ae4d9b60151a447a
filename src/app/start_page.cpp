/*
 * Builds the start page, with the about text on the left, the news view on the right and a button
 * for the instructions. SetAddresses may be called later with the configured pages. A news address
 * that names no local file puts the built-in news back. The button tries the configured address,
 * then the installed help files, then signals helpWanted so that the owner can show its own help.
 */
#include "app/start_page.h"

#include <QFileInfo>

#include "app/anchor_layout.h"
#include "app/placing.h"
#include "package/patterns.h"

namespace morvane::app {

namespace {

constexpr const char* kOfflineNews =
    "<h3>最新消息</h3>"
    "<p><b>V3.1.0</b></p>"
    "<ul>"
    "<li>图片可以直接上传到自己的淘宝图片空间（默认），也可以保存在数据包旁边的文件夹中。</li>"
    "<li>“登陆淘宝图片空间”窗口记住登录和上次选择的文件夹，下次打开时自动列出文件夹。</li>"
    "<li>可选删除参加“图片护盾”或“实拍保护”的图片；无法检查的图片保留，并在“处理完成！”窗口中列出。</li>"
    "<li>下载或上传失败的图片在“处理完成！”窗口中列出原因，仍在列表中的地址再点“开始处理”即可重试。</li>"
    "<li>可在“搬家配置”中设置同时下载的线程数（1～16，默认2）。</li>"
    "<li>支持天猫店淘宝助理5.36导出的数据包。</li>"
    "</ul>"
    "<p>第一次使用请点击上方的“处理向导”，或查看“使用帮助”。</p>";

}  // namespace

const char* const StartPage::kAbout =
    "Morvane淘宝图片搬家工具\n\n"
    "用淘宝助理发布宝贝时，如果宝贝描述里的图片存放在别人的图片空间或其他平台上，淘宝会拒绝发布，并提示"
    "“您不能使用他人图片空间中的图片”。\n\n"
    "本工具读取淘宝助理导出的数据包（CSV文件），列出描述里引用的全部图片地址，逐张下载，再把数据包里的图片地址"
    "改成您可以使用的图片：\n"
    "· 上传到您自己的淘宝图片空间（默认）：开始处理时在“登陆淘宝图片空间”窗口中登录并选择文件夹，"
    "数据包里写入图片空间的地址；\n"
    "· 或者保存在数据包旁边的“数据包名+描述图片”文件夹中（在“搬家配置”中取消勾选上传），"
    "数据包里写入本地图片，之后用淘宝助理上传宝贝和图片。\n\n"
    "使用步骤：选择数据包 → 添加到列表 → 开始处理。详细说明请看“使用帮助”。";

StartPage::StartPage(Prompts& prompts, QWidget* parent) : QWidget(parent), prompts_(prompts) {
  setObjectName("startPage");
  resize(kPageDesign);
  aboutText = Place(new QPlainTextEdit(QString::fromUtf8(kAbout), this), 18, 21, 288, 280);
  aboutText->setReadOnly(true);
  newsView = Place(new QTextBrowser(this), 312, 21, 374, 280);
  newsView->setOpenExternalLinks(true);
  newsView->setHtml(kOfflineNews);
  instructionsButton = Place(new QPushButton("使用说明", this), 524, 406, 96, 32);
  // The size set by resize above is the design size the anchors start from, so the resize has to
  // come first.
  auto* layout = new AnchorLayout(this, size());
  layout->Anchor(aboutText, {0, 0, 0, 1});
  layout->Anchor(newsView, kGrow);
  layout->Anchor(instructionsButton, kFollowCorner);
  aboutText->setObjectName("aboutText");
  newsView->setObjectName("newsView");
  instructionsButton->setObjectName("instructionsButton");
  connect(instructionsButton, &QPushButton::clicked, this, &StartPage::OpenInstructions);
}

void StartPage::SetAddresses(const QString& news, const QString& instructions) {
  instructions_ = instructions;
  if (!ShowLocalPage(newsView, news)) newsView->setHtml(kOfflineNews);
}

void StartPage::OpenInstructions() {
  if (!instructions_.isEmpty()) {
    prompts_.openUrl(QUrl::fromUserInput(instructions_));
    return;
  }
  // The first help file that exists wins: beside the program, then in the shared folder of an
  // installation. The signal goes out only when both are absent.
  for (const QString& candidate : {Q(ProgramDirectory()) + "help.html", Q(ProgramDirectory()) + "../share/morvane/help.html"}) {
    if (QFileInfo::exists(candidate)) {
      prompts_.openUrl(QUrl::fromLocalFile(QFileInfo(candidate).absoluteFilePath()));
      return;
    }
  }
  emit helpWanted();
}

bool ShowLocalPage(QTextBrowser* view, const QString& address) {
  // The views show local pages only; anything else falls back to what the
  // program carries.
  const QUrl url = address.isEmpty() ? QUrl() : QUrl::fromUserInput(address);
  // A web address, a folder and a missing file all end here with the view untouched, so the caller
  // can put its own text in.
  if (!url.isValid() || !url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile()) return false;
  view->setSource(url);
  return true;
}

}  // namespace morvane::app
