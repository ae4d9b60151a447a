/*
 * Sends one picture to the image space as a form upload, decides from the answer whether a usable
 * address came back, and can look whether that address serves a picture. MakeUploadTarget prepares
 * the addresses and the host check that the requests read through their context. UploadPicture
 * builds the body, sends it and sorts out transfer failures itself; a complete answer goes to
 * JudgeUploadAnswer. The judge reads the answer as UTF-8 and gives the address in GBK, which
 * LookAtUploadedPicture turns back to UTF-8 for its request.
 */
#include "imagespace/upload.h"

#include <optional>

#include "imagespace/json_answer.h"
#include "net/address.h"
#include "run/image_type.h"
#include "util/codepage.h"
#include "util/hex.h"
#include "util/text.h"

namespace morvane::imagespace {

namespace {

// The delimiter inside the body has two dashes more than the boundary named in the content-type
// header.
const std::string kDelimiter = std::string("--") + kUploadBoundary;

// A field opens with the CR LF that ends the part before it, so fields can follow each other, or
// the picture's bytes, directly.
std::string Field(std::string_view name, std::string_view value) {
  return "\r\n" + kDelimiter + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
         std::string(value);
}

}  // namespace

// Built once, with {id}, {sy}, {kuan} and {pub} left for BuildUploadBody to fill. The delimiter
// with two trailing dashes closes the form, so these fields must come last in the body.
const std::string& UploadFieldTemplate() {
  static const std::string text = Field("upload_m", "NewFlash") + Field("dirId", "{id}") + Field("d", "1") +
                                  Field("watermark", "{sy}") + Field("compress", "false") +
                                  Field("compressMaxWidth", "{kuan}") + Field("compressRate", "0.75") +
                                  Field("isPublic", "{pub}") + Field("privateKey", "null") + Field("notify", "null") +
                                  Field("bizCode", "tu") + "\r\n" + kDelimiter + "--\r\n";
  return text;
}

std::string BuildUploadBody(std::string_view image, std::string_view folderId, std::string_view watermark,
                            std::string_view isPublic, std::string_view maxWidth) {
  // Placeholders are filled in the fields alone, before the picture is joined: picture bytes that
  // happen to spell "{id}" stay as they are.
  std::string fields = ReplaceAll(UploadFieldTemplate(), "{id}", folderId);
  fields = ReplaceAll(fields, "{sy}", watermark);
  fields = ReplaceAll(fields, "{pub}", isPublic);
  fields = ReplaceAll(fields, "{kuan}", maxWidth);
  std::string body;
  body.reserve(kUploadHeadLength + image.size() + fields.size());
  // The first delimiter starts the body and so has no CR LF before it, unlike those written by
  // Field.
  body += kDelimiter;
  body += "\r\nContent-Disposition: form-data; name=\"pic_file\"; filename=\"1.jpg\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += image;
  body += fields;
  return body;
}

namespace {

// Both texts are set together; callers test the English one to learn whether there is a problem.
struct Problem {
  std::string chinese, english;
};

// Why `address` may not go into a package; empty texts when it may.
Problem AddressProblem(std::string_view address) {
  if (address.size() > kMaxUploadAddressLength) return {"超过 1000 个字符", "longer than 1000 characters"};
  for (size_t i = 0; i < address.size();) {
    // Steps by whole GBK characters, because the second byte of a two-byte character can equal an
    // ASCII one such as the backslash. A bytewise test would reject valid Chinese characters.
    const size_t length = CharLength(address, i);
    const unsigned char c = static_cast<unsigned char>(address[i]);
    if (length == 1) {
      if (c < 0x20 || c == 0x7F) return {"含有控制字符", "holds a control character"};
      if (c == ' ') return {"含有空格", "holds a space"};
      if (std::string_view("\"'()<>\\").find(static_cast<char>(c)) != std::string_view::npos)
        return {std::string("含有字符 ") + static_cast<char>(c), std::string("holds the character ") + static_cast<char>(c)};
      if (c >= 0x80) return {"含有无效的字符", "holds an invalid character"};  // a lone lead byte
    } else if (address.substr(i, 2) == "\xA1\xA1") {
      return {"含有空格", "holds a space"};  // the ideographic space
    }
    i += length;
  }
  size_t schemeEnd = 0;
  const std::string lower = AsciiLower(address.substr(0, std::min<size_t>(address.size(), 8)));
  if (lower.rfind("http://", 0) == 0) schemeEnd = 7;
  else if (lower.rfind("https://", 0) == 0) schemeEnd = 8;
  else return {"不是 http 或 https 地址", "not an http or https address"};
  std::string_view authority = address.substr(schemeEnd);
  // The authority ends at the first "/", "?" or "#", or with the address when none follows.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User information before the last "@" is no part of the host: "user@host:80" leaves "host:80".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  // An IPv6 host stands in brackets and holds colons itself, so it is cut after "]": "[::1]:80"
  // gives "[::1]". Other hosts end at the first colon.
  if (!host.empty() && host[0] == '[') {
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty() || host == "[]") return {"没有主机名", "no host"};
  return {};
}

}  // namespace

// Makes text from an answer fit for a message. The limit counts bytes, and copying stops before a
// character that would not fit, so none is cut: with a limit of 4, two Chinese characters of three
// bytes each give just the first. Control characters and bytes outside a valid sequence become
// spaces.
std::string ShownAnswerText(std::string_view text, size_t limit) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) length = 1;
    if (out.size() + length > limit) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (length == 1 && (c < 0x20 || c == 0x7F || c >= 0x80)) out += ' ';
    else out.append(text.substr(i, length));
    i += length;
  }
  return Trim(out);
}

