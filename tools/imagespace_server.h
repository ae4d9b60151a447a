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
// cookie each. Fault switches: an expired login, uploads refused the first
// times for a picture or for every n-th picture, slow uploads, uploads that
// hang, answers without the address markers or with a given fullUrl, and a
// protect check that errs, hangs or answers what cannot be read.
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
  void SetProtected(const std::string& pictureName, bool isProtected = true);
  void SetEncoding(Encoding encoding);

  // Blocks until `count` uploads are waiting in a hang or a delay.
  void WaitForUploadsWaiting(int count);

  std::vector<Upload> uploads() const;
  std::vector<ItemRequest> itemRequests() const;
  int publishRequests() const { return publishRequests_.load(); }
  int checkRequests() const { return checkRequests_.load(); }
  int managerPageRequests() const { return managerPageRequests_.load(); }  // GET of the manager page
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
  std::atomic<long> requests_{0};
  friend struct Impl;
};

// `data` deflated with zlib; `windowBits` as deflateInit2 takes it (16 +
// MAX_WBITS for gzip, MAX_WBITS for zlib, -MAX_WBITS for raw deflate).
std::string Compress(const std::string& data, int windowBits);

}  // namespace morvane::tools
