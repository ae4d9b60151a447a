// The texts of the image-space integration: addresses of the hosts, the
// folder scan, the upload body and its answer, the publishing form, the
// answer decoding and cookie files.
#include <gtest/gtest.h>

#include "tools/imagespace_server.h"
#include <zlib.h>

#include <tuple>

#include "imagespace/cookie_file.h"
#include "imagespace/hosts.h"
#include "imagespace/login.h"
#include "imagespace/protect.h"
#include "imagespace/upload.h"
#include "util/codepage.h"

namespace morvane::imagespace {
namespace {

TEST(Hosts, BaseAddressesAndWhereCookiesMayGo) {
  // Each row gives a host value, its normal form (empty when the value is not usable) and whether
  // cookies may be sent there. Normalizing lowers the case of scheme and host, drops a closing "/"
  // and keeps the port. Plain http may carry cookies just to this machine: 127.x.x.x, localhost or
  // [::1]. "127.0.0.1.example.com" starts like a loopback address but is an ordinary host name.
  struct Case { const char* value; const char* base; bool mayCarryCookies; } cases[] = {
      {"https://tadget.taobao.com", "https://tadget.taobao.com", true},
      {"HTTPS://Tadget.Taobao.com:8443/", "https://tadget.taobao.com:8443", true},
      {"http://127.0.0.1:18081", "http://127.0.0.1:18081", true},
      {"http://127.9.9.9", "http://127.9.9.9", true},
      {"http://localhost:9", "http://localhost:9", true},
      {"http://[::1]:9", "http://[::1]:9", true},
      {"http://tadget.taobao.com", "http://tadget.taobao.com", false},
      {"http://128.0.0.1", "http://128.0.0.1", false},
      {"http://127.0.0.1.example.com", "http://127.0.0.1.example.com", false},
      {"https://host/path", "", false},
      {"https://host:0", "", false},
      {"https://host:99999", "", false},
      {"https://user@host", "", false},
      {"ftp://host", "", false},
      {"host", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeBase(c.value), c.base) << c.value;
    // Values without a usable base are refused here too, so a caller that asks only about cookies
    // still gets a problem text for them.
    EXPECT_EQ(CookieSafetyProblem(c.value, "the host").empty(), c.mayCarryCookies) << c.value;
  }
  // The text is matched in part because the commands and the settings check show it to the user,
  // and other tests look for the same words.
  EXPECT_NE(CookieSafetyProblem("http://tadget.taobao.com", "the image-space host").find("only over https"),
            std::string::npos);
}

TEST(Hosts, AddressesAndTheSettingsSection) {
  // A record without any settings has to be usable as it is; the addresses below come from its
  // defaults.
  ImageSpaceHosts defaults;
  EXPECT_EQ(CheckHosts(defaults), "");
  EXPECT_EQ(ManagerPageUrl(defaults), "https://tadget.taobao.com/redaction/manager.htm");
  EXPECT_EQ(UploadUrl(defaults),
            "https://tadget.taobao.com/redaction/redaction/json.json?cmd=json_file_upload&_input_charset=UTF-8"
            "&_output_charset=UTF-8&source=tadget");
  EXPECT_EQ(PublishPageUrl(defaults), "https://upload.taobao.com/auction/publish/publish.htm");
  EXPECT_EQ(ProtectDataUrl(defaults),
            "https://upload.taobao.com/auction/container/get_data.htm?_input_charset=utf-8&_output_charset=utf-8");
  // There are two numbered referer hosts. Another number gives an empty text instead of an
  // address.
  EXPECT_EQ(UploadReferer(defaults, 1), "http://img01.taobaocdn.com/tps/i3/T1yENEFd8fXXXtxVjX.swf");
  EXPECT_EQ(UploadReferer(defaults, 2), "http://img02.taobaocdn.com/tps/i3/T1yENEFd8fXXXtxVjX.swf");
  EXPECT_EQ(UploadReferer(defaults, 3), "");

  // Sets most keys of the section, with another section before it that must not interfere. A key
  // that is present but empty counts as a value: the empty uploadPath takes one path segment out
  // of the upload address, so "/redaction/redaction/json.json" becomes "/redaction/json.json".
  ImageSpaceHosts h = LoadImageSpaceHosts(IniFile::Parse(
      "[DL_PIC]\r\nfall=1\r\n[IMAGESPACE]\r\nhost=http://127.0.0.1:7000\r\nreferer1=http://s1.test\r\n"
      "referer2=http://s2.test:81\r\nitemHost=http://localhost:7001/\r\nuploadPath=\r\n"));
  EXPECT_EQ(CheckHosts(h), "");
  EXPECT_EQ(UploadUrl(h), "http://127.0.0.1:7000/redaction/json.json?cmd=json_file_upload&_input_charset=UTF-8"
                          "&_output_charset=UTF-8&source=tadget");
  EXPECT_EQ(UploadReferer(h, 2), "http://s2.test:81/tps/i3/T1yENEFd8fXXXtxVjX.swf");
  // The closing "/" of the setting is gone, while the port stays because it is not the default
  // one.
  EXPECT_EQ(ItemHostHeaderValue(h), "localhost:7001");
  // The port is part of the match: 7000 is the image space, 7001 on the same machine is not.
  EXPECT_TRUE(IsImageSpaceAddress(h, "http://127.0.0.1:7000/imgextra/a.jpg"));
  EXPECT_FALSE(IsImageSpaceAddress(h, "http://127.0.0.1:7001/imgextra/a.jpg"));
  // The settings do not name this key, so the built-in list stays in force.
  EXPECT_EQ(h.pictureHosts, kDefaultPictureHosts);
  // An address counts as a picture address when its host lies under a listed domain or when it is
  // on the image-space host itself. A default port written out, as in ":443", makes no difference.
  // The domain has to be the end of the host name, so "alicdn.com.example" does not fit.
  EXPECT_TRUE(IsImageSpacePictureAddress(h, "https://img.alicdn.com:443/a.jpg"));
  EXPECT_TRUE(IsImageSpacePictureAddress(h, "http://127.0.0.1:7000/imgextra/a.jpg"));
  EXPECT_FALSE(IsImageSpacePictureAddress(h, "http://alicdn.com.example/a.jpg"));
  // Entries are trimmed and compared without regard to case, and a subdomain such as x.img.test is
  // covered by img.test. A list of one's own replaces the built-in one, so img.alicdn.com no
  // longer counts.
  h.pictureHosts = " Img.Test ,cdn.test";
  EXPECT_EQ(CheckHosts(h), "");
  EXPECT_TRUE(IsImageSpacePictureAddress(h, "http://x.img.test/a.jpg"));
  EXPECT_FALSE(IsImageSpacePictureAddress(h, "https://img.alicdn.com/a.jpg"));

  // One setting wrong at a time, with words that have to appear in the problem text: a cookie host
  // over plain http, a referer without a scheme, an upload path without its slashes, and picture
  // hosts that are no domain names.
  struct Bad { const char* key; const char* value; const char* words; } bad[] = {
      {"host", "http://tadget.taobao.com", "only over https"},
      {"itemHost", "http://upload.taobao.com", "only over https"},
      {"referer1", "img01.taobaocdn.com", "Referer"},
      {"uploadPath", "a/b", "upload path"},
      {"pictureHosts", "alicdn.com, localhost", "picture hosts"},
      {"pictureHosts", "img..test", "picture hosts"},
  };
  for (const auto& b : bad) {
    // CheckHosts gives an empty text when nothing is wrong, so a setting that slipped through
    // would fail the search for the words.
    std::string problem = CheckHosts(LoadImageSpaceHosts(IniFile::Parse(std::string("[IMAGESPACE]\n") + b.key + "=" + b.value)));
    EXPECT_NE(problem.find(b.words), std::string::npos) << b.key << ": " << problem;
  }
}

// Each folder record gives its own name and id, whatever the order of its
// keys, the records around it, or the page around the records.
TEST(FolderPage, EachRecordGivesItsOwnNameAndId) {
  const std::string shop = Utf8ToGbk("宝贝");
  // A page, the ids and names expected from it, and how many records are passed over with a note.
  // A folder needs one usable id and one name. In "an unusable id" the four records hold a quote,
  // a space, a boolean and an empty text, so nothing is listed and 4 are skipped. An exact repeat
  // of a record is dropped without a note, while a second name for a known id is skipped with one.
  // An object with a name but neither id nor type is no folder record and is not counted.
  struct Case { const char* name; std::string page; std::vector<std::string> ids, names; size_t skipped; } cases[] = {
      {"in order", R"([{"name":"A","id":"1","type":"dir"},{"name":"B","id":"2","type":"dir"}])", {"1", "2"}, {"A", "B"}, 0},
      {"a record without an id", R"([{"name":"A","id":"2001","type":"dir"},{"name":"B","type":"folder"},{"name":"C","id":"2002","type":"dir"}])",
       {"2001", "2002"}, {"A", "C"}, 1},
      {"the id before the name", R"([{"id":"7","name":"X","type":"folder"},{"name":"Y","id":"8","type":"dir"}])",
       {"7", "8"}, {"X", "Y"}, 0},
      {"no type after the id", R"([{"name":"A","id":"2002"},{"name":"C","id":"2003"}])", {"2002", "2003"}, {"A", "C"}, 0},
      {"an integer id", R"({"folders":[{"type":"dir","id":2002,"name":"A"}]})", {"2002"}, {"A"}, 0},
      {"escapes", R"([{"name":"\u5b9d\u8d1d \"1\" a\/b \\","id":"3"}])", {"3"}, {shop + " \"1\" a/b \\"}, 0},
      {"a GBK name", "[{\"name\":\"" + shop + "\",\"id\":\"4\"}]", {"4"}, {shop}, 0},
      {"braces and quotes inside strings", R"([{"name":"a}{\"b","id":"5","note":"{\"id\":\"6\"}"}])", {"5"}, {"a}{\"b"}, 0},
      {"a repeated id", R"([{"name":"A","id":"1","id":"2"},{"name":"B","id":"3"}])", {"3"}, {"B"}, 1},
      {"a repeated name", R"([{"name":"A","name":"B","id":"1"}])", {}, {}, 1},
      {"an unusable id", R"([{"name":"A","id":"1\"2"},{"name":"B","id":"a b"},{"name":"C","id":true},{"name":"D","id":""}])",
       {}, {}, 4},
      {"no name", R"([{"name":"  ","id":"1","type":"dir"},{"name":null,"id":"2"}])", {}, {}, 2},
      {"the same record twice", R"([{"name":"A","id":"1"}] ... [{"id":"1","name":"A"}])", {"1"}, {"A"}, 0},
      {"one id for two names", R"([{"name":"A","id":"1"},{"name":"B","id":"1"}])", {"1"}, {"A"}, 1},
      {"nested records, in page order", R"({"name":"root","id":"0","type":"dir","children":[{"name":"A","id":"1"}]})",
       {"0", "1"}, {"root", "A"}, 0},
      {"control characters in a name", R"([{"name":"a\tb\n","id":"1"}])", {"1"}, {"a b"}, 0},
      {"around the records", "<html><style>body { color: red; }</style><script>var x = {a: 1};\nvar folders = "
                             "[{\"name\":\"A\",\"id\":\"1\",\"type\":\"dir\"}];</script><p>{\"</p></html>", {"1"}, {"A"}, 0},
      {"a quote that opens no string ends at the line", "<div title='{\"'>\n[{\"name\":\"A\",\"id\":\"1\"}]", {"1"}, {"A"}, 0},
      {"not a folder record", R"({"name":"demo","nick":"x"} {"id":"1","size":3})", {}, {}, 0},
      {"a login form", "<form><input name=\"password\"></form>", {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FolderList list = ParseFolderPage(c.page);
    // ids and names run in parallel: entry i of one belongs to entry i of the other. Comparing
    // both whole vectors catches a name that slipped to its neighbour's id.
    EXPECT_EQ(list.ids, c.ids);
    EXPECT_EQ(list.names, c.names);
    EXPECT_EQ(list.skipped.size(), c.skipped);
  }
  // The note on a skipped record exists in English and in Chinese, and both name the folder so the
  // user can find it.
  const FolderList noId = ParseFolderPage(R"([{"name":"B","type":"folder"}])");
  ASSERT_EQ(noId.skipped.size(), 1u);
  EXPECT_EQ(noId.skipped[0].noteEnglish, "a folder record without an id is not listed (B)");
  EXPECT_EQ(noId.skipped[0].note, "文件夹记录没有编号，未列出（B）");
}

