// A loopback image-space server for the tests, the demo and the benchmarks.
// It speaks the wire format of the image space and of its item-publishing
// check, so that a move in upload mode can run end to end on one machine:
//
//   GET  /redaction/manager.htm          the manager page: the login form, or
//                                        the folder records once logged in
//   POST /redaction/manager.htm          the login form (username, password):
//                                        sets the login cookies (cookie2 is
//                                        HttpOnly; _tb_token_ is the form token)
//   POST /SEGMENT/redaction/json.json?cmd=json_file_upload&_input_charset=UTF-8&_output_charset=UTF-8&source=tadget
//                                        the upload: the multipart body is
//                                        parsed strictly, the picture stored,
//                                        and the JSON answer's fullUrl points
//                                        at /imgextra/NAME on this server
//   GET  /imgextra/NAME                  a stored picture
//   POST /auction/publish/publish.htm    the publishing page (answers an item id)
//   POST /auction/container/get_data.htm?_input_charset=utf-8&_output_charset=utf-8
//                                        the image-protection module: "pass"
//                                        unless NAME is protected
// The two item-publishing answers are gzip (or deflate, or plain) and set a
// cookie each (the check one of its own per picture); an upload's answer
// sets a cookie too. A stored picture honours a Range request. Fault
// switches: an expired login, uploads refused the first times for a picture
// or for every n-th picture, slow uploads, uploads that hang, answers
// without the address or with a given fullUrl or a given whole answer, a
// protect check that errs, hangs, answers without a verdict or what cannot
// be read, check answers that grow a login cookie, 4xx answers followed on
// their connection by a stray answer, and an emptied image space whose
// pictures answer 404, 410 or the placeholder picture (or 500).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace morvane::tools {

class ImageSpaceServer {
 public:
  struct Folder {
    std::string id;
    std::string name;  // UTF-8; the page writes it in GBK
  };
  enum class Encoding { Gzip, Deflate, Identity };
  // What a successful upload is answered with.
  enum class AnswerForm { Normal, NoMarkers, EmptyFullUrl, NoPicDomainOption };
  // How the image-protection module answers.
  enum class CheckFault {
    None,
    ServerError,  // HTTP 500 with an error page
    Garbage,      // 200, declared gzip, bytes that are not
    Hang,         // no answer while set
    LoginPage,    // 200 with a login page (no "pass" in it)
    Empty,        // 200 with an empty body
    Busy,         // 200, gzip: {"success":false,"errorCode":"SYSTEM_ERROR","message":"系统繁忙，请稍后再试"}
    NoResult,     // 200, gzip: {"success":true} without a result
    NotJson,      // 200, gzip: a text that is no JSON ("blocked")
  };
  // How a picture that is not (or no longer) stored is answered.
  enum class MissingPicture {
    NotFound,     // 404 with a page
    Gone,         // 410
    Placeholder,  // 200 with the one-pixel placeholder GIF
    ServerError,  // 500: nothing can be told
  };

  struct Options {
    uint16_t port = 0;  // 0: any free port
    std::string user = "demo";
    std::string password = "demo";
    std::vector<Folder> folders = {{"1001", "宝贝图片"}, {"1002", "详情页图片"}};
    std::string uploadPath = "redaction";
    std::string itemId = "520000000001";
    bool keepRecords = true;  // keep every upload and item request for uploads() and itemRequests()
  };

  // One upload as it arrived, and how it was parsed.
  struct Upload {
    std::string target;
    std::string contentType, cookie, referer, userAgent;
    std::string body;
    bool parsed = false;
    std::string folderId, watermark, isPublic, maxWidth;
    std::string picture;
    std::string name;      // the stored name, when accepted
    std::string answer;
  };
  // One request to the item-publishing addresses.
  struct ItemRequest {
    std::string path;
    std::string body;
    std::string cookie;
    std::string acceptEncoding, contentType, userAgent, referer, host;
  };

  ImageSpaceServer();
  ~ImageSpaceServer();
  ImageSpaceServer(const ImageSpaceServer&) = delete;
  ImageSpaceServer& operator=(const ImageSpaceServer&) = delete;

  // Listens on 127.0.0.1; false (and `error`) when it cannot.
  bool Start(const Options& options, std::string* error = nullptr);
  void Stop();
  uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The name a picture is stored under (digits and letters, ".jpg").
  static std::string PictureName(std::string_view bytes);
  // Logs in as the form does and returns the cookie text of the login.
  std::string Login();

  // Fault switches; each may change while the server runs.
  void SetExpired(bool expired);                   // every login counts as expired
  void FailUploads(const std::string& pictureName, int times);  // the first `times` uploads of it are refused
  void SetFailEveryFirstUpload(bool on);           // the first upload of every picture is refused
  void SetUploadDelay(std::chrono::milliseconds delay);  // an upload is answered after this long
  void SetHangUploads(bool on);                    // uploads are not answered while on
  void SetAnswerForm(AnswerForm form);
  // The n-th, 2n-th, ... distinct picture to arrive is refused at every
  // upload; 0: none.
  void RefuseEveryNthPicture(int n);
  // A successful upload's answer carries this text (JSON-escaped as given)
  // as fullUrl; empty: the stored picture's address.
  void SetFullUrl(const std::string& jsonValue);
  void SetCheckFault(CheckFault fault);
  // Each check answer sets the login's cookie "t" to a value 1 KB longer
  // than the one before.
  void SetGrowingCookie(bool on);
  // A successful upload is answered with this body (UTF-8) as it is; empty:
  // the answer of the answer form.
  void SetUploadAnswer(const std::string& json);
  // The next `count` requests to the upload or check addresses are answered
  // 400; the next request on the same connection then first reads a stray
  // answer that names a protected verdict and another picture's address.
  void AnswerBadRequests(int count);
  // The manager page's folder records written as given (UTF-8, the items
  // of a JSON array); empty: the records of Options::folders.
  void SetFolderRecords(const std::string& records);
  // The stored pictures are dropped (the image space emptied), and how a
  // missing picture is answered.
  void ForgetPictures();
  void SetMissingPicture(MissingPicture answer);
  void SetProtected(const std::string& pictureName, bool isProtected = true);
  void SetEncoding(Encoding encoding);

  // Blocks until `count` uploads are waiting in a hang or a delay.
  void WaitForUploadsWaiting(int count);
  // Blocks until no upload is being handled (one whose client went away
  // is still stored and recorded).
  void WaitUntilUploadsAnswered();

  std::vector<Upload> uploads() const;
  std::vector<ItemRequest> itemRequests() const;
  int publishRequests() const { return publishRequests_.load(); }
  int checkRequests() const { return checkRequests_.load(); }
  int managerPageRequests() const { return managerPageRequests_.load(); }  // GET of the manager page
  int pictureRequests() const { return pictureRequests_.load(); }  // GET of a picture address
  int badRequestsLeft() const;
  long requests() const { return requests_.load(); }
  // The stored bytes of `name`; empty when there is none.
  std::string Stored(const std::string& name) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  std::atomic<int> publishRequests_{0};
  std::atomic<int> checkRequests_{0};
  std::atomic<int> managerPageRequests_{0};
  std::atomic<int> pictureRequests_{0};
  std::atomic<long> requests_{0};
  friend struct Impl;
};

// `data` deflated with zlib; `windowBits` as deflateInit2 takes it (16 +
// MAX_WBITS for gzip, MAX_WBITS for zlib, -MAX_WBITS for raw deflate).
std::string Compress(const std::string& data, int windowBits);

}  // namespace morvane::tools