// Latin markers are sought in a lower-case copy, Chinese ones in the text as it came. A password
// field marks a login page sent in place of an answer. The judge asks this only of a body that is
// no JSON object or of a failure's text, so a marker inside a successful answer does not count.
bool SaysNotLoggedIn(std::string_view body) {
  const std::string lower = AsciiLower(body);
  for (const char* marker : {"not_login", "notlogin", "not login", "need_login", "needlogin", "login_required"})
    if (lower.find(marker) != std::string::npos) return true;
  for (const char* marker : {"未登录", "未登陆", "请先登录", "请登录", "重新登录", "登录已失效", "登录超时"})
    if (body.find(marker) != std::string_view::npos) return true;
  for (const char* form : {"type=\"password\"", "type='password'", "type=password"})
    if (lower.find(form) != std::string::npos) return true;
  return false;
}

// Applies the same rules as JudgeUploadAnswer; an empty text means no problem was found.
std::string UnsafeAddressProblem(std::string_view address) { return AddressProblem(address).english; }

// Collects the values of one header from the last response in the block, in the order they
// arrived. Header names are compared without regard to case; lines without a colon or without a
// name before it are skipped.
std::vector<std::string> AnswerHeaders(std::string_view headerBlock, std::string_view name) {
  std::vector<std::string> values;
  const std::string wanted = AsciiLower(name);
  for (std::string_view line : TextLines(headerBlock)) {
    if (line.substr(0, 5) == "HTTP/") {
      values.clear();  // a new response (after a redirect or a 100 Continue)
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || AsciiLower(line.substr(0, colon)) != wanted) continue;
    values.push_back(TrimAscii(line.substr(colon + 1)));
  }
  return values;
}

// The last value wins when a header is repeated. A missing header and an empty one both give an
// empty text.
std::string AnswerHeader(std::string_view headerBlock, std::string_view name) {
  std::vector<std::string> values = AnswerHeaders(headerBlock, name);
  return values.empty() ? std::string() : std::move(values.back());
}