// Only the first 8 MB of a page are read, and a page of nothing but
// openings costs no more than its length.
TEST(FolderPage, TheLimitOfAPage) {
  // The first page ends exactly at the limit, so the record at its end is still read. In the
  // second the record starts right behind the limit and is not seen. The third is the limit's
  // length in "{" alone: reading on from each opening to the end would take time that grows with
  // the square of the length.
  const std::string record = R"({"name":"A","id":"1"})";
  EXPECT_EQ(ParseFolderPage(std::string(kMaxFolderPageBytes - record.size(), ' ') + record).ids.size(), 1u);
  EXPECT_TRUE(ParseFolderPage(std::string(kMaxFolderPageBytes, ' ') + record).ids.empty());
  EXPECT_TRUE(ParseFolderPage(std::string(kMaxFolderPageBytes, '{')).ids.empty());
  // The optional callback runs once for each of the two records on this page.
  int steps = 0;
  ParseFolderPage(R"([{"name":"A","id":"1"},{"name":"B","id":"2"}])", [&] { ++steps; });
  EXPECT_EQ(steps, 2);
}

// In a multipart body a part starts with two hyphens and the boundary. The tests need this line
// for the head, for the fields and for the closing line.
std::string Dash() { return std::string("--") + kUploadBoundary; }

