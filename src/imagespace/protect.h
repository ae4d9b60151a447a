// The image-protect check: whether a picture just uploaded passes the
// item-publishing check of the image-protection module ("图片护盾",
// "实拍保护"). It poses as the browser form that publishes an item: the
// publishing page gives an item id once for the process, then the
// image-protection module is asked about the picture.
//
// The module answers a JSON object whose "result" object holds the verdict
// in its text field "status" ("pass" for a picture that may be used). Only
// a verdict counts: a 2xx answer that decodes to at most 1 MB of text,
// parses as one JSON object, reports no failure ("success" false, an
// "errorCode") and holds result.status. An answer that holds "pass"
// anywhere keeps the picture; a verdict without "pass" makes it protected.
// Anything else (no connection, a time limit, another status, an answer
// that cannot be decoded or parsed, an error answer, a login page, no
// result) leaves the question open.
//
// The answers' cookies are the login's concern: the check's answer may only
// update cookies the login holds, the publishing page's may add its own, and
// a login whose cookie text would grow past its limit stops the run.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "imagespace/hosts.h"
#include "imagespace/session.h"
#include "net/transport.h"

namespace morvane::imagespace {

// The form of the publishing page: 229 pairs key=value joined by "&", values
// URL-escaped, "{token}" standing for the form token in the last pair.
const std::string& PublishFormTemplate();

// The header text of both requests: seven lines separated by CR LF.
std::string ItemHostHeaders(const ImageSpaceHosts& hosts);

// The form token: the value of the cookie whose name ends in "token_" (the
// text between "token_=" and the next ";"), empty when there is none or no
// ";" follows it.
std::string FormToken(std::string_view cookies);

// The part of an address after its last "/"; empty without a "/".
std::string PictureName(std::string_view address);

// The body of an answer decoded by its Content-Encoding: gzip, deflate (with
// or without the zlib wrapper) or none; without the header, gzip data is
// recognised by its first bytes. Data that breaks off gives what was decoded
// before the break; `complete`, when given, tells whether all of it decoded.
// Decoding stops a little past `limit` bytes (0: the transport's cap on a
// body), and the answer is then not complete.
std::string DecodeAnswerBody(std::string_view body, std::string_view headerBlock, bool* complete = nullptr,
                             size_t limit = 0);

// The most a check's answer may decode to.
inline constexpr size_t kMaxCheckAnswerBytes = 1024 * 1024;

// The answer of the check, as the caller acts on it.
struct ProtectVerdict {
  enum class Kind { Passed, Protected, Unknown };
  Kind kind = Kind::Unknown;
  std::string reason;         // Unknown: why (Chinese)
  std::string reasonEnglish;  // the same in English
  // Set when the run must stop (Chinese): the answers' cookies would have
  // grown the login's cookie text past its limit.
  std::string halt;
};

// Judges a complete answer of the check: its status, header block and body
// as it arrived (still encoded).
ProtectVerdict JudgeProtectAnswer(long status, std::string_view headerBlock, std::string_view body);

struct ProtectContext {
  ImageSpaceHosts hosts;
  net::NetOptions net;
  std::chrono::milliseconds timeLimit{60000};  // connecting, each wait for bytes, and the answer once the request has gone
};

// Whether the picture at `address` (the image-space address of an upload,
// GBK) passes the check. Reads and updates the session's cookies and caches
// the item id in the session, each under the session's lock; the requests run
// outside it. A 4xx answer closes the calling thread's connections of the
// context's pool.
ProtectVerdict CheckImageProtection(const std::string& address, ImageSpaceSession& session,
                                    const ProtectContext& context);

// True only when the check definitely says that the picture must leave the
// package.
bool IsImageProtected(const std::string& address, ImageSpaceSession& session, const ProtectContext& context);

}  // namespace morvane::imagespace