// The steps run from "can it be read" over "does it report a failure" to "is its address usable",
// and the first that fails names the outcome. The status alone refuses nothing: it is consulted
// when the body is no JSON object, reports a failure or names no address. The address is set only
// at the very end, so it stays empty in every other outcome.
UploadOutcome JudgeUploadAnswer(long status, std::string_view headerBlock, std::string_view body,
                                const ImageSpaceHosts& hosts) {
  using Kind = UploadOutcome::Kind;
  UploadOutcome o;
  auto refused = [&](std::string chinese, std::string english) {
    o.kind = Kind::Refused;
    o.reason = std::move(chinese);
    o.reasonEnglish = std::move(english);
    return o;
  };
  auto loginGone = [&] {
    o.kind = Kind::LoginGone;
    o.reason = "图片空间登录已失效";
    o.reasonEnglish = "the image-space login is no longer valid";
    return o;
  };
  const bool ok = status >= 200 && status < 300;
  const std::string statusText = std::to_string(status);
  // UploadPicture does not follow redirects, so a lost login can arrive here as a 302 whose
  // Location holds "login" in any case.
  const bool toLogin = status >= 300 && status < 400 &&
                       AsciiLower(AnswerHeader(headerBlock, "location")).find("login") != std::string::npos;
  if (body.size() > kMaxUploadAnswerBytes)
    return refused("图片空间的回答超过 1 MB", "the image space's answer is larger than 1 MB");
  // For a body that is no JSON object the login is considered first, then the status, and the
  // format last, so the user gets the most useful reason.
  const ParsedJson answer = ParseJson(body);
  if (!answer.object()) {
    if (toLogin || SaysNotLoggedIn(body)) return loginGone();
    if (!ok) return refused("图片空间返回 HTTP " + statusText, "the image space answered HTTP " + statusText);
    return refused("图片空间的回答无法读取（不是 JSON 对象）", "the image space's answer cannot be read (no JSON object)");
  }
  const Json& a = answer.value;
  // A repeated field could carry two values, and nothing here tells which one counts.
  if (answer.Repeats({"success", "errorCode", "object", "fullUrl"}))
    return refused("图片空间的回答含有重复的字段，无法判断", "the image space's answer repeats a field and cannot be trusted");
  // Comes before the address is read: an answer that reports a failure is refused even if it names
  // an address too.
  if (ReportsFailure(a)) {
    const std::string said = FailureText(a);
    if (toLogin || SaysNotLoggedIn(said)) return loginGone();
    if (!ok)
      return refused("图片空间返回 HTTP " + statusText + (said.empty() ? "" : "：" + said),
                     "the image space answered HTTP " + statusText + (said.empty() ? "" : ": " + said));
    return refused("图片空间拒绝了上传" + (said.empty() ? std::string() : "：" + said),
                   "the image space refused the upload" + (said.empty() ? std::string() : ": " + said));
  }
  // The address: a text, of the answer's object or of the answer itself.
  std::string address;
  // The nested address is read first, then the top-level one; when both are there they must be
  // equal. A value that is no text counts as empty, so a number in one place and an address in the
  // other also disagree.
  bool named = false, disagree = false;
  for (const Json* holder : {a.contains("object") ? &a.at("object") : nullptr, &a}) {
    if (!holder || !holder->is_object() || !holder->contains("fullUrl")) continue;
    const Json& value = holder->at("fullUrl");
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    if (named && text != address) disagree = true;
    if (!named) address = text;
    named = true;
  }
  if (disagree)
    return refused("图片空间的回答给出两个不同的图片地址", "the image space's answer names two different addresses");
  if (address.empty()) {
    if (toLogin) return loginGone();
    if (!ok) return refused("图片空间返回 HTTP " + statusText, "the image space answered HTTP " + statusText);
    return refused("图片空间的回答中没有图片地址", "the image space's answer names no picture address");
  }
  // A zero byte or another control character never reaches the package
  // (the conversion would end at a zero byte).
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7F)
      return refused("图片空间返回的地址不能写入数据包（含有控制字符）",
                     "the image space answered an address that cannot go into a package (holds a control character)");
  // Converted before the check because AddressProblem steps through GBK characters, and because
  // the GBK text is what the outcome carries.
  std::string gbk = Utf8ToGbk(address);
  const Problem problem = AddressProblem(gbk);
  if (!problem.english.empty())
    return refused("图片空间返回的地址不能写入数据包（" + problem.chinese + "）",
                   "the image space answered an address that cannot go into a package (" + problem.english + ")");
  if (!IsImageSpacePictureAddress(hosts, gbk)) {
    const size_t from = address.find("://") + 3;  // a safe address has its scheme
    const std::string host = ShownAnswerText(address.substr(from, address.find_first_of("/?#", from) - from), 80);
    return refused("图片空间返回的地址不在图片空间的图片服务器上（" + host + "）",
                   "the image space answered an address on " + host + ", which is no picture host of the image space");
  }
  o.kind = Kind::Uploaded;
  o.address = std::move(gbk);
  return o;
}