TEST(UploadBody, ByteForByte) {
  // The head is spelled out here, not taken from the code under test, so a changed character in it
  // shows up. Its length also has to match kUploadHeadLength.
  const std::string head = Dash() +
                           "\r\nContent-Disposition: form-data; name=\"pic_file\"; filename=\"1.jpg\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
  ASSERT_EQ(head.size(), kUploadHeadLength);
  ASSERT_EQ(Dash().size(), 60u);
  EXPECT_EQ(UploadFieldTemplate().size(), 1380u);

  // A field starts with its own line break, which closes whatever stands before it. The picture
  // therefore needs no line break of its own, and its bytes are followed directly by the first
  // field.
  auto field = [](const std::string& name, const std::string& value) {
    return "\r\n" + Dash() + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
  };
  // The picture ends in a zero byte, so the body has to be put together by length and not as a
  // zero-terminated text.
  const std::string png = "\x89PNG\r\n\x1A\n\0data" + std::string(1, '\0');
  // After the picture come the folder id, the watermark switch, the public switch and the width.
  // The two switches are both plain texts, so here they differ ("false" and "true") to show up if
  // swapped.
  const std::string body = BuildUploadBody(png, "123", "false", "true", "620");
  EXPECT_EQ(body, head + png + field("upload_m", "NewFlash") + field("dirId", "123") + field("d", "1") +
                      field("watermark", "false") + field("compress", "false") + field("compressMaxWidth", "620") +
                      field("compressRate", "0.75") + field("isPublic", "true") + field("privateKey", "null") +
                      field("notify", "null") + field("bizCode", "tu") + "\r\n" + Dash() + "--\r\n");
  // An empty picture: the head is followed at once by the first field.
  const std::string empty = BuildUploadBody("", "1", "true", "false", "0");
  EXPECT_EQ(empty.substr(0, kUploadHeadLength + 2), head + "\r\n");
  // The template's 1380 characters lose four placeholders of 4, 4, 5 and 6 characters and gain the
  // values "1", "true", "false" and "0". That is 1380 - 19 + 11 = 1372 characters after the head.
  EXPECT_EQ(empty.size(), kUploadHeadLength + 1380 - 4 - 4 - 5 - 6 + 1 + 4 + 5 + 1);
  // Placeholders are replaced in order: a folder id holding "{sy}" takes the watermark too.
  EXPECT_NE(BuildUploadBody("", "x{sy}", "true", "false", "0").find("name=\"dirId\"\r\n\r\nxtrue\r\n"), std::string::npos);
}

// The hosts used by the upload-answer tests: a loopback image space with a port, and two picture
// domains. An answer may name an address on either kind.
ImageSpaceHosts PictureHosts() {
  ImageSpaceHosts h;
  h.imageSpace = "http://127.0.0.1:18081";
  h.pictureHosts = "alicdn.com,img.test";
  return h;
}

