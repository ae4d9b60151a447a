// The desktop application driven offscreen: the workflow through the window
// against the loopback picture server, the run controls, the report, the
// settings page, the wizard, the tray and the exit confirmation, start-up.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBrowser>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QRegularExpression>
#include <QTreeView>
#include <QDialog>
#include <QTimer>
#include <QMessageBox>
#include <QStatusBar>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <fstream>
#include <thread>
#include <memory>

#include "support/controls.h"
#include "app/desktop_platform.h"
#include "app/file_dialog.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/work_list_model.h"
#include "app/startup.h"
#include "package/codec536.h"
#include "support/small_disk.h"
#include "support/picture_server_base.h"
#include "util/codepage.h"

using morvane::Answer;
using morvane::ControlState;
using morvane::app::MainWindow;

namespace {

// Filled in the order text, caption, which is the order the message, warning, confirm and question
// callbacks receive their arguments in.
struct Shown {
  QString text;
  QString caption;
};

// The enabled states of the processing controls, in the order of the table:
// start, load, choose, pause, stop, list, exclude; then the pause caption.
// The list counts as enabled when the user may select in it (during a run
// it stays scrollable, but its selection is the run's).
QString Controls(MainWindow& w) {
  // Gives one digit per control, a space, then the pause caption. A window where only choose, list
  // and exclude can be used reads "0010011 暂停". One string lets a test compare the whole panel at
  // once, and a failed comparison prints both states side by side.
  QString s;
  for (QWidget* c : {static_cast<QWidget*>(Child<QPushButton>(&w, "startButton")), static_cast<QWidget*>(Child<QPushButton>(&w, "loadButton")),
                     static_cast<QWidget*>(Child<QPushButton>(&w, "chooseButton")), static_cast<QWidget*>(Child<QPushButton>(&w, "pauseButton")),
                     static_cast<QWidget*>(Child<QPushButton>(&w, "stopButton"))})
    s += c->isEnabled() ? '1' : '0';
  QListView* list = Child<QListView>(&w, "addressList");
  // Being enabled is not enough here. During a run the list stays enabled so that it can scroll,
  // and only its selection mode becomes NoSelection, so both conditions are needed for a '1'.
  s += list->isEnabled() && list->selectionMode() != QAbstractItemView::NoSelection ? '1' : '0';
  s += Child<QPushButton>(&w, "excludeButton")->isEnabled() ? '1' : '0';
  return s + " " + Child<QPushButton>(&w, "pauseButton")->text();
}

// "添加到列表" waits for a path in the box.
const QString kAtStart = "0010011 暂停";
// Read digit by digit: start, load and choose off, pause and stop on, selecting and excluding off.
const QString kRunning = "0001100 暂停";
// The digits equal those of a running state. Only the caption of the pause button tells the two
// apart, which is why Controls appends it.
const QString kPaused = "0001100 继续";
// Differs from the state at start in the first two digits: after a run the path is still in the
// box, so load is enabled, and so is start.
const QString kIdle = "1110011 暂停";

}  // namespace

// Qt Test calls the private slots of this class: initTestCase once, then init, the test and
// cleanup for each test function and for each row of its _data function. The helpers drive the
// real window by clicks and direct calls, while the prompts NewWindow installs write into the
// members below and take their answers from them. A test sets the answer first, acts, then
// inspects what was recorded.
class AppTest : public QObject {
  Q_OBJECT

 private:
  std::string base_;  // of the loopback picture server
  // Holds the packages, the options folder and the picture folders of one test. Declared before
  // w_, so it is destroyed after the window that works in it.
  std::unique_ptr<QTemporaryDir> dir_;
  // The window under test, built anew by init and released by cleanup. It must not outlive a test,
  // because its prompts may refer to that test's locals.
  std::unique_ptr<MainWindow> w_;
  std::vector<Shown> messages_;
  std::vector<Shown> warnings_;
  std::vector<Shown> confirms_;
  // What the confirm prompt returns. The lambda reads it when it is called, so a test may change
  // it between two actions on the same window.
  bool confirmAnswer_ = false;
  std::vector<Shown> questions_;
  // Runs while the stop question is open, before it is answered.
  std::function<void()> whileAsked_;
  // The reply to the stop question. Cancel is the starting value, so a test that forgets to choose
  // leaves the run going instead of stopping it.
  Answer answer_ = Answer::Cancel;
  bool confirmExit_ = false;
  // Counts how often the exit confirmation was asked, while exits_ counts how often the program
  // was really told to end. Keeping them apart shows both an exit that was asked and refused and
  // one that skipped the question.
  int exitAsked_ = 0;
  int exits_ = 0;
  std::vector<QUrl> opened_;
  // Stands for the presence of a notification area. It decides whether the close box hides the
  // window or means leaving, and it can be switched in the middle of a test.
  bool trayAvailable_ = false;

  // A package whose description uses `names` under the server's /img/
  // (or the path given whole when it begins with "/").
  QString WritePackage(const QString& file, const QStringList& names) {
    // Builds one product row whose second field is the description. Quotes inside the quoted field
    // are doubled, so "a.jpg" becomes <img src=""BASE/img/a.jpg""> with the server's address for
    // BASE. An empty list of names gives an empty description, a package without pictures.
    std::string body = "version 1.00\r\n\"t\"\t\"";
    for (const QString& n : names) {
      // A name such as "a.jpg" becomes "/img/a.jpg", while "/404/c.jpg" or "/slow/s0.jpg" is used
      // unchanged. The leading slash is how a test picks another kind of answer from the server.
      const std::string path = n.startsWith('/') ? n.toStdString() : "/img/" + n.toStdString();
      body += "<img src=\"\"" + base_ + path + "\"\">";
    }
    body += "\"\r\n";
    const QString path = dir_->filePath(file);
    // Binary mode keeps the written \r\n as it is on Windows too. The stream is a temporary,
    // closed at the end of this statement, so the file is complete before its path is returned.
    std::ofstream(path.toStdString(), std::ios::binary) << body;
    return path;
  }

  QString Base() const { return QString::fromStdString(base_); }

  // A package of `n` pictures that take a moment each.
  QString SlowPackage(int n, const QString& file = "shop.csv") {
    QStringList names;
    // Yields /slow/s0.jpg up to s(n-1).jpg. The leading slash makes WritePackage keep the path
    // whole instead of putting it under /img/.
    for (int i = 0; i < n; ++i) names << QString("/slow/s%1.jpg").arg(i);
    return WritePackage(file, names);
  }

  QString LogText() {
    // Log lines are collected and reach the view in batches. Without this flush the text could
    // lack the newest lines.
    w_->FlushPending();
    return Child<morvane::app::LogView>(&*w_, "logView")->toPlainText();
  }

  QStringList Names(int n) {
    QStringList names;
    for (int i = 0; i < n; ++i) names << QString("p%1.jpg").arg(i);
    return names;
  }