UploadTarget MakeUploadTarget(const ImageSpaceHosts& hosts) {
  UploadTarget target;
  // A problem is only noted here; UploadPicture returns it as Unreachable before any request is
  // built.
  target.problem = CookieSafetyProblem(hosts.imageSpace, "the image-space host");
  target.url = UploadUrl(hosts);
  // Workers are numbered from 1, the array from 0.
  for (int worker : {1, 2}) target.referers[worker - 1] = UploadReferer(hosts, worker);
  target.managerPage = ManagerPageUrl(hosts);
  target.hosts = hosts;
  return target;
}

UploadOutcome UploadPicture(std::string_view image, const std::string& isPublic, const std::string& folderId,
                            const std::string& watermark, const std::string& cookies, const std::string& maxWidth,
                            int worker, const UploadContext& context) {
  // The context must carry a target; it is used without a null check here and in
  // LookAtUploadedPicture.
  const UploadTarget& target = *context.target;
  // The cookies go only where they cannot be read on the way.
  if (!target.problem.empty()) {
    UploadOutcome o;
    o.kind = UploadOutcome::Kind::Unreachable;
    o.reason = "无法连接图片空间：图片空间的地址设置有误";
    o.reasonEnglish = "cannot reach the image space: " + target.problem;
    return o;
  }
  // The uploader's request: header lines written "name:value", in this order.
  net::HttpRequest r;
  r.method = "POST";
  r.url = target.url;
  r.headers.reserve(4);
  r.headers.push_back(std::string("User-Agent:") + kUploadUserAgent);
  r.headers.push_back(std::string("content-type:flexpost/form-data;boundary=") + kUploadBoundary);
  // Any other worker number sends no Referer instead of reading outside the array.
  if (worker == 1 || worker == 2) r.headers.push_back("Referer:" + target.referers[worker - 1]);
  const std::string cookie = net::SafeHeaderValue(cookies);
  // With no cookie text left, the whole line is omitted instead of sent empty.
  if (!cookie.empty()) r.headers.push_back("Cookie:" + cookie);
  const std::string body = BuildUploadBody(image, folderId, watermark, isPublic, maxWidth);
  r.body = body;
  r.followRedirects = false;  // the answer itself must name the picture
  // The same limit is set for each phase separately, so a whole upload may take longer than
  // timeLimit.
  r.limits.connect = context.timeLimit;
  r.limits.idle = context.timeLimit;
  r.limits.answer = context.timeLimit;
  r.limits.send = net::kRequestSendFloor;
  r.net = context.net;
  net::ConnectionPool own;  // a call without the run's pool keeps no connection
  if (!r.net.pool) r.net.pool = &own;
  // The context may lower the cap but not lift it: zero and larger values become the judge's own
  // limit.
  if (r.net.maxBodyBytes == 0 || r.net.maxBodyBytes > kMaxUploadAnswerBytes) r.net.maxBodyBytes = kMaxUploadAnswerBytes;
  net::HttpResponse response = net::PerformRequest(r);
  // Done before the failure check, so a 4xx answer that broke off closes this thread's connections
  // too.
  if (response.status >= 400 && response.status < 500) r.net.pool->ReleaseThisThread();
  if (!response.ok) {
    UploadOutcome o;
    // Asked first so that a stopped run is not reported as a connection failure; it carries no
    // reason.
    if (response.stopped || response.failure == net::TransferFailure::Stopped) {
      o.kind = UploadOutcome::Kind::Stopped;
      return o;
    }
    // The server did answer here, so the outcome is Refused and not Unreachable, with the judge's
    // wording for an oversized body.
    if (response.tooLarge || response.failure == net::TransferFailure::TooLarge) {
      o.kind = UploadOutcome::Kind::Refused;
      o.reason = "图片空间的回答超过 1 MB";
      o.reasonEnglish = "the image space's answer is larger than 1 MB";
      return o;
    }
    o.kind = UploadOutcome::Kind::Unreachable;
    FailureReason why;
    why.kind = FailureKind::Connection;
    why.transfer = response.failure;
    o.reason = "无法连接图片空间：" + ReasonTextChinese(why);
    o.reasonEnglish = "cannot reach the image space: " + net::FailureText(response.failure);
    return o;
  }
  // The answer is UTF-8 whatever it declares.
  return JudgeUploadAnswer(response.status, response.headerBlock, response.body, target.hosts);
}