// An upload counts only on an answer that parses, reports no failure and
// names a safe address on a picture host of the image space.
TEST(UploadAnswer, OnlyAParsedAnswerWithoutFailureNamesThePicture) {
  const std::string gbkShop = Utf8ToGbk("店");
  const std::string ok = "https://img.alicdn.com/imgextra/i1/1/a.jpg";
  // Each row expects either an address or a reason. The address may stand at the top or inside
  // "object"; in both places it has to be the same. A failure wins over an address: success as
  // false or as the text "false", or an error code alone. Addresses come out in the package's
  // encoding, so the surrogate pair becomes four GB18030 bytes. A host has to equal a listed
  // domain or end in a dot and that domain, which is why evilalicdn.com is refused. The
  // image-space host counts with its own port only.
  struct Case { const char* name; std::string body; std::string address, reason; } cases[] = {
      {"the loopback form", R"({"success":true,"object":{"fileId":"1","fullUrl":"https:\/\/img.alicdn.com\/imgextra\/i1\/1\/a.jpg","picDomainOption":"img"}})",
       ok, ""},
      {"keys in another order, no picDomainOption", R"({"object":{"fullUrl":"https://img.alicdn.com/imgextra/i1/1/a.jpg"},"success":true})",
       ok, ""},
      {"at the top", R"({"picDomainOption":"x","fullUrl":"https://img.alicdn.com/imgextra/i1/1/a.jpg"})", ok, ""},
      {"both places agree", R"({"fullUrl":"https://img.alicdn.com/imgextra/i1/1/a.jpg","object":{"fullUrl":"https://img.alicdn.com/imgextra/i1/1/a.jpg"}})",
       ok, ""},
      {"an escape", R"({"fullUrl":"http://img.test/\u5E97.jpg"})", "http://img.test/" + gbkShop + ".jpg", ""},
      {"a surrogate pair", R"({"fullUrl":"http://img.test/\uD83D\uDE00.jpg"})", "http://img.test/\x94\x39\xFC\x36.jpg", ""},
      {"the image-space host", R"({"fullUrl":"http://127.0.0.1:18081/imgextra/a.jpg"})", "http://127.0.0.1:18081/imgextra/a.jpg", ""},
      {"success false", R"({"success":false,"object":{"fullUrl":"https://img.alicdn.com/imgextra/i1/1/a.jpg"}})", "",
       "the image space refused the upload"},
      {"success \"false\"", R"({"success":"false","fullUrl":"https://img.alicdn.com/a.jpg"})", "", "the image space refused the upload"},
      {"an error code", R"({"errorCode":"SYSTEM_BUSY","fullUrl":"https://img.alicdn.com/a.jpg"})", "",
       "the image space refused the upload: SYSTEM_BUSY"},
      {"invalid JSON that holds the markers", R"({"fullUrl":"https:\/\/img.alicdn.com\/a.jpg","picDomainOption":"x" garbage)", "",
       "the image space's answer cannot be read (no JSON object)"},
      {"two answers", R"({"fullUrl":"https://img.alicdn.com/a.jpg"}{"fullUrl":"https://img.alicdn.com/b.jpg"})", "",
       "the image space's answer cannot be read (no JSON object)"},
      {"an array", R"([{"fullUrl":"https://img.alicdn.com/a.jpg"}])", "", "the image space's answer cannot be read (no JSON object)"},
      {"GBK bytes", "{\"fullUrl\":\"http://img.test/" + gbkShop + ".jpg\"}", "", "the image space's answer cannot be read (no JSON object)"},
      {"a repeated fullUrl", R"({"fullUrl":"https://img.alicdn.com/a.jpg","fullUrl":"https://evil.example/a.jpg"})", "",
       "the image space's answer repeats a field and cannot be trusted"},
      {"a repeated success", R"({"success":false,"success":true,"fullUrl":"https://img.alicdn.com/a.jpg"})", "",
       "the image space's answer repeats a field and cannot be trusted"},
      {"two addresses", R"({"fullUrl":"https://img.alicdn.com/a.jpg","object":{"fullUrl":"https://img.alicdn.com/b.jpg"}})", "",
       "the image space's answer names two different addresses"},
      {"another host", R"({"fullUrl":"https://evil.example/imgextra/a.jpg"})", "",
       "the image space answered an address on evil.example, which is no picture host of the image space"},
      {"a host that only ends alike", R"({"fullUrl":"https://evilalicdn.com/a.jpg"})", "",
       "the image space answered an address on evilalicdn.com, which is no picture host of the image space"},
      {"a user part before the host", R"({"fullUrl":"https://img.alicdn.com:1@evil.example/a.jpg"})", "",
       "the image space answered an address on img.alicdn.com:1@evil.example, which is no picture host of the image space"},
      {"the image-space host on another port", R"({"fullUrl":"http://127.0.0.1:18082/imgextra/a.jpg"})", "",
       "the image space answered an address on 127.0.0.1:18082, which is no picture host of the image space"},
      {"a zero byte", R"({"fullUrl":"http://img.test/a\u0000.jpg"})", "",
       "the image space answered an address that cannot go into a package (holds a control character)"},
      {"fullUrl not a text", R"({"fullUrl":["https://img.alicdn.com/a.jpg"]})", "", "the image space's answer names no picture address"},
      {"an empty fullUrl", R"({"success":true,"object":{"fullUrl":""}})", "", "the image space's answer names no picture address"},
      {"no fullUrl", R"({"success":true,"object":{"url":"https://img.alicdn.com/a.jpg"}})", "",
       "the image space's answer names no picture address"},
      {"larger than 1 MB", "{\"fullUrl\":\"https://img.alicdn.com/a.jpg\",\"pad\":\"" + std::string(kMaxUploadAnswerBytes, 'x') + "\"}",
       "", "the image space's answer is larger than 1 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Status 200 and no headers, so the verdict rests on the body alone.
    const UploadOutcome o = JudgeUploadAnswer(200, "", c.body, PictureHosts());
    EXPECT_EQ(o.address, c.address);
    // An outcome is a success exactly when it carries an address.
    EXPECT_EQ(o.ok(), !c.address.empty());
    EXPECT_EQ(o.reasonEnglish, c.reason);
    // The Chinese reason has to be there whenever the English one is, and missing otherwise.
    EXPECT_EQ(o.reason.empty(), c.reason.empty());
  }
}

// Only a safe absolute address goes into a package; anything else is a
// failed upload with the reason.
TEST(UploadAnswer, OnlyASafeAbsoluteAddressIsTaken) {
  // The address goes into the JSON text as it is given. The escapes in the table are therefore
  // JSON escapes, with their backslashes doubled once more for C++.
  auto answer = [](const std::string& fullUrl) {
    return "{\"success\":true,\"object\":{\"fullUrl\":\"" + fullUrl + "\",\"picDomainOption\":\"img\"}}";
  };
  const std::string gbkShop = Utf8ToGbk("店");
  const std::string at = "http:\\/\\/img.test\\/";  // 16 characters once unescaped
  // The characters are looked at before the scheme: "javascript:alert(1)" is refused for its
  // bracket, "javascript:void0" for not being http. The refused characters are ones that could end
  // a quoted attribute, a tag or a bracketed address in the package's HTML. The last rows test the
  // length limit: 16 + 981 + 4 = 1001 characters is too long, 16 + 980 + 4 = 1000 is taken. The
  // 300 KB address stays below the answer limit of 1 MB, so it reaches this check.
  struct Case { std::string fullUrl, address, problem; } cases[] = {
      {"https:\\/\\/img.alicdn.com\\/imgextra\\/i1\\/1\\/a.jpg", "https://img.alicdn.com/imgextra/i1/1/a.jpg", ""},
      {"HTTP:\\/\\/img.test:8080\\/a.jpg?x=1&y=2#z", "HTTP://img.test:8080/a.jpg?x=1&y=2#z", ""},
      {at + "\\u5E97.jpg", "http://img.test/" + gbkShop + ".jpg", ""},
      {"null", "", "not an http or https address"},
      {"javascript:alert(1)", "", "holds the character ("},
      {"javascript:void0", "", "not an http or https address"},
      {"data:image\\/png;base64,iVBORw0KGgo=", "", "not an http or https address"},
      {"file:\\/\\/\\/etc\\/passwd", "", "not an http or https address"},
      {"\\/imgextra\\/x.jpg", "", "not an http or https address"},
      {"\\/\\/img.alicdn.com\\/x.jpg", "", "not an http or https address"},
      {"ftp:\\/\\/img.test\\/x.jpg", "", "not an http or https address"},
      {"http:\\/\\/", "", "no host"},
      {"http:\\/\\/\\/x.jpg", "", "no host"},
      {"http:\\/\\/user@:80\\/x.jpg", "", "no host"},
      {at + "a).jpg", "", "holds the character )"},
      {at + "a(.jpg", "", "holds the character ("},
      {at + "a'.jpg", "", "holds the character '"},
      {at + "a\\\".jpg", "", "holds the character \""},
      {at + "a<b>.jpg", "", "holds the character <"},
      {at + "a\\\\b.jpg", "", "holds the character \\"},
      {at + "a b.jpg", "", "holds a space"},
      {at + "a\\u3000b.jpg", "", "holds a space"},
      {at + "a\\u007Fb.jpg", "", "holds a control character"},
      {at + std::string(300 * 1024, 'a') + ".jpg", "", "longer than 1000 characters"},
      {at + std::string(1000 - 19, 'a') + ".jpg", "", "longer than 1000 characters"},
      {at + std::string(1000 - 20, 'a') + ".jpg", "http://img.test/" + std::string(1000 - 20, 'a') + ".jpg", ""},
  };
  for (const auto& c : cases) {
    // Shortened because one of the addresses is 300 KB long and would fill the log.
    SCOPED_TRACE(c.fullUrl.substr(0, 60));
    const UploadOutcome o = JudgeUploadAnswer(200, "", answer(c.fullUrl), PictureHosts());
    if (c.problem.empty()) {
      EXPECT_EQ(o.kind, UploadOutcome::Kind::Uploaded);
      EXPECT_EQ(o.address, c.address);
    } else {
      // An unfit address makes the upload a refused one, not a lost login, and the address itself
      // is not handed on.
      EXPECT_EQ(o.kind, UploadOutcome::Kind::Refused);
      EXPECT_EQ(o.address, "");
      EXPECT_EQ(o.reasonEnglish, "the image space answered an address that cannot go into a package (" + c.problem + ")");
      // rfind from position 0 equals 0 when the text begins with these words.
      EXPECT_EQ(o.reason.rfind("图片空间返回的地址不能写入数据包（", 0), 0u);
    }
  }
}

// A refused upload says why; the login is gone only when the answer says so
// or sends to a login page.
TEST(UploadAnswer, RefusalsAndTheLoginGone) {
  using Kind = UploadOutcome::Kind;
  // The login counts as gone on the code NOT_LOGIN, on a message saying so, on a redirect to the
  // login page, or when a page with a password field comes instead of an answer. A redirect
  // elsewhere is an ordinary HTTP refusal. The reason is put together from what the answer holds:
  // message with the code in brackets, the code alone, or just the HTTP status. Control characters
  // in a message become spaces, since the reason is printed on one line.
  struct Case { long status; std::string headers, body; Kind kind; std::string reason; } cases[] = {
      {200, "", R"({"success":false,"errorCode":"NOT_LOGIN","message":"\u8BF7\u5148\u767B\u5F55"})", Kind::LoginGone,
       "the image-space login is no longer valid"},
      {200, "", "{\"success\":false,\"message\":\"未登录\"}", Kind::LoginGone, "the image-space login is no longer valid"},
      {302, "HTTP/1.1 302 Found\r\nLocation: https://login.taobao.com/member/login.jhtml?redirect=x\r\n\r\n", "",
       Kind::LoginGone, "the image-space login is no longer valid"},
      {200, "", "<html><form><input name=\"TPL_password\" type=\"password\"></form></html>", Kind::LoginGone,
       "the image-space login is no longer valid"},
      {200, "", "{\"success\":false,\"errorCode\":\"SYSTEM_BUSY\",\"message\":\"系统繁忙，请稍后再试\"}", Kind::Refused,
       "the image space refused the upload: 系统繁忙，请稍后再试（SYSTEM_BUSY）"},
      {200, "", R"({"success":false,"errorCode":"DIR_NOT_EXIST"})", Kind::Refused,
       "the image space refused the upload: DIR_NOT_EXIST"},
      {200, "", R"({"success":false,"errorCode":404})", Kind::Refused, "the image space refused the upload: 404"},
      {400, "", R"({"success":false,"errorCode":"BAD_REQUEST"})", Kind::Refused, "the image space answered HTTP 400: BAD_REQUEST"},
      {500, "", "<html>Internal Server Error</html>", Kind::Refused, "the image space answered HTTP 500"},
      {302, "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n\r\n", "", Kind::Refused, "the image space answered HTTP 302"},
      {200, "", "{\"success\":true}", Kind::Refused, "the image space's answer names no picture address"},
      {200, "", "{\"success\":false,\"message\":\"a\\nb\\u0007c\"}", Kind::Refused,
       "the image space refused the upload: a b c"},  // fit for one line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const UploadOutcome o = JudgeUploadAnswer(c.status, c.headers, c.body, PictureHosts());
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.reasonEnglish, c.reason);
    // None of these rows is a success, so a Chinese reason is always due.
    EXPECT_FALSE(o.reason.empty());
  }
}

TEST(AnswerHeaders, TheFieldsOfTheLastResponse) {
  // Two responses in one block, as after a followed redirect. Only the fields of the second count:
  // the first one's cookie is left out and its Location is not found. Names are compared without
  // regard to case, and spaces around a value are dropped.
  const std::string block = "HTTP/1.1 302 Found\r\nLocation: /a\r\nSet-Cookie: x=1\r\n\r\n"
                            "HTTP/1.1 200 OK\r\nset-cookie: a=1; Path=/\r\nContent-Type:  text/html \r\nSET-COOKIE: b=2\r\n\r\n";
  // A field that occurs more than once gives all its values in order, which Set-Cookie needs
  // because each cookie comes in a line of its own.
  EXPECT_EQ(AnswerHeaders(block, "Set-Cookie"), (std::vector<std::string>{"a=1; Path=/", "b=2"}));
  EXPECT_EQ(AnswerHeader(block, "content-type"), "text/html");
  EXPECT_EQ(AnswerHeader(block, "location"), "");
}

// The check removes a picture only on a verdict: a 2xx answer, decoded,
// one JSON object that reports no failure and holds the module's result
// without "pass". Any answer that says "pass" keeps the picture.
TEST(ProtectAnswer, OnlyAVerdictSaysProtected) {
  using Kind = ProtectVerdict::Kind;
  const std::string gzip = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n";
  const std::string blocked = R"({"success":true,"result":{"status":"blocked","module":"imgProtect"}})";
  const std::string passed = R"({"success":true,"result":{"status":"pass"}})";
  // In zlib, adding 16 to the window bits gives the gzip wrapper, and MAX_WBITS alone the zlib
  // wrapper that HTTP calls deflate.
  auto z = [](const std::string& text) { return tools::Compress(text, 16 + MAX_WBITS); };
  // Protected needs a 2xx status, a body that decodes completely, a single JSON object without a
  // failure, and a result whose status is a text that is not empty. "pass" anywhere in the object
  // keeps the picture, even inside "bypassed", but not in an answer that reports a failure. Any
  // doubt gives Unknown with a reason. The size limit applies to the decoded text: the 64 MB of
  // spaces shrink to a small gzip body and are still refused as too large.
  struct Case { const char* name; long status; std::string headers, body; Kind kind; const char* reason; } cases[] = {
      {"pass, gzip", 200, gzip, z(passed), Kind::Passed, ""},
      {"pass inside a word", 200, "", R"({"result":{"status":"bypassed"}})", Kind::Passed, ""},
      {"pass in another field", 200, "", R"({"result":{"status":"blocked","note":"passed"}})", Kind::Passed, ""},
      {"blocked, gzip", 200, gzip, z(blocked), Kind::Protected, ""},
      {"blocked, keys in another order", 200, gzip, z(R"({"result":{"module":"imgProtect","status":"blocked"},"success":true})"),
       Kind::Protected, ""},
      {"blocked, deflate", 200, "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n", tools::Compress(blocked, MAX_WBITS),
       Kind::Protected, ""},
      {"blocked, plain", 204, "", blocked, Kind::Protected, ""},
      {"busy", 200, gzip, z(R"({"success":false,"errorCode":"SYSTEM_ERROR","message":"系统繁忙，请稍后再试"})"), Kind::Unknown,
       "the item-publishing host reported a failure: 系统繁忙，请稍后再试（SYSTEM_ERROR）"},
      {"invalid item", 200, gzip, z(R"({"success":false,"errorCode":"INVALID_ITEM"})"), Kind::Unknown,
       "the item-publishing host reported a failure: INVALID_ITEM"},
      {"an error code beside a result", 200, "", R"({"errorCode":"E1","result":{"status":"blocked"}})", Kind::Unknown,
       "the item-publishing host reported a failure: E1"},
      {"success false says pass", 200, "", R"({"success":false,"result":{"status":"pass"}})", Kind::Unknown,
       "the item-publishing host reported a failure"},
      {"no result", 200, gzip, z(R"({"success":true})"), Kind::Unknown, "the answer holds no result of the image-protection module"},
      {"a result without status", 200, "", R"({"result":{"module":"imgProtect"}})", Kind::Unknown,
       "the answer holds no result of the image-protection module"},
      {"an empty status", 200, "", R"({"result":{"status":""}})", Kind::Unknown,
       "the answer holds no result of the image-protection module"},
      {"a status that is no text", 200, "", R"({"result":{"status":0}})", Kind::Unknown,
       "the answer holds no result of the image-protection module"},
      {"a result that is no object", 200, "", R"({"result":"blocked"})", Kind::Unknown,
       "the answer holds no result of the image-protection module"},
      {"a repeated result", 200, "", R"({"result":{"status":"blocked"},"result":{"status":"blocked"}})", Kind::Unknown,
       "the answer repeats a field and cannot be trusted"},
      {"not JSON", 200, gzip, z("blocked"), Kind::Unknown, "the answer is not the check's result (no JSON object)"},
      {"not JSON, says pass", 200, "", "pass", Kind::Unknown, "the answer is not the check's result (no JSON object)"},
      {"server error", 500, "", blocked, Kind::Unknown, "the item-publishing host answered HTTP 500"},
      {"not found", 404, "", blocked, Kind::Unknown, "the item-publishing host answered HTTP 404"},
      {"redirect", 302, "", "", Kind::Unknown, "the item-publishing host answered HTTP 302"},
      {"not gzip", 200, gzip, "blocked", Kind::Unknown, "the answer could not be decoded"},
      {"cut short", 200, gzip, z(blocked).substr(0, 20), Kind::Unknown, "the answer could not be decoded"},
      {"unknown encoding", 200, "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n", blocked, Kind::Unknown,
       "the answer could not be decoded"},
      {"binary", 200, "", std::string("\x01\x02\xFF\xFE", 4), Kind::Unknown, "the answer could not be decoded"},
      {"GBK text", 200, "", Utf8ToGbk("系统繁忙"), Kind::Unknown, "the answer could not be decoded"},
      {"larger than 1 MB", 200, "", "{\"pad\":\"" + std::string(kMaxCheckAnswerBytes, ' ') + "\"}", Kind::Unknown,
       "the answer is larger than 1 MB"},
      {"a gzip bomb", 200, gzip, z(std::string(64 * 1024 * 1024, ' ')), Kind::Unknown, "the answer is larger than 1 MB"},
      {"empty", 200, "", "", Kind::Unknown, "the answer was empty"},
      {"blank", 200, gzip, z(" \r\n"), Kind::Unknown, "the answer was empty"},
      {"login page", 200, "", "<!DOCTYPE html><html><body>请登录</body></html>", Kind::Unknown,
       "the answer is a web page, not the check's result (perhaps a login page)"},
      {"not logged in", 200, gzip, z(R"({"success":false,"errorCode":"NOT_LOGIN"})"), Kind::Unknown,
       "the item-publishing host answered that the login is not valid"},
      {"html by type", 200, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n", blocked, Kind::Unknown,
       "the answer is a web page, not the check's result (perhaps a login page)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProtectVerdict v = JudgeProtectAnswer(c.status, c.headers, c.body);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.reasonEnglish, c.reason);
    // A reason goes with Unknown alone; Passed and Protected leave it empty.
    EXPECT_EQ(v.reason.empty(), c.kind != Kind::Unknown);
  }
}

TEST(PublishForm, TwoHundredTwentyNinePairsInOrder) {
  // The template is a fixed text that is sent in this order, so the test pins its length, its
  // start, its end and some pairs in the middle. A pair that got lost or doubled shows up in the
  // count.
  const std::string& form = PublishFormTemplate();
  EXPECT_EQ(form.size(), 4107u);
  // Pairs are joined by "&", so there is one more pair than there are separators.
  size_t pairs = 1 + static_cast<size_t>(std::count(form.begin(), form.end(), '&'));
  EXPECT_EQ(pairs, 229u);
  EXPECT_EQ(form.rfind("sellerActionBeginTime=1490946553851&doReSelectCategoryLimit=&J_BySearch=0&", 0), 0u);
  // Holds a pair with neither name nor value, "=". It counts as one of the 229 and must not be
  // tidied away.
  EXPECT_NE(form.find("&_fma.pu._0.sta=&=&_fma.pu._0.ed=false&"), std::string::npos);
  EXPECT_NE(form.find("&_fma.pu._0.auc=600000000001&"), std::string::npos);
  EXPECT_NE(form.find("&itemNumId=600000000001&itemId=&"), std::string::npos);
  EXPECT_NE(form.find("&%24group.incrementNum.key=&"), std::string::npos);
  // The searched text is 14 characters long, so this is where the value starts; the value runs to
  // the next "&".
  const size_t opaque = form.find("&_fma.pu._0.i=") + 14;
  const std::string value = form.substr(opaque, form.find('&', opaque) - opaque);
  EXPECT_EQ(value.size(), 112u);
  EXPECT_EQ(value.substr(106), "%3D%3D");
  // The first character that is neither letter nor digit stands at 106, where the closing "%3D%3D"
  // begins: 106 + 6 = 112. Nothing earlier in the value is percent-encoded.
  EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), 106u);
  // The form ends in the token's placeholder, which is filled in for each login. Nothing may
  // follow it.
  const std::string tail = "&fenxiaoProduct=%24params.fenxiaoProduct&_tb_token_={token}";
  EXPECT_EQ(form.substr(form.size() - tail.size()), tail);
}

TEST(ProtectTexts, TokenPictureNameAndHeaders) {
  // The token is read from the cookie text up to the ";" behind it. An empty result stands for no
  // token found.
  struct Token { const char* cookies; const char* token; } tokens[] = {
      {"a=1; _tb_token_=e3f; b=2", "e3f"},
      {"a=1; _tb_token_=e3f", ""},  // the last entry: no ";" follows
      {"a=1", ""},
  };
  for (const auto& t : tokens) EXPECT_EQ(FormToken(t.cookies), t.token) << t.cookies;
  // The name is the part after the last step of the path. An address that ends in "/" and a text
  // without any "/" both give an empty name.
  EXPECT_EQ(PictureName("http://h/imgextra/a.jpg"), "a.jpg");
  EXPECT_EQ(PictureName("http://h/imgextra/"), "");
  EXPECT_EQ(PictureName("a.jpg"), "");
  ImageSpaceHosts h;
  // The header block is one text with "\r\n" between the lines and none at the end. The Host line
  // follows the configured item-publishing host.
  EXPECT_EQ(ItemHostHeaders(h),
            "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
            "Accept: application/json, text/javascript, */*; q=0.01\r\nAccept-Language: zh-CN\r\n"
            "Accept-Encoding: gzip, deflate\r\n"
            "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko\r\n"
            "Host: upload.taobao.com\r\nConnection: Keep-Alive");
}

TEST(AnswerDecoding, GzipDeflateAndPlain) {
  std::string text;
  // Long enough that the decoder cannot deliver it in a single piece of output, so the joining of
  // pieces is tested as well.
  for (int i = 0; i < 3000; ++i) text += "itemId=" + std::to_string(i) + "&catId ";  // several output pieces
  const std::string gzip = tools::Compress(text, 16 + MAX_WBITS);
  // gzip is decoded even when no header announces it. Servers send two forms of data under the
  // name deflate, with the zlib wrapper and without it (negative window bits), and both have to
  // work. The header value is compared without regard to case. A body announced as gzip that is
  // none gives an empty text, not the raw bytes.
  struct Case { std::string body, headers, decoded; } cases[] = {
      {gzip, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", text},
      {gzip, "HTTP/1.1 200 OK\r\n\r\n", text},  // recognised by its first bytes
      {tools::Compress(text, MAX_WBITS), "HTTP/1.1 200 OK\r\ncontent-encoding: Deflate\r\n\r\n", text},
      {tools::Compress(text, -MAX_WBITS), "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n", text},
      {"pass", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", "pass"},
      {"pass", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", ""},  // not gzip data
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeAnswerBody(c.body, c.headers), c.decoded) << c.headers;
  // Data that breaks off gives what was decoded before the break.
  std::string cut = DecodeAnswerBody(gzip.substr(0, gzip.size() / 2), "Content-Encoding: gzip");
  // Half of the gzip data gives a real beginning of the text, and nothing wrong after it. Being
  // cut short is not visible in this result; the protect check tells the two apart and answers
  // Unknown for such a body.
  EXPECT_FALSE(cut.empty());
  EXPECT_EQ(text.rfind(cut, 0), 0u);
}

TEST(CookieFile, NetscapeLinesAndCookieText) {
  // Fields are separated by tabs: domain, whether subdomains are included, path, secure, expiry,
  // name, value. "#HttpOnly_" in front of a domain marks a cookie and is not a comment, and that
  // line also ends in "\r\n". The last line has an empty value, which is allowed.
  const std::string file =
      "# Netscape HTTP Cookie File\n"
      "# comment\n"
      "\n"
      ".taobao.com\tTRUE\t/\tTRUE\t0\tt\tabc\n"
      "#HttpOnly_tadget.taobao.com\tFALSE\t/redaction\tFALSE\t4102444800\tcookie2\tdef\r\n"
      "tadget.taobao.com\tFALSE\t/\tFALSE\t1000\told\tgone\n"
      "tadget.taobao.com\tFALSE\t/\tFALSE\t0\tempty\t\n";
  std::vector<net::StoredCookie> cookies;
  std::string error;
  // The last argument is the current time. At 2000 the cookie that expired at 1000 is dropped, the
  // one with 4102444800 stays, and 0 stands for a session cookie without an expiry. Four cookie
  // lines thus give three cookies.
  ASSERT_TRUE(ParseCookieFile(file, "tadget.taobao.com", &cookies, &error, 2000)) << error;
  ASSERT_EQ(cookies.size(), 3u);
  // The leading dot is taken off the domain; that subdomains are included is kept in hostOnly
  // being false.
  EXPECT_EQ(cookies[0].domain, "taobao.com");
  EXPECT_FALSE(cookies[0].hostOnly);
  EXPECT_TRUE(cookies[0].secure);
  EXPECT_EQ(cookies[0].value, "abc");
  EXPECT_EQ(cookies[1].name, "cookie2");
  EXPECT_TRUE(cookies[1].httpOnly);
  EXPECT_TRUE(cookies[1].hostOnly);
  EXPECT_EQ(cookies[1].path, "/redaction");
  EXPECT_EQ(cookies[1].expires, 4102444800);
  EXPECT_EQ(cookies[2].name, "empty");
  EXPECT_EQ(cookies[2].value, "");

  // The other accepted form is a plain cookie text. It names no domain, so the cookies get the
  // host passed in, and spaces around an entry are dropped. The vector still holds the three
  // cookies read before; a count of 3 shows that they are replaced and not added to.
  ASSERT_TRUE(ParseCookieFile("cookie2=def; _tb_token_=x1 ;t=9\n", "127.0.0.1", &cookies, &error)) << error;
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[1].name, "_tb_token_");
  EXPECT_EQ(cookies[1].value, "x1");
  EXPECT_EQ(cookies[2].domain, "127.0.0.1");

  // Too few fields. The message names the line, so that the user can find it in the file.
  EXPECT_FALSE(ParseCookieFile("host\tFALSE\t/\n", "h", &cookies, &error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
  // "soon" is no expiry time, so the line is refused, and the message must not repeat the cookie's
  // value.
  EXPECT_FALSE(ParseCookieFile("host\tFALSE\t/\tFALSE\tsoon\tn\tsecret-value\n", "h", &cookies, &error));
  EXPECT_EQ(error.find("secret-value"), std::string::npos);
}

TEST(CookieFile, WrittenAndReadBackAsTheyWere) {
  // Takes all eight fields, so a cookie in the table below depends on no default of the struct.
  auto cookie = [](std::string name, std::string value, std::string domain, std::string path, bool hostOnly, bool secure,
                   bool httpOnly, std::time_t expires) {
    net::StoredCookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.domain = std::move(domain);
    c.path = std::move(path);
    c.hostOnly = hostOnly;
    c.secure = secure;
    c.httpOnly = httpOnly;
    c.expires = expires;
    return c;
  };
  // Covers the variants the format has to carry: host-only and domain cookie, secure and
  // http-only, a path other than "/", an expiry time, and an empty value.
  const std::vector<net::StoredCookie> written = {
      cookie("cookie2", "1f2e", "tadget.taobao.com", "/", true, true, true, 0),
      cookie("t", "abc", "taobao.com", "/", false, false, false, 4102444800),
      cookie("_tb_token_", "x1", "127.0.0.1", "/redaction", true, false, false, 0),
      cookie("empty", "", "127.0.0.1", "/", true, false, false, 0),
  };
  // Adds two cookies the format cannot express: a tab would start a new field and a line break a
  // new line. They are left out of the text, and the others are written as usual.
  std::vector<net::StoredCookie> unwritable = written;
  unwritable.push_back(cookie("tab", "a\tb", "127.0.0.1", "/", true, false, false, 0));
  unwritable.push_back(cookie("line", "a\nb", "127.0.0.1", "/", true, false, false, 0));
  const std::string text = FormatCookieFile(unwritable);
  EXPECT_EQ(text.find("a\tb"), std::string::npos);
  // A host-only cookie is written with FALSE and without a leading dot. The domain cookie in the
  // next check gets both the dot and TRUE, which is what lets reading tell them apart.
  EXPECT_NE(text.find("#HttpOnly_tadget.taobao.com\tFALSE\t/\tTRUE\t0\tcookie2\t1f2e\n"), std::string::npos);
  EXPECT_NE(text.find("\n.taobao.com\tTRUE\t/\tFALSE\t4102444800\tt\tabc\n"), std::string::npos);

  std::vector<net::StoredCookie> read;
  std::string error;
  // The host given here must not turn up in the result, because lines of this format carry their
  // own domain. The time 2000 lies before the one expiry date in the table, so nothing is dropped
  // as expired.
  ASSERT_TRUE(ParseCookieFile(text, "unused.example", &read, &error, 2000)) << error;
  // Equal to the list without the two cookies that could not be written. It is an ASSERT because
  // the loop below reads both lists by the same index.
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    const net::StoredCookie& a = written[i];
    const net::StoredCookie& b = read[i];
    // Compares the eight fields in one go; on a failure the cookie's name tells which entry it
    // was.
    EXPECT_EQ(std::tie(a.name, a.value, a.domain, a.path, a.hostOnly, a.secure, a.httpOnly, a.expires),
              std::tie(b.name, b.value, b.domain, b.path, b.hostOnly, b.secure, b.httpOnly, b.expires))
        << a.name;
  }
}

}  // namespace
}  // namespace morvane::imagespace
