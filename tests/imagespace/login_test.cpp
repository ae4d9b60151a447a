// The login record: cookies read from the cookie store, the folder list, the
// confirmation and its refusals, the login and resume steps, the session file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "imagespace/login.h"
#include "imagespace/session.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tools/imagespace_server.h"
#include "util/codepage.h"

namespace morvane::imagespace {
namespace {

using testing_support::TempDir;

using testing_support::ScopedEnv;

// Builds a cookie with the fields these tests vary; whatever is not set here keeps the default of
// StoredCookie.
net::StoredCookie Cookie(std::string name, std::string value, std::string domain, bool secure = false,
                         bool httpOnly = false, std::string path = "/") {
  net::StoredCookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  c.secure = secure;
  c.httpOnly = httpOnly;
  c.path = std::move(path);
  return c;
}

// Five cookies, of which three belong to the page: "other" has another domain and "deep" a path
// that does not cover the page.
TEST(ReadBrowserCookies, EveryCookieOfThePageSecureAndHttpOnlyIncluded) {
  net::CookieStore store;
  store.Add(Cookie("t", "1", "tadget.test"));
  store.Add(Cookie("sec", "2", "tadget.test", true));
  store.Add(Cookie("cookie2", "a b", "tadget.test", false, true));
  store.Add(Cookie("other", "3", "elsewhere.test"));
  store.Add(Cookie("deep", "4", "tadget.test", false, false, "/other"));
  // The secure cookie is included although the address is plain http, and so is the http-only one.
  // The result keeps the order in which the cookies were added, and the space inside "a b" is
  // dropped.
  EXPECT_EQ(ReadBrowserCookies("http://tadget.test/redaction/manager.htm", {}, store), "t=1; sec=2; cookie2=ab");
  // An address without a scheme works as well. A name as second argument picks that one cookie,
  // and a name that is not there gives an empty text.
  EXPECT_EQ(ReadBrowserCookies("tadget.test/redaction/manager.htm", "sec", store), "sec=2");
  EXPECT_EQ(ReadBrowserCookies("tadget.test/redaction/manager.htm", "none", store), "");
  EXPECT_EQ(ReadBrowserCookies("http://nobody.test/", {}, store), "");
}

TEST(ConfirmImageSpace, RefusesWithoutLoginOrFolderAndFillsTheRecord) {
  ImageSpaceHosts hosts;
  hosts.imageSpace = "https://tadget.test";
  net::CookieStore loggedIn, empty;
  loggedIn.Add(Cookie("cookie2", "c", "tadget.test", true, true));
  loggedIn.Add(Cookie("_tb_token_", "t", "tadget.test"));
  // One row per attempt: the folder ids from the last refresh, the cookie store to read, the
  // selected index and whether the confirmation goes through. Index 2 with two ids lies past the
  // end, since the ids have the indexes 0 and 1.
  struct Case { std::vector<std::string> ids; net::CookieStore* store; int selected; bool accepted; } cases[] = {
      {{}, &loggedIn, 0, false},            // "确认" before "刷新"
      {{"1", "2"}, &empty, 0, false},       // not logged in
      {{"1", "2"}, &loggedIn, -1, false},   // nothing selected
      {{"1", "2"}, &loggedIn, 2, false},    // a name without an id
      {{"1", "2"}, &loggedIn, 1, true},
  };
  for (const auto& c : cases) {
    ImageSpaceSession session;
    // Fills the record with values that differ from the new ones, so that a refusal can be seen to
    // leave them alone.
    session.Confirm("old=1", "9", true, true);
    session.SetFolderIds(c.ids);
    ConfirmResult r = ConfirmImageSpace(session, {c.selected, false, true}, hosts, *c.store);
    EXPECT_EQ(r.accepted(), c.accepted) << c.selected;
    if (!c.accepted) {
      // The same message serves the different causes of refusal.
      EXPECT_EQ(r.refusal, kNotLoggedInMessage);
      EXPECT_EQ(session.Snapshot().folderId, "9");  // the record keeps its last values
      continue;
    }
    // Index 1 picks the second id, "2". The two switches were passed as false and true and are
    // kept as the texts "false" and "true". The cookies are those the store holds for the
    // image-space host.
    ImageSpaceLogin l = session.Snapshot();
    EXPECT_EQ(l.cookies, "cookie2=c; _tb_token_=t");
    EXPECT_EQ(l.folderId, "2");
    EXPECT_EQ(l.isPublic, "false");
    EXPECT_EQ(l.watermark, "true");
    EXPECT_FALSE(l.cancelled);
    EXPECT_EQ(r.login.folderId, "2");
  }
}

TEST(LoginSteps, ACancelStopsTheStartOnlyAndIsNotedForTheNextOneAfterAResume) {
  ImageSpaceSession session;
  auto cancel = [&] { CancelImageSpace(session); };
  auto confirm = [&] { session.Confirm("a=1", "1", false, false); };
  // The step runs the callback, which stands in for the dialog, and then tells whether the upload
  // may start. It clears the cancel mark as it reports it, so one cancel stops one start.
  EXPECT_FALSE(UploadLoginStep(session, cancel));
  EXPECT_FALSE(session.cancelled());  // cleared by the step
  EXPECT_TRUE(UploadLoginStep(session, confirm));
  // Gives no result to test: the resume goes on either way, but the mark set by the callback stays
  // in the session.
  UploadResumeStep(cancel);  // the run resumes whatever was pressed
  EXPECT_FALSE(UploadLoginStep(session, [] {}));  // the cancel of the resume stops the next start
  // The step before used up the mark, so this start goes through.
  EXPECT_TRUE(UploadLoginStep(session, [] {}));
}

TEST(RefreshFolders, TheManagerPageThroughTheCookieStore) {
  tools::ImageSpaceServer server;
  ASSERT_TRUE(server.Start({}));
  ImageSpaceHosts hosts;
  hosts.imageSpace = server.base();
  // net holds a pointer to the pool, so the pool is declared first and outlives it.
  net::ConnectionPool pool;
  net::NetOptions net;
  net.pool = &pool;
  // RefreshFolders is given no store here and reads the default one, which may still hold cookies
  // of an earlier test.
  net::CookieStore::Default().Clear();

  ImageSpaceSession session;
  // Ids of an earlier list. A refresh that finds no folders has to empty them, or a later
  // confirmation could pick a folder that is no longer shown.
  session.SetFolderIds({"old"});
  FolderList none = RefreshFolders(session, hosts, net);  // the login form: no records
  EXPECT_TRUE(none.names.empty());
  EXPECT_TRUE(session.folderIds().empty());

  // Cookies as a browser's login leaves them.
  const std::string login = server.Login();
  // The cookies go in one by one and in the order of the login text, so that the confirmation
  // below puts together exactly the same text again.
  for (const std::string& piece : {std::string("cookie2"), std::string("_tb_token_"), std::string("t")}) {
    size_t at = login.find(piece + "=");
    size_t end = login.find(';', at);
    net::CookieStore::Default().Add(
        Cookie(piece, login.substr(at + piece.size() + 1, end == std::string::npos ? std::string::npos : end - at - piece.size() - 1),
               "127.0.0.1", false, piece == "cookie2"));
  }
  FolderList list = RefreshFolders(session, hosts, net);
  // Names are handed out in GBK while the literals here are UTF-8, hence the conversion. Names and
  // ids belong together by index.
  EXPECT_EQ(list.names, (std::vector<std::string>{Utf8ToGbk("宝贝图片"), Utf8ToGbk("详情页图片")}));
  EXPECT_EQ(list.ids, (std::vector<std::string>{"1001", "1002"}));
  EXPECT_EQ(session.folderIds(), list.ids);
  ConfirmResult r = ConfirmImageSpace(session, {1, true, false}, hosts);
  ASSERT_TRUE(r.accepted());
  EXPECT_EQ(r.login.cookies, login);
  EXPECT_EQ(r.login.folderId, "1002");

  // A record without an id, and one whose id comes first: each folder keeps its own id.
  server.SetFolderRecords(R"({"name":"A","id":"2001","type":"dir"},{"name":"B","type":"folder"},)"
                          R"({"id":"7","name":"X","type":"folder"},{"name":"C","id":"2002"})");
  // Four records give three folders, and the one without an id goes to skipped. The selection
  // counts the folders listed, not the records: index 2 is "C" with 2002, not the third record
  // "X".
  FolderList paired = RefreshFolders(session, hosts, net);
  EXPECT_EQ(paired.names, (std::vector<std::string>{"A", "X", "C"}));
  EXPECT_EQ(paired.ids, (std::vector<std::string>{"2001", "7", "2002"}));
  ASSERT_EQ(paired.skipped.size(), 1u);
  ConfirmResult c = ConfirmImageSpace(session, {2, false, false}, hosts);
  ASSERT_TRUE(c.accepted());
  EXPECT_EQ(c.login.folderId, "2002");
  EXPECT_EQ(c.login.folderName, "C");

  hosts.imageSpace = "http://tadget.taobao.com";  // cookies never go out over plain http
  FolderList refused = RefreshFolders(session, hosts, net);
  EXPECT_NE(refused.error.find("only over https"), std::string::npos);
  net::CookieStore::Default().Clear();
}

TEST(SessionFile, PrivateAndRoundTrips) {
  TempDir dir;
  // The directories below the temporary one do not exist yet; saving has to create them.
  const std::string path = dir.path() + "state/morvane/imagespace-session";
  ImageSpaceLogin login;
  login.cookies = "cookie2=abc; _tb_token_=t";
  login.folderId = "1002";
  login.isPublic = "true";
  login.watermark = "false";
  std::string error;
  ASSERT_TRUE(SaveSessionFile(path, login, &error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. The file may be read and written
  // by its owner alone, and its directory entered by its owner alone, because the file holds login
  // cookies.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.path() + "state/morvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ImageSpaceLogin read;
  ASSERT_TRUE(LoadSessionFile(path, &read, &error)) << error;
  EXPECT_EQ(read.cookies, login.cookies);
  EXPECT_EQ(read.folderId, "1002");
  EXPECT_EQ(read.isPublic, "true");
  EXPECT_EQ(read.watermark, "false");

  ::chmod(path.c_str(), 0644);
  // With 0644 others could read the cookies, so loading refuses the file and names the command
  // that puts it right. The message must not quote the cookie value "abc".
  EXPECT_FALSE(LoadSessionFile(path, &read, &error));
  EXPECT_NE(error.find("chmod 600"), std::string::npos);
  EXPECT_EQ(error.find("abc"), std::string::npos);
  EXPECT_FALSE(LoadSessionFile(dir.path() + "none", &read, &error));
  // A line break in a value would let the rest pass for an entry of its own, here another
  // folderId, so saving refuses it.
  login.cookies = "a=1\nfolderId=evil";
  EXPECT_FALSE(SaveSessionFile(path, login, &error));

  ScopedEnv state("XDG_STATE_HOME", "/var/state-test");
  EXPECT_EQ(SessionFilePath(), "/var/state-test/morvane/imagespace-session");
  // XDG_STATE_HOME counts only as an absolute path. A relative one is passed over, and the path is
  // built from HOME with .local/state.
  ScopedEnv relative("XDG_STATE_HOME", "relative");
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(SessionFilePath(), "/home/someone/.local/state/morvane/imagespace-session");
}

}  // namespace
}  // namespace morvane::imagespace