std::string UploadImage(std::string_view image, const std::string& isPublic, const std::string& folderId,
                        const std::string& watermark, const std::string& cookies, const std::string& maxWidth,
                        int worker, const UploadContext& context) {
  // For callers that need only the address; every outcome except Uploaded gives an empty text, and
  // the reason is lost.
  return UploadPicture(image, isPublic, folderId, watermark, cookies, maxWidth, worker, context).address;
}

// Asks for the first bytes of the address, without the login's cookies, and sorts the result into
// There, Gone, Unknown or Stopped. JudgeDownload decides except when the run was stopped or a good
// answer was too large.
PictureLook LookAtUploadedPicture(std::string_view address, const UploadContext& context) {
  using Kind = PictureLook::Kind;
  net::HttpRequest r;
  r.url = GbkToUtf8(address);
  r.headers.push_back(std::string("User-Agent: ") + kUploadUserAgent);
  r.headers.push_back("Accept: image/*,*/*;q=0.8");
  r.headers.push_back("Referer: " + context.target->managerPage);
  // The end of a range is inclusive, hence the minus one: a look of 100 bytes asks for 0-99.
  r.headers.push_back("Range: bytes=0-" + std::to_string(kPictureLookBytes - 1));
  // Unlike the upload, which must name the picture itself, a look may be led on to where the
  // picture is kept.
  r.followRedirects = true;
  r.httpsRedirectsOnly = true;
  r.limits.connect = context.timeLimit;
  r.limits.idle = context.timeLimit;
  r.limits.answer = context.timeLimit;
  r.net = context.net;
  net::ConnectionPool own;
  if (!r.net.pool) r.net.pool = &own;
  // A server that sends the whole picture instead of its first bytes is cut off.
  r.net.maxBodyBytes = 64 * 1024;
  net::HttpResponse response = net::PerformRequest(r);
  if (response.status >= 400 && response.status < 500) r.net.pool->ReleaseThisThread();
  PictureLook look;
  if (response.stopped || response.failure == net::TransferFailure::Stopped) {
    look.kind = Kind::Stopped;
    return look;
  }
  Download d;
  d.status = response.status;
  d.contentType = AnswerHeader(response.headerBlock, "content-type");
  d.bytes = std::move(response.body);
  // Only a 2xx answer counts as There when it is too large; an oversized error page goes on to
  // JudgeDownload with its status and failure.
  if (!response.ok) {
    // Too much for a look: the address serves a picture's bytes in full.
    if (response.tooLarge && response.status >= 200 && response.status < 300) {
      look.kind = Kind::There;
      return look;
    }
    d.failure = response.failure;
  }
  const std::optional<FailureReason> failed = JudgeDownload(d);
  if (!failed) {
    look.kind = Kind::There;
    return look;
  }
  // Gone needs a definitive failure; any other leaves the question open, so a passing fault does
  // not count as a missing picture.
  look.kind = failed->definitive() ? Kind::Gone : Kind::Unknown;
  look.reason = ReasonTextChinese(*failed);
  look.reasonEnglish = ReasonText(*failed);
  return look;
}

}  // namespace morvane::imagespace
