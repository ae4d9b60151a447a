// The driver of docs/report_screenshot.sh: a real run in upload mode against
// the loopback picture server and image space, with pictures the image
// space refuses, pictures under image protection and one picture that is
// gone, then its report window photographed with ImageMagick's import under
// a virtual X display. Usage: report_shot OUTPUT-FILE
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>

#include "app/startup.h"
#include "app/windows.h"
#include "imagespace/upload_mode.h"
#include "package/load.h"
#include "run/net_fetcher.h"
#include "run/run_control.h"
#include "tools/imagespace_server.h"
#include "tools/picture_server.h"

namespace {

using namespace morvane;

// Stands in for the user interface: AskStop answers yes, and LoginForUpload returns true because
// main has already confirmed the session. OpenReport keeps a copy of the report, which main shows
// once the run has ended.
class Host : public RunHost {
 public:
  CompletionReport report;
  void NothingToRun() override {}
  void CannotStart(StartRefusal, const std::string&) override {}
  Answer AskStop() override { return Answer::Yes; }
  void ControlsChanged(const ControlState&) override {}
  void OpenReport(const CompletionReport& r) override { report = r; }
  bool LoginForUpload() override { return true; }
};

// main never enters the application's event loop, so the window is mapped and painted only while
// events are processed here.
void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: report_shot OUTPUT-FILE\n");
    return 2;
  }
  QApplication app(argc, argv);
  app::SetUpApplication();
  tools::PictureServer pictures;
  tools::ImageSpaceServer space;
  if (!pictures.Start({}) || !space.Start({})) return 1;
  QTemporaryDir dir;
  std::string cells;
  std::vector<std::string> paths;
  // These take indexes 0 to 15, so the missing banner added next is paths[16].
  for (int i = 1; i <= 16; ++i) paths.push_back("/img/detail" + std::to_string(i) + ".jpg");
  paths.push_back("/404/old-banner.jpg");
  // The quotes are doubled because the cells go inside a quoted CSV field: src=""x"" is read back
  // as src="x".
  for (const std::string& p : paths) cells += "<img src=\"\"" + pictures.base() + p + "\"\">";
  const std::string package = dir.filePath("宝贝数据.csv").toStdString();
  // The temporary stream is closed at the end of this statement, so the whole package is on disk
  // before LoadPackage reads it.
  std::ofstream(package, std::ios::binary) << "version 1.00\r\n\"title\"\t\"" << cells << "\"\r\n";

  space.RefuseEveryNthPicture(7);
  // The indexes count from 0, so the protected pictures are detail4.jpg and detail12.jpg. The
  // server knows them by a name made from their bytes, not by their path.
  for (int i : {3, 11}) space.SetProtected(tools::ImageSpaceServer::PictureName(tools::PictureBytes(paths[i])));

  imagespace::ImageSpaceHosts hosts;
  hosts.imageSpace = hosts.item = space.base();
  imagespace::ImageSpaceSession session;
  session.Confirm(space.Login(), "1001", false, false, "宝贝图片");
  RunState state;
  ChoosePackage(state, package);
  state.settings.failurePolicy = FailurePolicy::Keep;
  state.settings.uploadToImageSpace = true;
  state.settings.removeProtectedImages = true;
  state.settings.imageSpaceFolder = "宝贝图片";
  OperationLog log;
  LoadPackage(state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), log);
  Host host;
  auto fetcher = MakeNetImageFetcher();
  imagespace::UploadSuccessHandler handler(session, imagespace::UploadModeOptions{hosts, std::chrono::seconds(60),
                                                                                   std::chrono::seconds(60), {}});
  RunController run(state, log, host, *fetcher);
  run.SetWorkers(1);  // the same pictures fail at every making
  run.SetUploadHandler(&handler);
  // The exit code tells which step failed: 1 a server, 2 the arguments, 3 the start of the run, 4
  // the photograph.
  if (!run.StartRun()) return 3;
  run.WaitUntilEnded();

  app::ReportWindow window(host.report, nullptr, [](const QUrl&) {});
  window.move(0, 0);
  window.show();
  Pump(800);
  const QRect r = window.frameGeometry();
  const QString crop = QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
  // The whole root window is grabbed and cut to the frame, for example 600x400+0+0, so the window
  // must still be showing. execute waits for import and gives a negative number if it cannot start
  // or crashes, which also ends in 4.
  return QProcess::execute("import", {"-window", "root", "-crop", crop, QString::fromLocal8Bit(argv[1])}) == 0 ? 0 : 4;
}