  // Builds a window ready for a test, with its prompts answered by members instead of dialogs,
  // since a real modal box would block an unattended run. It is also called a second time within a
  // test to see what a new window reads from the same options file.
  std::unique_ptr<MainWindow> NewWindow() {
    auto w = std::make_unique<MainWindow>();
    std::string error;
    w->SetPatterns(morvane::ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, &error));
    // Must come before LoadSettingsIntoPage, which reads the options. The path lies in the test's
    // own folder, so the settings of the person running the tests are neither read nor changed.
    w->SetSettingsPath(dir_->filePath("options/options.ini").toStdString());
    w->BuildHeaderToolbar();
    w->LoadSettingsIntoPage();
    // A bare MainWindow starts with this box ticked. It is cleared so that the runs here only
    // download, rewrite and save.
    Child<QCheckBox>(&*w, "uploadBox")->setChecked(false);
    auto& p = w->prompts();
    p.message = [this](const QString& t, const QString& c) { messages_.push_back({t, c}); };
    p.warning = [this](const QString& t, const QString& c) { warnings_.push_back({t, c}); };
    p.confirm = [this](const QString& t, const QString& c) {
      confirms_.push_back({t, c});
      return confirmAnswer_;
    };
    // Records the question first, then runs whileAsked_, and only then answers. A test can
    // therefore look at the window and the run while the question is still open.
    p.question = [this](const QString& t, const QString& c) {
      questions_.push_back({t, c});
      // The check is needed because calling an empty std::function throws, and most tests leave
      // this one unset.
      if (whileAsked_) whileAsked_();
      return answer_;
    };
    p.confirmExit = [this] {
      ++exitAsked_;
      return confirmExit_;
    };
    // Collects the addresses instead of starting a browser or a file manager on the test machine.
    p.openUrl = [this](const QUrl& u) { opened_.push_back(u); };
    p.trayAvailable = [this] { return trayAvailable_; };
    // Counts the exit instead of ending the process, so a test can go on to examine the window and
    // even leave a second time.
    w->SetExitHandler([this] { ++exits_; });
    return w;
  }

  // Goes the way a user goes: the text in the box is what enables the button, and a click on a
  // disabled button does nothing. The load is finished when the click returns, so callers read the
  // count and the rows directly afterwards.
  void Load(const QString& path) {
    Child<QLineEdit>(&*w_, "pathBox")->setText(path);
    QTest::mouseClick(Child<QPushButton>(&*w_, "loadButton"), Qt::LeftButton);
  }

  void WaitForEnd() {
    // Both conditions are needed. The controller can already be inactive while the window has not
    // yet handled the end, and the disabled stop button shows that it has. qWaitFor keeps the
    // event loop turning meanwhile, so notices from the run can be delivered.
    QVERIFY(QTest::qWaitFor([&] { return !w_->controller().Active() && Child<QPushButton>(&*w_, "stopButton")->isEnabled() == false; }, 20000));
    QCoreApplication::processEvents();
    // Brings the last log lines into the view, so callers can check them at once.
    w_->FlushPending();
  }

  // Replaces the selection with the given rows, counted from 0. The order in which they are given
  // does not matter for which rows end up selected.
  void Select(std::initializer_list<int> rows) {
    auto* sm = Child<QListView>(&*w_, "addressList")->selectionModel();
    sm->clearSelection();
    for (int r : rows) sm->select(Child<morvane::app::WorkListModel>(&*w_, "listModel")->index(r), QItemSelectionModel::Select);
  }

 private slots:
  // Runs once before the tests. If the server did not start, this failure makes Qt Test skip the
  // test functions, since they need its address.
  void initTestCase() {
    std::string error;
    base_ = morvane::testing_support::PictureServerBase(&error);
    QVERIFY2(!base_.empty(), error.c_str());
  }

  // Puts the fixture back to its starting state before each test function and each data row. The
  // folder has to be new before NewWindow runs, because the settings path is made from it.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QDir(dir_->path()).mkpath("options");
    messages_.clear();
    warnings_.clear();
    confirms_.clear();
    confirmAnswer_ = false;
    // A test's callback captures its locals by reference, and these are gone when the test ends.
    // Clearing it keeps a later stop question from calling into them.
    whileAsked_ = nullptr;
    questions_.clear();
    opened_.clear();
    exitAsked_ = exits_ = 0;
    confirmExit_ = false;
    trayAvailable_ = false;
    answer_ = Answer::Cancel;
    w_ = NewWindow();
    w_->show();
  }

  // Runs after a failed test as well. The window goes while its temporary folder still exists;
  // init replaces that folder later.
  void cleanup() { w_.reset(); }

  // Path box, "添加到列表", exclusion, "开始处理", the report of a finished run
  // and the control states along the way.
  void workflowThroughTheWindow() {
    QCOMPARE(Controls(*w_), kAtStart);
    const QString path = WritePackage("shop.csv", Names(10));
    Load(path);
    QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString("10"));
    QCOMPARE(Child<morvane::app::WorkListModel>(&*w_, "listModel")->rowCount(), 10);
    QCOMPARE(Controls(*w_), "1110011 暂停");
    QVERIFY(Child<morvane::app::LogView>(&*w_, "logView")->toPlainText().contains("读取成功，成功提取了：  10  张不重复待处理图片"));

    // Takes p1, p4 and p7 out of p0 to p9. Seven remain and p2 moves up to row 1, which the check
    // of the displayed text below relies on.
    Select({1, 4, 7});
    QTest::mouseClick(Child<QPushButton>(&*w_, "excludeButton"), Qt::LeftButton);
    QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString("7"));
    w_->FlushPending();
    QVERIFY(Child<morvane::app::LogView>(&*w_, "logView")->toPlainText().contains("已排除 3 个图片地址，列表中还有 7 个"));
    // A row shows the address with the opening quote in front and none behind, so the expected
    // text has a quote on one side only.
    QCOMPARE(Child<morvane::app::WorkListModel>(&*w_, "listModel")->data(Child<morvane::app::WorkListModel>(&*w_, "listModel")->index(1), Qt::DisplayRole).toString(),
             "\"" + Base() + "/img/p2.jpg");

    // Attached before the click, so the signal cannot be missed even if the run ends very quickly.
    QSignalSpy ended(w_.get(), &MainWindow::runEnded);
    QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
    QVERIFY(messages_.empty());
    // wait() only reports a signal that arrives after it was called. The count covers a run that
    // had already ended by then.
    QVERIFY(ended.wait(20000) || ended.count() > 0);
    QCOMPARE(Controls(*w_), kIdle);
    QVERIFY(w_->lastReport());
    QCOMPARE(w_->lastReport()->windowTitle(), QString("处理完成！"));
    QCOMPARE(w_->lastReport()->isModal(), false);
    QCOMPARE(Child<QLabel>(w_->lastReport(), "total")->text(), QString("下载总数： 7"));
    QCOMPARE(Child<QLabel>(w_->lastReport(), "success")->text(), QString("成功下载： 7"));
    QCOMPARE(Child<QLabel>(w_->lastReport(), "failure")->text(), QString("下载失败： 0"));
    QCOMPARE(Child<QLabel>(w_->lastReport(), "advice")->text(), QString());
    // A picture leaves the list once it is stored and the package is saved, so a run without
    // failures ends with an empty list.
    QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString("0"));
    QCOMPARE(Child<morvane::app::WorkListModel>(&*w_, "listModel")->rowCount(), 0);
    QVERIFY(Child<morvane::app::LogView>(&*w_, "logView")->toPlainText().contains("文件保存成功！"));
    // The folder is named after the package, "shop" plus "描述图片", and lies beside it. Seven files
    // for seven rows shows that nothing was fetched for the excluded ones.
    QCOMPARE(QDir(dir_->filePath("shop描述图片")).entryList(QDir::Files).size(), 7);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    QVERIFY(text.contains("FILE:///"));
    QVERIFY(text.contains("/img/p1.jpg"));  // excluded: left as it was
    QTest::mouseClick(Child<QPushButton>(w_->lastReport(), "ok"), Qt::LeftButton);
    // The report may be deleted after the click has returned, so the test retries until the
    // pointer is gone.
    QTRY_VERIFY(!w_->lastReport());
  }

  void reportAdviceAfterFailures_data() {
    QTest::addColumn<int>("policy");
    QTest::addColumn<QString>("advice");
    QTest::addColumn<int>("left");
    // The first column is the index in the failure combo, the last one the number of rows that
    // remain: with "keep" the failed picture stays listed for another try, with "delete" its
    // address is emptied and the list ends at 0.
    QTest::newRow("keep") << 0 << "按搬家配置，下载失败的图片仍留在列表中，请再点开始处理进行重试！" << 1;
    QTest::newRow("delete") << 1 << "按搬家配置，下载失败的图片已被置空，文件已处理成功！" << 0;
  }
  void reportAdviceAfterFailures() {
    QFETCH(int, policy);
    QFETCH(QString, advice);
    QFETCH(int, left);
    Child<QComboBox>(&*w_, "failureCombo")->setCurrentIndex(policy);
    // The combo alone does not change the policy.
    QVERIFY(w_->state().settings.failurePolicy == morvane::FailurePolicy::Retry);
    // Only saving the settings page puts the chosen policy into effect. Without this click both
    // rows would run under Retry. The cast below also requires the combo's order to follow the
    // order of the enum values.
    QTest::mouseClick(Child<QPushButton>(&*w_, "saveButton"), Qt::LeftButton);
    QVERIFY(w_->state().settings.failurePolicy == static_cast<morvane::FailurePolicy>(policy));
    // Two pictures the server delivers and one it answers with 404, hence 3 in total, 2 stored and
    // 1 failed in both rows.
    Load(WritePackage("shop.csv", {"a.jpg", "b.png", "/404/c.jpg"}));
    QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
    WaitForEnd();
    QVERIFY(w_->lastReport());
    QCOMPARE(Child<QLabel>(w_->lastReport(), "total")->text(), QString("下载总数： 3"));
    QCOMPARE(Child<QLabel>(w_->lastReport(), "success")->text(), QString("成功下载： 2"));
    QCOMPARE(Child<QLabel>(w_->lastReport(), "failure")->text(), QString("下载失败： 1"));
    QCOMPARE(Child<QLabel>(w_->lastReport(), "advice")->text(), advice);
    QCOMPARE(Child<morvane::app::WorkListModel>(&*w_, "listModel")->rowCount(), left);
    QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString::number(left));
  }

  // A full picture disk pauses the run, and the window asks, on its own
  // thread: free space and go on (the pictures are then all stored), or stop
  // and save what was done.
  void aFullPictureDiskAsksToFreeSpaceOrStop_data() {
    QTest::addColumn<bool>("goOn");
    QTest::newRow("continue") << true;
    QTest::newRow("stop") << false;
  }
  void aFullPictureDiskAsksToFreeSpaceOrStop() {
    QFETCH(bool, goOn);
    if (!morvane::testing_support::SmallDisk::kAvailable) QSKIP("no disk that the test can fill here");
    morvane::testing_support::SmallDisk disk;
    const QString path = WritePackage("shop.csv", Names(4));
    QFile original(path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    // Kept to compare byte for byte in the "stop" row, where the package must not have changed.
    const QByteArray text = original.readAll();
    original.close();  // Windows replaces no file that is held open
    // The run will store its pictures in this folder beside the package. Made a link beforehand,
    // it sends them to the small disk, while the package itself stays in the temporary folder.
    QVERIFY(QFile::link(QString::fromStdString(disk.folder()), dir_->filePath("shop描述图片")));
    Load(path);
    disk.Fill(400);  // below the pictures' size, above the package's
    bool onWindowsThread = false;
    // Takes the place of the fixture's prompt but still records the question. In the "continue"
    // row space is freed before the answer is given, so the picture that failed finds room when it
    // is tried again.
    w_->prompts().confirm = [&](const QString& t, const QString& c) {
      confirms_.push_back({t, c});
      // The full disk is met by a worker, but a dialog may only be opened on the thread of the
      // application object. This notes on which thread the question really arrived.
      onWindowsThread = QThread::currentThread() == qApp->thread();
      if (goOn) disk.Free();
      return goOn;
    };
    QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
    WaitForEnd();
    disk.Free();
    // One question for the whole run, although four pictures were waiting and two workers can meet
    // the full disk at about the same time.
    QCOMPARE(confirms_.size(), size_t{1});
    QCOMPARE(confirms_[0].caption, QString("磁盘空间不足"));
    QVERIFY(confirms_[0].text.contains("点< 是 >---已腾出磁盘空间，继续处理！"));
    QVERIFY(onWindowsThread);
    QVERIFY(LogText().contains("图片无法保存（"));
    QVERIFY(w_->lastReport());
    QCOMPARE(Controls(*w_), kIdle);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    if (goOn) {
      QCOMPARE(Child<QLabel>(w_->lastReport(), "success")->text(), QString("成功下载： 4"));
      QCOMPARE(QDir(QString::fromStdString(disk.folder())).entryList(QDir::Files).size(), 4);
      QVERIFY(saved.readAll().contains("FILE:///"));
    } else {
      // Nothing fitted on the disk, so 0 of 4 pictures are done, the package keeps its bytes and
      // the four rows remain for another run.
      QVERIFY(Child<QLabel>(w_->lastReport(), "note")->text().startsWith("处理已中途停止：共 4 张，已处理 0 张"));
      QCOMPARE(saved.readAll(), text);
      QCOMPARE(Child<morvane::app::WorkListModel>(&*w_, "listModel")->rowCount(), 4);
    }
  }

  // Pause, resume, then "停止" with each answer while paused.
  void pauseResumeAndStop_data() {
    QTest::addColumn<int>("answer");
    // The answers travel as int and are cast back in the test, so the enum need not be known to
    // Qt's meta-type system.
    QTest::newRow("yes") << static_cast<int>(Answer::Yes);
    QTest::newRow("no") << static_cast<int>(Answer::No);
    QTest::newRow("cancel") << static_cast<int>(Answer::Cancel);
  }
  void pauseResumeAndStop() {
    QFETCH(int, answer);
    QStringList names;
    for (int i = 0; i < 40; ++i) names << QString("/slow/s%1.jpg").arg(i);
    Load(WritePackage("shop.csv", names));
    QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
    QCOMPARE(Controls(*w_), kRunning);
    // Waits for at least two stored pictures, so that there is finished work to save or to throw
    // away when the run is stopped.
    QTRY_VERIFY_WITH_TIMEOUT(w_->state().counters.downloaded.load() >= 2, 20000);
    QTest::mouseClick(Child<QPushButton>(&*w_, "pauseButton"), Qt::LeftButton);
    QCOMPARE(Controls(*w_), kPaused);
    QTest::mouseClick(Child<QPushButton>(&*w_, "pauseButton"), Qt::LeftButton);
    QCOMPARE(Controls(*w_), kRunning);
    QTest::mouseClick(Child<QPushButton>(&*w_, "pauseButton"), Qt::LeftButton);
    QCOMPARE(Controls(*w_), kPaused);

    w_->FlushPending();
    QVERIFY(Child<morvane::app::LogView>(&*w_, "logView")->toPlainText().contains("已暂停处理（已处理"));
    QVERIFY(Child<morvane::app::LogView>(&*w_, "logView")->toPlainText().contains("继续处理……"));
    // The lambda reads answer_ when the question is asked, so setting it just before the click is
    // early enough.
    answer_ = static_cast<Answer>(answer);
    QTest::mouseClick(Child<QPushButton>(&*w_, "stopButton"), Qt::LeftButton);
    QCOMPARE(questions_.size(), size_t{1});
    QCOMPARE(questions_[0].caption, QString("是否将已完成的工作保存！"));
    QCOMPARE(questions_[0].text, QString("点< 是 >---中止并保存已完成的工作！\r\n\r\n点< 否 >---直接中止！\r\n\r\n"
                                         "点<取消>---不中止返回继续处理！"));
    // The run was paused before the question, so Cancel returns it to the paused state and the
    // test must resume it itself. A run that was going when asked goes on by itself, as
    // stopQuestionHoldsTheRun checks.
    if (answer_ == Answer::Cancel) {
      QCOMPARE(Controls(*w_), kPaused);
      QVERIFY(w_->controller().Active());
      QTest::mouseClick(Child<QPushButton>(&*w_, "pauseButton"), Qt::LeftButton);
      WaitForEnd();
      QCOMPARE(Controls(*w_), kIdle);
      QVERIFY(w_->lastReport());
      QCOMPARE(Child<QLabel>(w_->lastReport(), "total")->text(), QString("下载总数： 40"));
      return;
    }
    QCoreApplication::processEvents();
    w_->FlushPending();
    QCOMPARE(Controls(*w_), kIdle);
    // Read after the stop, when the workers no longer count. How many pictures were ready by then
    // depends on timing, so the later expectations are computed from this number instead of being
    // fixed.
    const long long done = w_->state().counters.downloaded.load();
    QVERIFY(done >= 2 && done < 40);
    if (answer_ == Answer::Yes) {
      QVERIFY(w_->lastReport());
      QCOMPARE(Child<QLabel>(w_->lastReport(), "total")->text(), QString("下载总数： 40"));
      // The total stays at the 40 pictures of the list and only the stored ones count as success.
      // With 5 done the report shows 40, 5 and 0 failures, and 35 rows stay listed. The pictures
      // never tried are not failures.
      QCOMPARE(Child<QLabel>(w_->lastReport(), "success")->text(), QString("成功下载： %1").arg(done));
      QCOMPARE(Child<QLabel>(w_->lastReport(), "failure")->text(), QString("下载失败： 0"));
      QCOMPARE(Child<QLabel>(w_->lastReport(), "advice")->text(), QString());
      // The designed caption stays; the report says that the run was stopped.
      QCOMPARE(w_->lastReport()->windowTitle(), QString("处理完成！"));
      QCOMPARE(Child<QLabel>(w_->lastReport(), "note")->text(),
               QString("处理已中途停止：共 40 张，已处理 %1 张，还有 %2 张未处理。未处理的图片仍在列表中，再点“开始处理”可以接着处理。")
                   .arg(done)
                   .arg(40 - done));
      QCOMPARE(w_->ProgressShown(), QString("已停止：已处理 %1/40 张，失败 0 张").arg(done));
      QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString::number(40 - done));
      QVERIFY(Child<morvane::app::LogView>(&*w_, "logView")->toPlainText().contains("中途停止，总数：40张，已处理"));
    } else {
      QVERIFY(!w_->lastReport());
      // Stopping without saving leaves the package alone, so the pictures already fetched go back
      // to being unprocessed and the list shows 40 again.
      QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString("40"));
      // Nothing of the stopped run stays: no row counts as processed.
      QCOMPARE(Child<QListView>(&*w_, "addressList")->selectionModel()->selectedRows().size(), 0);
      QVERIFY(Child<morvane::app::LogView>(&*w_, "logView")->toPlainText().contains(
          QString("中途停止，总数：40张，已处理%1张，没有保存，数据包没有改动！").arg(done)));
      QVERIFY(!Child<morvane::app::LogView>(&*w_, "logView")->toPlainText().contains("正在保存文件"));

      // The owner deletes the stored pictures, excludes two rows and runs
      // again to the end: the save writes only what that run did.
      QVERIFY(QDir(dir_->filePath("shop描述图片")).removeRecursively());
      Select({0, 1});
      QTest::mouseClick(Child<QPushButton>(&*w_, "excludeButton"), Qt::LeftButton);
      QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString("38"));
      QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
      WaitForEnd();
      QVERIFY(w_->lastReport());
      QCOMPARE(Child<QLabel>(w_->lastReport(), "total")->text(), QString("下载总数： 38"));
      QCOMPARE(Child<QLabel>(w_->lastReport(), "success")->text(), QString("成功下载： 38"));
      QFile file(dir_->filePath("shop.csv"));
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QByteArray saved = file.readAll();
      // The doubled quotes after the name are the end of the src attribute in the file, so this
      // finds the excluded address still in its place, as a web address.
      QVERIFY(saved.contains("/slow/s0.jpg\"\""));
      QVERIFY(saved.contains("/slow/s1.jpg\"\""));
      // 40 pictures less the 2 excluded ones gives 38 local addresses, and the folder must hold
      // the same number of files.
      QCOMPARE(saved.count("FILE:///"), 38);
      // Every local address names a picture that is there.
      QCOMPARE(QDir(dir_->filePath("shop描述图片")).entryList(QDir::Files).size(), 38);
    }
  }

  void startRefusals_data() {
    QTest::addColumn<QString>("how");
    // Four ways to have nothing that can be started: no path, a path chosen but not loaded, a path
    // changed after loading, and a loaded package without pictures while links are left alone.
    QTest::newRow("no package") << "none";
    QTest::newRow("not loaded") << "chosen";
    QTest::newRow("path edited after load") << "edited";
    QTest::newRow("empty list, hyperlinks left") << "empty";
  }
  void startRefusals() {
    QFETCH(QString, how);
    const QString path = WritePackage("shop.csv", Names(3));
    if (how == "chosen") {
      // Answers the choose button without opening a dialog. Choosing only fills the path box; the
      // package is not read until load is clicked.
      w_->prompts().choosePackage = [&] { return path; };
      QTest::mouseClick(Child<QPushButton>(&*w_, "chooseButton"), Qt::LeftButton);
      QCOMPARE(Child<QLineEdit>(&*w_, "pathBox")->text(), path);
    } else if (how == "edited") {
      Load(path);
      // One typed letter is enough to make the path in the box differ from the package that was
      // loaded. Starting must then be refused although the old rows are still shown.
      QTest::keyClick(Child<QLineEdit>(&*w_, "pathBox"), Qt::Key_X);
      QCOMPARE(Child<morvane::app::WorkListModel>(&*w_, "listModel")->rowCount(), 3);  // the list still shows rows
    } else if (how == "empty") {
      Load(WritePackage("plain.csv", {}));
      QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString("0"));
      QVERIFY(Child<QPushButton>(&*w_, "startButton")->isEnabled());
    }
    // In some of these cases the button is disabled and a click would be lost. Enabling it by
    // force makes the click reach the start handler, so its own refusal is tested and not only the
    // state of the button.
    Child<QPushButton>(&*w_, "startButton")->setEnabled(true);
    QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
    QCOMPARE(messages_.size(), size_t{1});
    QCOMPARE(messages_[0].text, QString("还未选择数据包或未点添加到列表！"));
    QCOMPARE(messages_[0].caption, QString("提示"));
    QVERIFY(!w_->controller().Active());
  }

  // An empty picture list is refused unless the link option finds something to change. The two
  // halves differ only in whether the package contains a link.
  void emptyListRunsWhenHyperlinksAreRemoved() {
    // Without a link the option changes nothing: there is nothing to run.
    Load(WritePackage("plain.csv", {}));
    Child<QRadioButton>(&*w_, "removeLinks")->setChecked(true);
    QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
    QCOMPARE(messages_.size(), size_t{1});
    QVERIFY(!w_->controller().Active());
    // The second half expects no message, so the refusal recorded by the first must be removed.
    messages_.clear();
    // With one, the run only rewrites and saves, and the report says so.
    const QString path = dir_->filePath("links.csv");
    // One description holding a single link around "x". After the run only the "x" is left and the
    // other fields are unchanged, which the last comparison checks for the whole file.
    std::ofstream(path.toStdString(), std::ios::binary)
        << "version 1.00\r\n\"t\"\t\"<a href=\"\"http://other/\"\">x</a>\"\t\"y\"\r\n";
    Load(path);
    QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
    QVERIFY(messages_.empty());
    WaitForEnd();
    QVERIFY(w_->lastReport());
    QCOMPARE(Child<QLabel>(w_->lastReport(), "total")->text(), QString("下载总数： 0"));
    // The one link, with its opening and its closing tag, is reported as 2 places. No picture was
    // involved, so the total above it is 0.
    QCOMPARE(Child<QLabel>(w_->lastReport(), "rewrites")->text(), QString("根据设置处理了：描述超链接 2 处。"));
    std::ifstream in(path.toStdString(), std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QCOMPARE(QString::fromStdString(saved), QString("version 1.00\r\n\"t\"\t\"x\"\t\"y\"\r\n"));
  }

  void loadEdges() {
    // An empty path box: nothing at all happens, and the button waits for a path.
    QVERIFY(!Child<QPushButton>(&*w_, "loadButton")->isEnabled());
    // Two spaces leave the button disabled: blank text does not count as a path. The next key
    // makes the text more than blanks and enables it.
    QTest::keyClicks(Child<QLineEdit>(&*w_, "pathBox"), "  ");
    QVERIFY(!Child<QPushButton>(&*w_, "loadButton")->isEnabled());
    QTest::keyClick(Child<QLineEdit>(&*w_, "pathBox"), Qt::Key_X);
    QVERIFY(Child<QPushButton>(&*w_, "loadButton")->isEnabled());
    Child<QLineEdit>(&*w_, "pathBox")->clear();
    QVERIFY(!Child<QPushButton>(&*w_, "loadButton")->isEnabled());
    QTest::mouseClick(Child<QPushButton>(&*w_, "loadButton"), Qt::LeftButton);
    QVERIFY(Child<morvane::app::LogView>(&*w_, "logView")->toPlainText().isEmpty());
    // The log is checked before and after the flush, so a line still waiting to be shown would be
    // noticed too.
    w_->FlushPending();
    QVERIFY(Child<morvane::app::LogView>(&*w_, "logView")->toPlainText().isEmpty());
    QVERIFY(!Child<QPushButton>(&*w_, "startButton")->isEnabled());
    // A name without a base name is refused and the box emptied.
    w_->prompts().choosePackage = [&] { return dir_->filePath(".csv"); };
    QTest::mouseClick(Child<QPushButton>(&*w_, "chooseButton"), Qt::LeftButton);
    QCOMPARE(messages_.size(), size_t{1});
    QCOMPARE(messages_[0].text, QString("请检查文件名是否正确！"));
    QCOMPARE(messages_[0].caption, QString("提示"));
    QCOMPARE(Child<QLineEdit>(&*w_, "pathBox")->text(), QString());
    // "选择" and "添加到列表" are disabled while a load runs.
    bool disabledDuringLoad = false;
    // The test cannot look at the buttons itself while Load is busy, so it uses the log lines
    // written during the load as moments to look. Each such line overwrites the flag, so the last
    // one written while loading decides.
    const int handle = w_->log().Subscribe([&](const std::string&) {
      if (w_->loading()) disabledDuringLoad = !Child<QPushButton>(&*w_, "loadButton")->isEnabled() && !Child<QPushButton>(&*w_, "chooseButton")->isEnabled();
    });
    Load(WritePackage("big.csv", Names(30000)));
    QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString("30000"));
    // The subscriber refers to a local variable and must be removed before the test returns.
    w_->log().Unsubscribe(handle);
    QVERIFY(disabledDuringLoad);
    QVERIFY(Child<QPushButton>(&*w_, "loadButton")->isEnabled() && Child<QPushButton>(&*w_, "chooseButton")->isEnabled());
  }

  void listMenu() {
    QStringList items;
    for (QAction* a : Child<QMenu>(&*w_, "listMenu")->actions()) items << (a->isSeparator() ? "-" : a->text());
    QCOMPARE(items, QStringList({"用浏览器打开图片地址", "-", "复制图片地址", "排除选中地址", "-", "排除所有地址"}));
    QCOMPARE(Child<QMenu>(&*w_, "listMenu")->title(), QString("列表菜单"));
    // Finds an item by its caption. It can return null, but the comparison above has already shown
    // that the captions used below are in the menu.
    auto action = [&](const QString& text) {
      for (QAction* a : Child<QMenu>(&*w_, "listMenu")->actions())
        if (a->text() == text) return a;
      return static_cast<QAction*>(nullptr);
    };
    // With nothing listed every item does nothing; the count shows 0.
    action("排除所有地址")->trigger();
    QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString("0"));
    action("用浏览器打开图片地址")->trigger();
    QVERIFY(opened_.empty());

    Load(WritePackage("shop.csv", {"A.jpg", "a.jpg", "b.jpg", "c.jpg"}));
    QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString("4"));  // letter case makes two rows
    // Selects c.jpg and a.jpg. Copying and opening act on one address, that of row 1, although row
    // 3 was selected first; excluding acts on both and brings the count from 4 to 2.
    Select({3, 1});
    // Emptied first, so that text left by an earlier step cannot make the comparison succeed.
    QGuiApplication::clipboard()->clear();
    action("复制图片地址")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), Base() + "/img/a.jpg");
    action("用浏览器打开图片地址")->trigger();
    QCOMPARE(opened_.size(), size_t{1});
    QCOMPARE(opened_[0], QUrl(Base() + "/img/a.jpg"));
    action("排除选中地址")->trigger();
    QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString("2"));
    QCOMPARE(Child<morvane::app::WorkListModel>(&*w_, "listModel")->data(Child<morvane::app::WorkListModel>(&*w_, "listModel")->index(0), Qt::DisplayRole).toString(), "\"" + Base() + "/img/A.jpg");
    action("排除所有地址")->trigger();
    QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString("0"));
    QCOMPARE(Child<morvane::app::WorkListModel>(&*w_, "listModel")->rowCount(), 0);
  }

  void settingsSavedAndLoadedAgain() {
    // Options take effect at once, the failure policy excepted.
    Child<QRadioButton>(&*w_, "removeLinks")->setChecked(true);
    QCOMPARE(w_->state().settings.hyperlinkMode, morvane::HyperlinkMode::Remove);
    Child<QCheckBox>(&*w_, "clearAltBox")->setChecked(true);
    QVERIFY(w_->state().settings.clearImageAlt);
    QVERIFY(!Child<QCheckBox>(&*w_, "ignoreJournalBox")->isChecked());  // off by default
    Child<QCheckBox>(&*w_, "ignoreJournalBox")->setChecked(true);
    QVERIFY(w_->state().settings.ignoreJournal);
    // Unlike the options above, a new choice here is not taken over until the page is saved, so
    // the policy must still be Retry.
    Child<QComboBox>(&*w_, "failureCombo")->setCurrentIndex(1);
    QVERIFY(w_->state().settings.failurePolicy == morvane::FailurePolicy::Retry);

    // Replace without a link is refused.
    Child<QRadioButton>(&*w_, "replaceLinks")->setChecked(true);
    // The target line is still empty, so saving stops with a message. The later save succeeds once
    // the target is filled in.
    QTest::mouseClick(Child<QPushButton>(&*w_, "saveButton"), Qt::LeftButton);
    QCOMPARE(messages_.back().text, QString("请填写待替换链接！"));
    QCOMPARE(messages_.back().caption, QString("信息："));

    Child<QLineEdit>(&*w_, "linkTarget")->setText("http://shop.example/首页");
    // The setting holds the target in GBK, the box in Unicode. Converting back to UTF-8 shows that
    // the Chinese part survives the way from the box into the settings.
    QCOMPARE(morvane::GbkToUtf8(w_->state().settings.hyperlinkTarget), std::string("http://shop.example/首页"));
    Child<QCheckBox>(&*w_, "backupBox")->setChecked(true);
    QTest::mouseClick(Child<QPushButton>(&*w_, "saveButton"), Qt::LeftButton);
    QCOMPARE(messages_.back().text, QString("已经保存！"));
    QCOMPARE(messages_.back().caption, QString("提示"));
    QVERIFY(w_->state().settings.failurePolicy == morvane::FailurePolicy::Delete);

    // A second window on the same options file, with the first still open. What it shows can only
    // come from the file, apart from the upload box, which NewWindow clears. Options never touched
    // above must come back with their defaults, such as 2 workers.
    auto again = NewWindow();
    QCOMPARE(Child<QComboBox>(&*again, "failureCombo")->currentText(), QString("删除图片"));
    QVERIFY(again->state().settings.failurePolicy == morvane::FailurePolicy::Delete);
    QVERIFY(Child<QCheckBox>(&*again, "backupBox")->isChecked());
    QVERIFY(Child<QRadioButton>(&*again, "replaceLinks")->isChecked());
    QCOMPARE(Child<QLineEdit>(&*again, "linkTarget")->text(), QString("http://shop.example/首页"));
    QVERIFY(Child<QCheckBox>(&*again, "clearAltBox")->isChecked());
    QVERIFY(!Child<QCheckBox>(&*again, "clearMainLinksBox")->isChecked());
    QVERIFY(Child<QCheckBox>(&*again, "ignoreJournalBox")->isChecked());
    QVERIFY(again->state().settings.ignoreJournal);
    QCOMPARE(Child<QSpinBox>(&*again, "workersBox")->value(), 2);
  }

  void freshSettingsPage() {
    // No options file has been written in this test's folder yet, so the page shows the built-in
    // defaults.
    QCOMPARE(Child<QComboBox>(&*w_, "failureCombo")->currentText(), QString("重新下载 仍失败删除"));
    QVERIFY(Child<QRadioButton>(&*w_, "leaveLinks")->isChecked());
    QVERIFY(w_->state().settings.failurePolicy == morvane::FailurePolicy::Retry);
    // Created without NewWindow, which would clear the upload box and so hide its default.
    MainWindow plain;
    QVERIFY(Child<QCheckBox>(&plain, "uploadBox")->isChecked());
    QVERIFY(!Child<QCheckBox>(&plain, "protectedBox")->isChecked() && !Child<QCheckBox>(&plain, "assistant536Box")->isChecked());
    QCOMPARE(Child<QSpinBox>(&plain, "workersBox")->minimum(), 1);
    QCOMPARE(Child<QSpinBox>(&plain, "workersBox")->maximum(), 16);
  }

  void wizardAndPages_data() {
    QTest::addColumn<QList<int>>("buttons");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("hint");
    const QString hint = MainWindow::kWizardHint;
    // A page index is the button number less one: button 2 opens page 1 and button 4 opens page 3.
    // The hint belongs to the wizard and must vanish on the other pages.
    QTest::newRow("wizard") << QList<int>{2} << 1 << hint;
    QTest::newRow("wizard twice") << QList<int>{2, 2} << 1 << hint;
    QTest::newRow("start page empties the hint") << QList<int>{2, 1} << 0 << QString();
    QTest::newRow("settings") << QList<int>{2, 3} << 2 << QString();
    QTest::newRow("help") << QList<int>{2, 4} << 3 << QString();
    // After button 2 the numbers 0, 6 and -1 must change nothing, so page 1 and its hint remain.
    QTest::newRow("numbers outside 1 to 5") << QList<int>{2, 0, 6, -1} << 1 << hint;
  }
  void wizardAndPages() {
    QFETCH(QList<int>, buttons);
    QFETCH(int, page);
    QFETCH(QString, hint);
    for (int b : buttons) w_->OnHeaderButton(b);
    QCOMPARE(Child<QTabWidget>(&*w_, "pages")->currentIndex(), page);
    QCOMPARE(Child<QLabel>(&*w_, "hintLine")->text(), hint);
    QCOMPARE(Child<QTabWidget>(&*w_, "pages")->tabText(page), QStringList({"开始", "采集", "配置", "帮助"})[page]);
  }

  void headerBarAndMenus() {
    QCOMPARE(morvane::app::HeaderToolbar::Captions(), QStringList({"开始页面", "处理向导", "搬家配置", "使用帮助", "退出系统"}));
    QSignalSpy clicked(Child<morvane::app::HeaderToolbar>(&*w_, "header"), &morvane::app::HeaderToolbar::buttonClicked);
    // Clicks by position, since the strip draws its buttons itself. The centre of rectangle 3 must
    // report button 3, which opens page index 2; the second click hits no button and must add no
    // signal.
    QTest::mouseClick(Child<morvane::app::HeaderToolbar>(&*w_, "header"), Qt::LeftButton, {}, Child<morvane::app::HeaderToolbar>(&*w_, "header")->ButtonRect(3).center());
    QTest::mouseClick(Child<morvane::app::HeaderToolbar>(&*w_, "header"), Qt::LeftButton, {}, QPoint(700, 30));  // beside the buttons
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked[0][0].toInt(), 3);
    QCOMPARE(Child<QTabWidget>(&*w_, "pages")->currentIndex(), 2);
    // Redrawn when the window is activated or loses the focus.
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    const int painted = Child<morvane::app::HeaderToolbar>(&*w_, "header")->paintCount();
    QEvent change(QEvent::ActivationChange);
    // sendEvent returns after the event was handled and the count is read straight away, so the
    // strip has to repaint at once; a repaint merely scheduled for later would not be counted yet.
    QCoreApplication::sendEvent(w_.get(), &change);
    QVERIFY(Child<morvane::app::HeaderToolbar>(&*w_, "header")->paintCount() > painted);

    QCOMPARE(Child<QMenu>(&*w_, "functionMenu")->title(), QString("功能菜单"));
    QStringList items;
    for (QAction* a : Child<QMenu>(&*w_, "functionMenu")->actions()) items << a->text();
    QCOMPARE(items, QStringList({"处理向导", "搬家配置", "退出"}));
    Child<QMenu>(&*w_, "functionMenu")->actions()[0]->trigger();
    QCOMPARE(Child<QLabel>(&*w_, "hintLine")->text(), QString(MainWindow::kWizardHint));
    QCOMPARE(Child<QMenu>(&*w_, "systemMenu")->title(), QString("系统菜单"));
    items.clear();
    for (QAction* a : Child<QMenu>(&*w_, "systemMenu")->actions()) items << (a->isSeparator() ? "-" : a->text());
    QCOMPARE(items, QStringList({"显示主窗口", "-", "退出程序"}));
    QCOMPARE(w_->windowTitle(), QString("Morvane淘宝图片搬家工具 V3.1.0"));
    // The offline help is shown when no help address is set.
    QVERIFY(Child<QTextBrowser>(&*w_, "helpView")->toPlainText().contains("搬家配置各选项说明"));
  }

  void closeToTrayAndExitConfirmation() {
    // With a notification area the close box hides the window.
    trayAvailable_ = true;
    QVERIFY(w_->isVisible());
    w_->close();
    QVERIFY(!w_->isVisible());
    QCOMPARE(exitAsked_, 0);
    w_->RestoreFromTray();
    QVERIFY(w_->isVisible());
    // Without one it asks; "取 消" keeps the program, "确 定" ends it.
    trayAvailable_ = false;
    w_->close();
    QCOMPARE(exitAsked_, 1);
    QCOMPARE(exits_, 0);
    QVERIFY(w_->isVisible());
    confirmExit_ = true;
    // Button 5 is the exit button. It asks again and, with yes as the answer, calls the exit
    // handler; as that only counts, the window is still there for the exit from the tray menu.
    w_->OnHeaderButton(5);
    QCOMPARE(exitAsked_, 2);
    QCOMPARE(exits_, 1);
    Child<QMenu>(&*w_, "systemMenu")->actions().last()->trigger();
    QCOMPARE(exits_, 2);

    morvane::app::ExitConfirmation dialog;
    QCOMPARE(dialog.windowTitle(), QString("退出程序？"));
    QCOMPARE(Child<QLabel>(&dialog, "text")->text(), QString("你是否确定退出程序！"));
    QCOMPARE(Child<QPushButton>(&dialog, "confirm")->text(), QString("确 定"));
    QCOMPARE(Child<QPushButton>(&dialog, "cancel")->text(), QString("取 消"));
    QCOMPARE(dialog.size(), QSize(273, 163));
    // exec() blocks until the dialog closes, so the click is queued beforehand and runs inside the
    // dialog's own event loop. The buttons must lead to Rejected and Accepted, and the same dialog
    // is opened twice.
    QTimer::singleShot(0, Child<QPushButton>(&dialog, "cancel"), [&] { Child<QPushButton>(&dialog, "cancel")->click(); });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QTimer::singleShot(0, Child<QPushButton>(&dialog, "confirm"), [&] { Child<QPushButton>(&dialog, "confirm")->click(); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
  }

  void closeBoxDuringRunKeepsTheRunGoing() {
    trayAvailable_ = true;
    QStringList names;
    for (int i = 0; i < 10; ++i) names << QString("/slow/c%1.jpg").arg(i);
    Load(WritePackage("shop.csv", names));
    QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
    // With a notification area this only hides the window. The run must finish behind it and still
    // leave its report.
    w_->close();
    QVERIFY(!w_->isVisible());
    WaitForEnd();
    QVERIFY(w_->lastReport());
    QCOMPARE(Child<QLabel>(w_->lastReport(), "success")->text(), QString("成功下载： 10"));
    w_->RestoreFromTray();
    QVERIFY(w_->isVisible());
  }

  // Lines from other threads arrive whole, in order, appended in batches.
  void logFromWorkerThreads() {
    // Writes from a thread other than the window's, as the workers of a run do. Each text ends
    // with \r\n and carries its number, so a lost or misplaced line can be noticed.
    std::thread worker([this] {
      for (int i = 0; i < 20000; ++i) morvane::AppendLog(w_->log(), "  行 " + std::to_string(i) + "\r\n");
    });
    // Joined before the flush, so the 20000 lines are complete when they are moved into the view.
    worker.join();
    QVERIFY(Child<morvane::app::LogView>(&*w_, "logView")->toPlainText().isEmpty());  // nothing touched the view from the worker
    w_->FlushPending();
    // Exactly one block per line: the line end after the last one must not leave an empty block at
    // the bottom.
    QCOMPARE(Child<morvane::app::LogView>(&*w_, "logView")->blockCount(), 20000);
    const QStringList lines = Child<morvane::app::LogView>(&*w_, "logView")->toPlainText().split('\n');
    // Compares only the end of the line, which leaves room for whatever the log puts in front of
    // the text.
    QVERIFY(lines.first().endsWith("  行 0"));
    QVERIFY(lines.last().endsWith("  行 19999"));
    QVERIFY(Child<morvane::app::LogView>(&*w_, "logView")->isReadOnly());
  }

  // Leaving during a run asks the stop question instead of throwing the
  // work away: Yes saves and leaves, No leaves without saving, Cancel stays.
  void exitDuringRunAsksTheStopQuestion_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("header, yes") << "header" << static_cast<int>(Answer::Yes) << false;
    QTest::newRow("tray menu, no") << "tray" << static_cast<int>(Answer::No) << false;
    QTest::newRow("close box without tray, cancel") << "close" << static_cast<int>(Answer::Cancel) << false;
    // Here the answer is Yes but the save cannot succeed, so the program must stay open instead of
    // leaving with the work lost.
    QTest::newRow("yes, but the package is read-only") << "header" << static_cast<int>(Answer::Yes) << true;
  }
  void exitDuringRunAsksTheStopQuestion() {
    QFETCH(QString, how);
    QFETCH(int, answer);
    QFETCH(bool, readOnly);
    const QString path = SlowPackage(40);
    Load(path);
    QFile original(path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();  // Windows replaces no file that is held open
    QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w_->state().counters.downloaded.load() >= 2, 20000);
    // Made read-only during the run (a package read-only at the start is
    // refused before any download).
    if (readOnly) QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    answer_ = static_cast<Answer>(answer);
    // The ordinary exit question would be answered with yes. exitAsked_ staying 0 then proves that
    // the stop question took its place and was not merely asked in addition.
    confirmExit_ = true;
    // init left trayAvailable_ false, so the close box means leaving here as well and the three
    // ways must lead to the same question.
    if (how == "header") w_->OnHeaderButton(5);
    else if (how == "tray") Child<QMenu>(&*w_, "systemMenu")->actions().last()->trigger();
    else w_->close();
    QCOMPARE(exitAsked_, 0);  // not "你是否确定退出程序！": the stop question
    QCOMPARE(questions_.size(), size_t{1});
    QCOMPARE(questions_[0].caption, QString("是否将已完成的工作保存！"));
    // Read without waiting: when the exit call returns, the answer has been carried out and a
    // save, if one was chosen, is complete.
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    const QByteArray saved = after.readAll();
    if (answer_ == Answer::Cancel) {
      QCOMPARE(exits_, 0);
      QVERIFY(w_->controller().Active());
      QVERIFY(w_->isVisible());
      WaitForEnd();
      QCOMPARE(Child<QLabel>(w_->lastReport(), "success")->text(), QString("成功下载： 40"));
    } else if (readOnly) {
      // The work could not be saved: the program stays and its report says why.
      QCOMPARE(exits_, 0);
      QVERIFY(w_->lastReport());
      QVERIFY(Child<QLabel>(w_->lastReport(), "note")->text().contains("文件保存失败，数据包没有改动：数据包是只读文件，不能覆盖"));
      QCOMPARE(saved, before);
    } else {
      QCOMPARE(exits_, 1);
      QVERIFY(!w_->controller().Active());
      QVERIFY(!w_->lastReport());  // leaving: no report is opened
      // Yes must have written local addresses into the package; No must have left it without one
      // and, as the next check shows, with its old bytes.
      QCOMPARE(saved.contains("FILE:///"), answer_ == Answer::Yes);
      if (answer_ == Answer::No) QCOMPARE(saved, before);
    }
  }

  // While the stop question is open the run is held at the pause gate: both
  // workers wait and the run cannot end behind the question. Cancel lets it
  // go on.
  void stopQuestionHoldsTheRun() {
    Load(SlowPackage(40));
    QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w_->state().counters.downloaded.load() >= 2, 20000);
    // Filled in by the callback and checked after the click. QVERIFY returns from the function it
    // stands in, so inside the lambda it would only leave the lambda and not the test.
    bool bothHeld = false, paused = false, noReport = false;
    QString shown;
    whileAsked_ = [&] {
      // A worker that is busy with a picture reaches the gate only after finishing it, so the test
      // waits until both are held. The event loop turns meanwhile, giving a run that was not held
      // the chance to end behind the question.
      bothHeld = QTest::qWaitFor([&] { return w_->controller().control().Held() == 2; }, 20000);
      paused = w_->controller().control().IsPaused();
      noReport = !w_->lastReport() && w_->controller().Active();
      w_->FlushPending();
      shown = w_->ProgressShown();
    };
    answer_ = Answer::Cancel;
    QTest::mouseClick(Child<QPushButton>(&*w_, "stopButton"), Qt::LeftButton);
    QVERIFY(bothHeld);
    QVERIFY(paused);
    QVERIFY(noReport);
    QVERIFY2(shown.endsWith("已暂停"), qPrintable(shown));
    // The run was going when the question came, so Cancel also lifts the pause made for the
    // question.
    QVERIFY(!w_->controller().control().IsPaused());
    QCOMPARE(Controls(*w_), kRunning);
    WaitForEnd();
    QCOMPARE(Child<QLabel>(w_->lastReport(), "success")->text(), QString("成功下载： 40"));
    QVERIFY(LogText().contains("不中止，继续处理……"));
  }

  // A progress bar with the figures in the status bar, on every page; the
  // tray tip says the same in short.
  void progressOnEveryPage() {
    w_->InstallTrayIcon();
    auto* tray = Child<QSystemTrayIcon>(&*w_, "tray");
    QCOMPARE(w_->ProgressShown(), QString());  // nothing before a run
    Load(SlowPackage(40));
    QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
    // The progress must be visible away from the page where the run was started, so the checks
    // below are made on the settings page.
    w_->OnHeaderButton(3);  // the settings page
    auto* bar = Child<QProgressBar>(&*w_, "progressBar");
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->maximum(), 40);
    // The rate can only be shown once some pictures are done, so the text is polled until it
    // appears. After that the bar must have left 0 as well.
    QTRY_VERIFY_WITH_TIMEOUT(w_->ProgressShown().contains("张/秒"), 20000);
    QVERIFY(w_->ProgressShown().startsWith("已处理 "));
    QVERIFY(w_->ProgressShown().contains("/40 张（"));
    QVERIFY(w_->ProgressShown().contains("失败 0 张"));
    QVERIFY(bar->value() > 0);
    QVERIFY(tray->toolTip().startsWith(w_->windowTitle() + "\n正在处理 "));
    // The same call pauses and, further below, resumes. The flush brings the status text up to
    // date before it is read.
    w_->PauseResume();
    w_->FlushPending();
    QVERIFY(w_->ProgressShown().endsWith("已暂停"));
    QVERIFY(tray->toolTip().contains("\n已暂停 "));
    w_->PauseResume();
    WaitForEnd();
    QCOMPARE(w_->ProgressShown(), QString("处理结束：已处理 40/40 张，失败 0 张"));
    QCOMPARE(bar->value(), 40);
    // After the run the tip falls back to the window title, without a progress line.
    QCOMPARE(tray->toolTip(), w_->windowTitle());
  }

  // The log view follows new lines only while it is scrolled to its end.
  void logFollowsOnlyAtItsEnd() {
    w_->OnHeaderButton(2);
    auto* view = Child<morvane::app::LogView>(&*w_, "logView");
    auto add = [&](int from) {
      for (int i = from; i < from + 200; ++i) morvane::AppendLog(w_->log(), "  行 " + std::to_string(i) + "\r\n");
      w_->FlushPending();
    };
    add(0);
    QScrollBar* bar = view->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // Reading earlier lines: the wheel, keys and the scroll bar all act
    // through the bar.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    const int reading = bar->value();
    QVERIFY(reading > 0 && reading < bar->maximum());
    add(200);
    QCOMPARE(bar->value(), reading);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    add(400);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(view->toPlainText().endsWith("  行 599"));
    // The wheel, up a little.
    const QPoint inside = view->viewport()->rect().center();
    // An angle of 120 is one notch of an ordinary wheel, and a positive value scrolls up. The
    // event goes to the viewport, because that is the widget that receives the wheel in a scroll
    // area.
    QWheelEvent wheel(inside, view->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &wheel);
    const int wheeled = bar->value();
    QVERIFY(wheeled < bar->maximum());
    add(600);
    QCOMPARE(bar->value(), wheeled);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    // A view that the window makes smaller (its range grows after the
    // lines were placed) goes on following.
    w_->resize(703, 925);
    add(800);
    QTRY_COMPARE(bar->value(), bar->maximum());
    // Making the window low again shrinks the log, so its scroll range grows without a new line.
    // The view was at its end and must count as being there still.
    w_->resize(703, 625);
    QTRY_VERIFY(view->height() < 200);
    add(1000);
    QTRY_COMPARE(bar->value(), bar->maximum());
    // Looks at the text really visible in the bottom left corner, a few pixels inside the view.
    // The position of the bar alone would not show whether the last line is in sight.
    QVERIFY(view->cursorForPosition(view->viewport()->rect().bottomLeft() + QPoint(4, -4)).block().text().endsWith("行 1199"));
  }

  // During a run the list can be scrolled; the selection stays the run's.
  void listScrollsDuringRun() {
    w_->OnHeaderButton(2);
    // Many slow pictures, so that the run is still going during the checks and the list is long
    // enough to need its scroll bar.
    Load(SlowPackage(300));
    QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
    auto* list = Child<QListView>(&*w_, "addressList");
    QVERIFY(list->isEnabled());
    QScrollBar* bar = list->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    QCOMPARE(bar->value(), bar->maximum());
    const QRect last = list->visualRect(Child<morvane::app::WorkListModel>(&*w_, "listModel")->index(299));
    QVERIFY(list->viewport()->rect().intersects(last));
    // A real click on a row in sight. The list scrolls and stays enabled, but the row must not
    // become selected.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, last.center());
    QVERIFY(!list->selectionModel()->isSelected(Child<morvane::app::WorkListModel>(&*w_, "listModel")->index(299)));
    // The menu keeps copying and opening; excluding waits for the end.
    QStringList enabled;
    for (QAction* a : Child<QMenu>(&*w_, "listMenu")->actions())
      if (!a->isSeparator() && a->isEnabled()) enabled << a->text();
    QCOMPARE(enabled, QStringList({"用浏览器打开图片地址", "复制图片地址"}));
    // Ends the long run without saving instead of waiting for 300 slow pictures. When StopRun
    // returns, the controls are already back to idle.
    answer_ = Answer::No;
    w_->StopRun();
    QCOMPARE(Controls(*w_), kIdle);
  }

  // "复制图片地址" copies the row under the mouse.
  void copyCopiesTheRowUnderTheMouse() {
    w_->OnHeaderButton(2);
    Load(WritePackage("shop.csv", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    Select({3});
    auto* list = Child<QListView>(&*w_, "addressList");
    auto* menu = Child<QMenu>(&*w_, "listMenu");
    // Asks for the menu over row 1 while row 3 is selected. The copied address must then be b.jpg
    // and not the selected d.jpg.
    emit list->customContextMenuRequested(list->visualRect(Child<morvane::app::WorkListModel>(&*w_, "listModel")->index(1)).center());
    QGuiApplication::clipboard()->clear();
    for (QAction* a : menu->actions())
      if (a->text() == "复制图片地址") a->trigger();
    // The request opened the menu, so it is closed again before the test goes on.
    menu->hide();
    QCOMPARE(QGuiApplication::clipboard()->text(), Base() + "/img/b.jpg");
  }

  // The report lists the failed addresses with their reasons and tells
  // where the pictures and the backup went.
  void reportShowsFailuresAndFolders() {
    Child<QComboBox>(&*w_, "failureCombo")->setCurrentIndex(0);  // keep
    Child<QCheckBox>(&*w_, "backupBox")->setChecked(true);
    QTest::mouseClick(Child<QPushButton>(&*w_, "saveButton"), Qt::LeftButton);
    // Two pictures arrive and two fail for different reasons: one address answers 404, the other
    // delivers something that is not a picture.
    Load(WritePackage("shop.csv", {"a.jpg", "/404/gone.jpg", "b.png", "/html/page.jpg"}));
    QTest::mouseClick(Child<QPushButton>(&*w_, "startButton"), Qt::LeftButton);
    WaitForEnd();
    // A QPointer turns null if the report is deleted, so a closed report is noticed instead of
    // being used.
    QPointer<morvane::app::ReportWindow> report = w_->lastReport();
    QVERIFY(report);
    QCOMPARE(Child<QLabel>(report, "failure")->text(), QString("下载失败： 2"));
    auto* list = Child<QTreeWidget>(report, "failureList");
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(Child<QLabel>(report, "failureHeading")->text(), QString("下载失败的图片（2 张）："));
    QStringList rows;
    for (int i = 0; i < 2; ++i) rows << list->topLevelItem(i)->text(0) + " | " + list->topLevelItem(i)->text(1);
    // Two workers may fail in either order, so the rows are sorted before they are compared. The
    // copied lines are sorted for the same reason; there a tab separates address and reason.
    rows.sort();
    QCOMPARE(rows, QStringList({Base() + "/404/gone.jpg | 图片不存在，HTTP 404", Base() + "/html/page.jpg | 返回的不是图片"}));
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(Child<QPushButton>(report, "copyFailuresButton"), Qt::LeftButton);
    QStringList copied = QGuiApplication::clipboard()->text().split('\n');
    copied.sort();
    QCOMPARE(copied, QStringList({Base() + "/404/gone.jpg\t图片不存在，HTTP 404", Base() + "/html/page.jpg\t返回的不是图片"}));

    const QString folder = QDir(dir_->path()).absoluteFilePath("shop描述图片");
    QCOMPARE(Child<QLabel>(report, "folderLine")->text(), "图片保存在：" + QDir::toNativeSeparators(folder));
    QTest::mouseClick(Child<QPushButton>(report, "openFolderButton"), Qt::LeftButton);
    QCOMPARE(opened_.back(), QUrl::fromLocalFile(folder));
    // Only the beginning is compared: the backup's name starts with "shop_" and what follows is
    // not fixed here.
    QVERIFY(Child<QLabel>(report, "backupLine")->text().startsWith("原数据包已备份为：" + QDir::toNativeSeparators(QDir(dir_->path()).absoluteFilePath("shop_"))));
    QTest::mouseClick(Child<QPushButton>(report, "openBackupButton"), Qt::LeftButton);
    // The button opens the folder that holds the backup, not the backup itself.
    QCOMPARE(opened_.back(), QUrl::fromLocalFile(QDir(dir_->path()).absolutePath()));
    QVERIFY(!report->findChild<QLabel*>("note"));  // finished and saved: nothing more to say
  }

  // Load errors in Chinese, under a caption that says what happened.
  void loadErrorsInChinese_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    // %1 stands for the path, which the test fills in. For this row nothing is created, while the
    // other three prepare an empty file, a folder and a binary file of the given name.
    QTest::newRow("missing") << "missing.csv" << "无法读取数据包：\n%1\n\n原因：文件或文件夹不存在";
    QTest::newRow("empty") << "empty.csv" << "文件是空的，不是淘宝助理导出的数据包：\n%1";
    QTest::newRow("folder") << "folder.csv" << "选择的是一个文件夹，不是数据包文件：\n%1";
    QTest::newRow("binary") << "binary.csv" << "该文件不是文本文件，不是淘宝助理导出的数据包（CSV 文件）：\n%1";
  }
  void loadErrorsInChinese() {
    QFETCH(QString, file);
    QFETCH(QString, text);
    const QString path = dir_->filePath(file);
    if (file == "empty.csv") std::ofstream(path.toStdString());
    if (file == "folder.csv") QDir(dir_->path()).mkdir(file);
    // The length 9 is given because the text contains zero bytes. Built from the literal alone,
    // the string would end at the first of them after 4 bytes and the file would hold no zero
    // byte.
    if (file == "binary.csv") std::ofstream(path.toStdString(), std::ios::binary) << std::string("PK\3\4\0\0zip", 9);
    Load(path);
    QCOMPARE(warnings_.size(), size_t{1});
    QCOMPARE(warnings_[0].caption, QString("读取失败"));
    QCOMPARE(warnings_[0].text, text.arg(QDir::toNativeSeparators(path)));  // as the system writes paths
    QVERIFY(messages_.empty());
    // Looks for four or more Latin letters followed by an opening bracket on the same line, the
    // form in which a system's English error text would show up.
    QVERIFY(!LogText().contains(QRegularExpression("[A-Za-z]{4,}.*\\(")));  // no strerror English in the log
  }

  // A load that finds no pictures says why; a 5.36 package read without the
  // option is offered again with it.
  void noPicturesSaysWhy() {
    const QString plain = dir_->filePath("prices.csv");
    std::ofstream(plain.toStdString()) << "name,price\r\nshirt,10\r\n";
    Load(plain);
    QCOMPARE(messages_.size(), size_t{1});
    QCOMPARE(messages_[0].caption, QString("提示"));
    QVERIFY(messages_[0].text.startsWith("没有找到图片地址：该文件看起来不是淘宝助理导出的数据包。"));

    // The same kind of description as elsewhere, with two pictures, but written into the package
    // in Base64. Read as plain text it shows no picture address.
    const std::string html = "<p>" + std::string(300, 'x') + "</p><img src=\"" + base_ + "/img/a.jpg\"><img src=\"" + base_ + "/img/b.jpg\">";
    const QString tmall = dir_->filePath("tmall.csv");
    std::ofstream(tmall.toStdString(), std::ios::binary)
        << "version 1.00\r\n\"t\"\t" + morvane::Base64Encode(html) + "\t\"pic\"\r\n";
    // The order matters. The refusal comes first and leaves the option off with 0 pictures, so the
    // second load asks again. Yes then ticks the option and reads the package once more, which
    // finds the 2 pictures.
    for (bool yes : {false, true}) {
      confirms_.clear();
      confirmAnswer_ = yes;
      Load(tmall);
      QCOMPARE(confirms_.size(), size_t{1});
      QVERIFY(confirms_[0].text.contains("天猫店淘宝助理5.36导出的加密格式"));
      QCOMPARE(Child<QCheckBox>(&*w_, "assistant536Box")->isChecked(), yes);
      QCOMPARE(Child<QLabel>(&*w_, "imageCount")->text(), QString(yes ? "2" : "0"));
    }
    QVERIFY(LogText().contains("已勾选“天猫店淘宝助理5.36导出数据包处理后导入淘宝助理5.36”，重新读取数据包"));
  }

  // The tray menu shows the window again, and so does a single click.
  void trayShowsTheWindow() {
    w_->InstallTrayIcon();
    auto* tray = Child<QSystemTrayIcon>(&*w_, "tray");
    trayAvailable_ = true;
    w_->close();
    QVERIFY(!w_->isVisible());
    Child<QMenu>(&*w_, "systemMenu")->actions().first()->trigger();
    QVERIFY(w_->isVisible());
    w_->close();
    // Sent as the tray icon's own signal, since no real click on the notification area is possible
    // here. Trigger is the single click.
    emit tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(w_->isVisible());
    w_->showMinimized();
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(!w_->isMinimized());
  }

  // A message box opens centred on the window that raised it: the main
  // window, or the modal window open over it (as the login window is).
  void messageBoxesCentredOnTheirWindow() {
    // Created without NewWindow, so its own prompts are in place and open actual message boxes.
    MainWindow w;  // the real prompts
    w.move(0, 0);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QDialog modal(&w);
    modal.setModal(true);
    modal.setGeometry(380, 220, 300, 200);
    struct Seen {
      QWidget* parent = nullptr;
      QPoint centre;
    };
    // A message box blocks its caller, so the answer has to be arranged before it opens. The timer
    // runs inside the box's event loop, notes parent and centre, then closes it. The Seen object
    // must live until that has happened.
    auto answerNextBox = [](Seen* seen) {
      auto* poll = new QTimer;
      QObject::connect(poll, &QTimer::timeout, poll, [poll, seen] {
        // While only the plain dialog is open, it is the active modal widget and the cast gives
        // null, so the timer simply tries again 10 ms later.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        seen->parent = box->parentWidget();
        seen->centre = box->geometry().center();
        box->done(0);
        // The timer is still inside its own signal here, so it is deleted later from the event
        // loop and not on the spot.
        poll->deleteLater();
      });
      poll->start(10);
    };
    Seen fromWindow, fromModal;
    answerNextBox(&fromWindow);
    w.ShowMessage("信息", "提示");
    QCOMPARE(fromWindow.parent, static_cast<QWidget*>(&w));
    // Allows a few pixels in total for rounding when the box is placed.
    QVERIFY((fromWindow.centre - w.geometry().center()).manhattanLength() <= 4);
    // Queued before exec() blocks and run within it, so that the dialog is the active modal window
    // when the message is raised. The message must then centre on the dialog and not on the main
    // window.
    QTimer::singleShot(0, &modal, [&] {
      answerNextBox(&fromModal);
      w.prompts().message("未登陆或未选择图片上传存放的文件夹！", "信息：");
      modal.done(0);
    });
    modal.exec();
    QCOMPARE(fromModal.parent, static_cast<QWidget*>(&modal));
    QVERIFY((fromModal.centre - modal.geometry().center()).manhattanLength() <= 4);
  }

  // At the design size every option box starts at the same left edge, and
  // the status bar with a run's progress leaves the log whole.
  void designSizeLeavesEverythingInSight() {
    QCOMPARE(w_->size(), QSize(703, 625));
    for (const char* box : {"clearMainLinksBox", "clearAltBox", "uploadBox", "protectedBox", "assistant536Box"})
      QVERIFY2(Child<QCheckBox>(&*w_, box)->x() == 136, box);
    w_->OnHeaderButton(2);
    // Shows the progress parts by hand, without a run, so that the status bar has its full height
    // when the layout is measured.
    Child<QLabel>(&*w_, "progressText")->setText("已处理 1/2 张（50%）");
    Child<QLabel>(&*w_, "progressText")->show();
    Child<QProgressBar>(&*w_, "progressBar")->show();
    QCoreApplication::processEvents();
    // Two levels up from the text view is the panel around the log. The loop below climbs from
    // there and requires that each widget ends inside its parent.
    auto* logPanel = Child<morvane::app::LogView>(&*w_, "logView")->parentWidget()->parentWidget();
    // Nothing between the log and the window cuts its bottom off, and the
    // status bar begins below the pages.
    for (QWidget* w = logPanel; w != w_->centralWidget(); w = w->parentWidget())
      QVERIFY2(w->geometry().bottom() < w->parentWidget()->height(), qPrintable(QString("%1 %2 in %3").arg(w->metaObject()->className()).arg(w->geometry().bottom()).arg(w->parentWidget()->height())));
    QVERIFY(w_->centralWidget()->geometry().bottom() < w_->statusBar()->y());
  }

  // The header strip, the address list and the log grow with the window;
  // the design is the smallest and the first size.
  void theWindowGrows() {
    w_->OnHeaderButton(2);
    QCOMPARE(w_->size(), QSize(703, 625));
    auto* list = Child<QListView>(&*w_, "addressList");
    auto* log = Child<morvane::app::LogView>(&*w_, "logView");
    auto* header = Child<morvane::app::HeaderToolbar>(&*w_, "header");
    auto* start = Child<QPushButton>(&*w_, "startButton");
    auto atLeastDesigned = [&] {
      return list->width() >= 564 && list->height() >= 248 && header->width() >= 736 && header->height() == 64 &&
             start->size() == QSize(91, 30);
    };
    // Retried, because the layout may settle only after the page has been changed. The sizes taken
    // next are the base for the comparisons after growing.
    QTRY_VERIFY(atLeastDesigned());
    const QSize listAtStart = list->size(), logAtStart = log->size(), headerAtStart = header->size();
    const int startX = start->mapTo(w_.get(), QPoint()).x();
    w_->resize(703 + 300, 625 + 300);
    // Of the 300 extra pixels in height the list takes 200 and the log 100; both take the full 300
    // in width. The header grows in width only.
    QTRY_COMPARE(list->size(), listAtStart + QSize(300, 200));  // two thirds of the height
    QCOMPARE(log->size(), logAtStart + QSize(300, 100));       // one third
    QCOMPARE(header->size(), headerAtStart + QSize(300, 0));
    // The start button keeps its size and its distance to the right edge, so it moves by the full
    // 300.
    QCOMPARE(start->mapTo(w_.get(), QPoint()).x(), startX + 300);
    QCOMPARE(start->size(), QSize(91, 30));
    // The skin's colour sliders stay beyond the visible width.
    auto* hue = Child<QSlider>(&*w_, "hueSlider");
    QCOMPARE(hue->x(), 760 + 300);
    QVERIFY(hue->x() >= hue->parentWidget()->width());
    // Never smaller than the design.
    w_->resize(400, 300);
    QTRY_VERIFY(w_->width() == 703);
    QVERIFY(atLeastDesigned());
    QVERIFY(log->width() >= logAtStart.width() - 2);
  }

  // Qt's own dialogs speak Chinese; the package dialog also writes the
  // sizes, kinds and dates of its file list in Chinese, whatever the
  // system's locale.
  void qtDialogsInChinese() {
    QVERIFY(morvane::app::InstallChineseTranslations());
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("取消"));
    if (morvane::app::desktop::UsesSystemFileDialog()) QSKIP("the package is chosen in the system's own dialog here");
    QDir(dir_->path()).mkpath("店铺");
    // 3000 bytes divided by 1024 is 2.93, which the size column shows as 2.9 KB.
    std::ofstream(dir_->filePath("宝贝.csv").toStdString()) << std::string(3000, 'x');
    {
      QFile file(dir_->filePath("宝贝.csv"));
      // The time can only be set on an open file. The surrounding block closes it again before the
      // dialog lists the folder.
      QVERIFY(file.open(QIODevice::ReadWrite));
      QVERIFY(file.setFileTime(QDateTime(QDate(2017, 5, 3), QTime(14, 5)), QFileDevice::FileModificationTime));
    }
    std::unique_ptr<QFileDialog> dialog = morvane::app::NewPackageDialog(nullptr);
    dialog->setDirectory(dir_->path());
    dialog->setViewMode(QFileDialog::Detail);
    dialog->show();
    // Found by the name Qt gives the detail view inside its own dialog. The model behind it
    // supplies the texts the user sees.
    auto* view = dialog->findChild<QTreeView*>("treeView");
    QVERIFY(view);
    QAbstractItemModel* files = view->model();
    // Gives the row of a name under the shown folder, or -1. The file system model fills in its
    // entries in the background, so the test below retries until both names are there.
    auto row = [&](const QString& name) {
      for (int r = 0; r < files->rowCount(view->rootIndex()); ++r) {
        const QModelIndex i = files->index(r, 0, view->rootIndex());
        if (i.data().toString() == name) return r;
      }
      return -1;
    };
    QTRY_VERIFY(row("宝贝.csv") >= 0 && row("店铺") >= 0);
    // The columns are 0 name, 1 size, 2 kind and 3 date. The row is looked up anew each time
    // because it can change while the list is still being filled.
    auto cell = [&](const QString& name, int column) { return files->index(row(name), column, view->rootIndex()).data().toString(); };
    QCOMPARE(cell("宝贝.csv", 1), QString("2.9 KB"));
    QCOMPARE(cell("宝贝.csv", 3), QString("2017/5/3 14:05"));
    QCOMPARE(cell("店铺", 1), QString());
    QCOMPARE(cell("店铺", 2), QString("文件夹"));
    // No English word anywhere: captions, tool tips, column headers.
    QStringList texts;
    for (int c = 0; c < files->columnCount(view->rootIndex()); ++c) texts << files->headerData(c, Qt::Horizontal).toString();
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      texts << w->toolTip();
      if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
      if (auto* combo = qobject_cast<QComboBox*>(w))
        for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    }
    for (QListView* side : dialog->findChildren<QListView*>("sidebar"))
      for (int r = 0; r < side->model()->rowCount(); ++r) texts << side->model()->index(r, 0).data().toString();
    texts << dialog->windowTitle() << cell("宝贝.csv", 2);
    // Three Latin letters in a row count as an English word, so a unit such as KB passes. Paths,
    // the home folder's name and the suffix CSV are left out below, as they are not translated.
    const QRegularExpression english("[A-Za-z]{3,}");
    for (const QString& text : texts) {
      if (text.contains('/') || text == QDir::home().dirName()) continue;  // paths and the user's folder
      QString t = text;
      t.remove("CSV").remove("csv");
      QVERIFY2(!english.match(t).hasMatch(), qPrintable(text));
    }
  }

  void startUp() {
    // Declared outside the two blocks, because the callbacks given to StartUp refer to them and
    // the second start reuses them after clearing.
    std::vector<std::pair<QString, int>> splash;
    std::vector<Shown> shown;
    {
      const QString empty = dir_->filePath("empty-patterns.txt");
      // A pattern file that can be read but holds only a comment line. Start-up must treat that as
      // a failure, give the message and return no window.
      std::ofstream(empty.toStdString()) << "# nothing\n";
      morvane::app::StartupOptions o;
      o.patternsPath = empty.toStdString();
      o.settingsPath = dir_->filePath("options/options.ini").toStdString();
      // No pause on the splash screen, so the test does not wait for it.
      o.splashWaitMs = 0;
      o.message = [&](const QString& t, const QString& c) { shown.push_back({t, c}); };
      o.onSplash = [&](const QString& s, int p) { splash.push_back({s, p}); };
      QVERIFY(!morvane::app::StartUp(std::move(o)));
      QCOMPARE(shown.size(), size_t{1});
      QCOMPARE(shown[0].text, QString("预定信息 加载失败，请重新启动--"));
      QCOMPARE(shown[0].caption, QString("提示"));
      QCOMPARE(splash.back().first, QString("预定信息 加载失败，请重新启动--"));
    }
    {
      // Written before the start, so the value must come from the file: fall=1 gives the policy
      // Keep and the matching entry in the combo, while without a file the policy is Retry.
      std::ofstream(dir_->filePath("options/options.ini").toStdString()) << "[DL_PIC]\r\nfall=1\r\n";
      splash.clear();
      shown.clear();
      morvane::app::StartupOptions o;
      o.patternsPath = MORVANE_PATTERNS_FILE;
      o.settingsPath = dir_->filePath("options/options.ini").toStdString();
      o.splashWaitMs = 0;
      o.message = [&](const QString& t, const QString& c) { shown.push_back({t, c}); };
      o.onSplash = [&](const QString& s, int p) { splash.push_back({s, p}); };
      auto window = morvane::app::StartUp(std::move(o));
      QVERIFY(window);
      QVERIFY(shown.empty());
      QVERIFY(window->isVisible());
      QCOMPARE(window->height(), 625);
      QCOMPARE(Child<QComboBox>(&*window, "failureCombo")->currentText(), QString("保持不变"));
      QVERIFY(window->state().settings.failurePolicy == morvane::FailurePolicy::Keep);
      // The test did not call InstallTrayIcon here, so the icon and its tip are the work of
      // StartUp.
      QVERIFY(Child<QSystemTrayIcon>(&*window, "tray"));
      QCOMPARE(Child<QSystemTrayIcon>(&*window, "tray")->toolTip(), window->windowTitle());
      std::vector<int> progress;
      for (auto& s : splash) progress.push_back(s.second);
      // The complete series of values in their order, from 0 to 100. A step added to or removed
      // from start-up changes this list.
      QCOMPARE(progress, (std::vector<int>{0, 65, 85, 100}));
      QCOMPARE(splash[1].first, QString("正在加载预定信息--"));
    }
  }
};

// Supplies main with a QApplication and runs the class above. As that class with Q_OBJECT is
// defined in a .cpp file, the generated moc code has to be included after it, or the program would
// not link.
QTEST_MAIN(AppTest)
#include "app_test.moc"
