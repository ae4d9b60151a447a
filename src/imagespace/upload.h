// Uploading one picture into the chosen image-space folder, as the image
// space's own Flash uploader posts it: a multipart form with a fixed
// boundary, sent as "flexpost/form-data" with the uploader's Referer and the
// login cookies. The answer, a JSON object, names the address under which
// the image space serves the picture.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imagespace/hosts.h"
#include "net/transport.h"

namespace morvane::imagespace {

inline constexpr char kUploadBoundary[] = "----------NzE2QjhBN0EtQkVFMS05RDM5LTdGMTEtQjhCNENFMDZCN0M3";
inline constexpr char kUploadUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.3; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/31.0.1650.63 Safari/537.36 "
    "TheWorld 6";
inline constexpr size_t kUploadHeadLength = 171;
// The longest address a package row takes (the work list's limit).
inline constexpr size_t kMaxUploadAddressLength = 1000;

// The form fields after the picture, "{id}", "{sy}", "{pub}" and "{kuan}"
// standing for the folder id, the watermark and public options and the
// maximum width; it ends with the closing delimiter line.
const std::string& UploadFieldTemplate();

// The request body: the 171 bytes that open the picture part, the picture,
// the field text with its placeholders replaced in that order, each at every
// occurrence.
std::string BuildUploadBody(std::string_view image, std::string_view folderId, std::string_view watermark,
                            std::string_view isPublic, std::string_view maxWidth);

// Why an address that the image space answered may not go into a package:
// empty when it is a safe absolute address (http or https, a host, at most
// 1000 bytes, none of white space, control characters, " ' ( ) < > \),
// otherwise the problem in English.
std::string UnsafeAddressProblem(std::string_view address);

// The most an upload's answer may hold.
inline constexpr size_t kMaxUploadAnswerBytes = 1024 * 1024;

// The header fields `name` (any letter case) of the last response in the
// transport's header block, values trimmed, in order; and the last of them
// (empty when there is none).
std::vector<std::string> AnswerHeaders(std::string_view headerBlock, std::string_view name);
std::string AnswerHeader(std::string_view headerBlock, std::string_view name);

// Where uploads go, worked out once from the hosts.
struct UploadTarget {
  std::string problem;  // English; set when the login cookies may not go to the image-space host
  std::string url;
  std::string referers[2];  // of workers 1 and 2
  std::string managerPage;  // the Referer of a look at an uploaded picture
  ImageSpaceHosts hosts;    // whose picture hosts an answered address must name
};
UploadTarget MakeUploadTarget(const ImageSpaceHosts& hosts);

struct UploadContext {
  UploadContext(const ImageSpaceHosts& hosts, net::NetOptions net, std::chrono::milliseconds timeLimit)
      : UploadContext(std::make_shared<const UploadTarget>(MakeUploadTarget(hosts)), std::move(net), timeLimit) {}
  UploadContext(std::shared_ptr<const UploadTarget> target, net::NetOptions net, std::chrono::milliseconds timeLimit)
      : target(std::move(target)), net(std::move(net)), timeLimit(timeLimit) {}
  std::shared_ptr<const UploadTarget> target;
  net::NetOptions net;  // run control and the run's connection pool
  std::chrono::milliseconds timeLimit{60000};  // connecting, each wait for bytes, and the answer once the request has gone
};

// Whether an answer (UTF-8) says that the login is not valid: the error
// codes and messages of a refused login, or a login form in its place.
bool SaysNotLoggedIn(std::string_view body);

// What became of one upload.
struct UploadOutcome {
  enum class Kind {
    Uploaded,     // `address` holds the picture's image-space address
    Refused,      // the image space answered without a usable address
    LoginGone,    // the answer says the login is not valid (or sends to a login page)
    Unreachable,  // no answer: connection refused, host not found, time limit, TLS
    Stopped,      // the run stopped the transfer
  };
  Kind kind = Kind::Refused;
  std::string address;        // GBK, when uploaded
  std::string reason;         // Chinese, when not uploaded
  std::string reasonEnglish;  // the same in English
  bool ok() const { return kind == Kind::Uploaded; }
};

// Judges a complete answer of the upload address: its status, header block
// and body (UTF-8). The answer is one JSON object of at most 1 MB that
// reports no failure ("success" false, an "errorCode") and names the
// picture in the text field "fullUrl" (of its "object", or of itself; the
// two agree when both are there). The address must be safe for a package and
// served by a picture host of the image space (`hosts`). Such an answer is
// an upload whatever its status; no key that decides may occur twice in an
// object.
UploadOutcome JudgeUploadAnswer(long status, std::string_view headerBlock, std::string_view body,
                                const ImageSpaceHosts& hosts);

// Posts `image` and tells what became of it. Worker 1 and 2 send the Referer
// of their static-content host, any other worker none. The answer never
// changes the login. A 4xx answer closes the calling thread's connections of
// the context's pool, so that nothing sent after it is read as the answer
// to a later request.
UploadOutcome UploadPicture(std::string_view image, const std::string& isPublic, const std::string& folderId,
                            const std::string& watermark, const std::string& cookies, const std::string& maxWidth,
                            int worker, const UploadContext& context);

// The address alone (GBK), or an empty text when the upload failed.
std::string UploadImage(std::string_view image, const std::string& isPublic, const std::string& folderId,
                        const std::string& watermark, const std::string& cookies, const std::string& maxWidth,
                        int worker, const UploadContext& context);

// A text from an answer made fit for a log line: control characters become
// spaces, and at most `limit` bytes of UTF-8 are kept (whole characters).
std::string ShownAnswerText(std::string_view utf8, size_t limit = 120);

// Whether a picture uploaded earlier is still served at its address.
struct PictureLook {
  enum class Kind {
    There,    // the address answers with a picture's bytes
    Gone,     // 404, 410, or the placeholder picture of a missing one
    Unknown,  // no answer, another status, or an answer that is no picture
    Stopped,  // the run stopped the look
  };
  Kind kind = Kind::Unknown;
  std::string reason;         // Gone, Unknown: why (Chinese)
  std::string reasonEnglish;  // the same in English
};

// How many bytes of a picture a look asks for.
inline constexpr size_t kPictureLookBytes = 1024;

// Looks at an address (GBK) that an upload answered: a GET of its first
// kPictureLookBytes bytes (a Range request), sent without cookies and with
// the manager page as Referer, as the image space's own pages show its
// pictures.
PictureLook LookAtUploadedPicture(std::string_view address, const UploadContext& context);

}  // namespace morvane::imagespace
