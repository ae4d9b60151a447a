#include "imagespace/upload.h"

#include "net/address.h"
#include "run/image_type.h"
#include "util/codepage.h"
#include "util/hex.h"
#include "util/text.h"

namespace morvane::imagespace {

namespace {

const std::string kDelimiter = std::string("--") + kUploadBoundary;

std::string Field(std::string_view name, std::string_view value) {
  return "\r\n" + kDelimiter + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
         std::string(value);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at `at`, or -1.
long Hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  long v = 0;
  for (size_t i = 0; i < 4; ++i) {
    int h = HexValue(s[at + i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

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
  std::string fields = ReplaceAll(UploadFieldTemplate(), "{id}", folderId);
  fields = ReplaceAll(fields, "{sy}", watermark);
  fields = ReplaceAll(fields, "{pub}", isPublic);
  fields = ReplaceAll(fields, "{kuan}", maxWidth);
  std::string body;
  body.reserve(kUploadHeadLength + image.size() + fields.size());
  body += kDelimiter;
  body += "\r\nContent-Disposition: form-data; name=\"pic_file\"; filename=\"1.jpg\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += image;
  body += fields;
  return body;
}

std::string UnescapeJsonText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (const size_t length = CharLength(s, i); length > 1) {  // a GBK trail byte may be a backslash
      out += s.substr(i, length);
      i += length - 1;
      continue;
    }
    if (c != '\\' || i + 1 >= s.size()) {
      out += static_cast<char>(c);
      continue;
    }
    char e = s[i + 1];
    const char* simple = nullptr;
    switch (e) {
      case '/': simple = "/"; break;
      case '\\': simple = "\\"; break;
      case '"': simple = "\""; break;
      case 'b': simple = "\b"; break;
      case 'f': simple = "\f"; break;
      case 'n': simple = "\n"; break;
      case 'r': simple = "\r"; break;
      case 't': simple = "\t"; break;
      default: break;
    }
    if (simple) {
      out += simple;
      ++i;
      continue;
    }
    long cp = e == 'u' ? Hex4(s, i + 2) : -1;
    if (cp < 0) {  // not an escape: kept as written
      out += '\\';
      continue;
    }
    size_t used = 6;
    unsigned long code = static_cast<unsigned long>(cp);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      long low = (i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') ? Hex4(s, i + 8) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((static_cast<unsigned long>(cp) - 0xD800) << 10) + (static_cast<unsigned long>(low) - 0xDC00);
        used = 12;
      } else {
        code = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code == 0) code = 0xFFFD;  // never a zero byte inside a text
    std::string utf8;
    AppendUtf8(utf8, code);
    out += Utf8ToGbk(utf8);
    i += used - 1;
  }
  return out;
}

namespace {

struct Problem {
  std::string chinese, english;
};

// Why `address` may not go into a package; empty texts when it may.
Problem AddressProblem(std::string_view address) {
  if (address.size() > kMaxUploadAddressLength) return {"超过 1000 个字符", "longer than 1000 characters"};
  for (size_t i = 0; i < address.size();) {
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
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host[0] == '[') {
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty() || host == "[]") return {"没有主机名", "no host"};
  return {};
}

// The value of the last header `name` (lower case) in a header block.
std::string HeaderValue(std::string_view headerBlock, std::string_view name) {
  std::string value;
  for (const std::string& line : Split(headerBlock, "\r\n")) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || AsciiLower(std::string_view(line).substr(0, colon)) != name) continue;
    value = Trim(std::string_view(line).substr(colon + 1));
  }
  return value;
}

// What the image space said about a refused upload: its message and error
// code (UTF-8, fit for a log line); empty when it said neither.
std::string RefusalText(std::string_view gbkAnswer) {
  const std::string message =
      ShownAnswerText(GbkToUtf8(UnescapeJsonText(TextBetween(gbkAnswer, "\"message\":\"", "\""))));
  const std::string code = ShownAnswerText(TextBetween(gbkAnswer, "\"errorCode\":\"", "\""), 60);
  if (!message.empty() && !code.empty()) return message + "（" + code + "）";
  return message.empty() ? code : message;
}

}  // namespace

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

std::string UnsafeAddressProblem(std::string_view address) { return AddressProblem(address).english; }

std::string AddressFromUploadAnswer(std::string_view answer) {
  std::string raw = TextBetween(answer, "fullUrl\":\"", "\",\"picDomainOption");
  if (raw.empty()) return {};
  std::string address = UnescapeJsonText(raw);
  return AddressProblem(address).english.empty() ? address : std::string();
}

UploadOutcome JudgeUploadAnswer(long status, std::string_view headerBlock, std::string_view body) {
  using Kind = UploadOutcome::Kind;
  UploadOutcome o;
  const std::string gbk = Utf8ToGbk(body);
  const std::string raw = TextBetween(gbk, "fullUrl\":\"", "\",\"picDomainOption");
  if (!raw.empty()) {
    std::string address = UnescapeJsonText(raw);
    const Problem problem = AddressProblem(address);
    if (problem.english.empty()) {
      o.kind = Kind::Uploaded;
      o.address = std::move(address);
      return o;
    }
    o.kind = Kind::Refused;
    o.reason = "图片空间返回的地址不能写入数据包（" + problem.chinese + "）";
    o.reasonEnglish = "the image space answered an address that cannot go into a package (" + problem.english + ")";
    return o;
  }
  const bool redirect = status >= 300 && status < 400;
  if ((redirect && AsciiLower(HeaderValue(headerBlock, "location")).find("login") != std::string::npos) ||
      SaysNotLoggedIn(body)) {
    o.kind = Kind::LoginGone;
    o.reason = "图片空间登录已失效";
    o.reasonEnglish = "the image-space login is no longer valid";
    return o;
  }
  o.kind = Kind::Refused;
  const std::string said = RefusalText(gbk);
  if (status < 200 || status >= 300) {
    o.reason = "图片空间返回 HTTP " + std::to_string(status) + (said.empty() ? "" : "：" + said);
    o.reasonEnglish = "the image space answered HTTP " + std::to_string(status) + (said.empty() ? "" : ": " + said);
  } else if (!said.empty()) {
    o.reason = "图片空间拒绝了上传：" + said;
    o.reasonEnglish = "the image space refused the upload: " + said;
  } else {
    o.reason = "图片空间的回答中没有图片地址";
    o.reasonEnglish = "the image space's answer names no picture address";
  }
  return o;
}

UploadTarget MakeUploadTarget(const ImageSpaceHosts& hosts) {
  UploadTarget target;
  target.problem = CookieSafetyProblem(hosts.imageSpace, "the image-space host");
  target.url = UploadUrl(hosts);
  for (int worker : {1, 2}) target.referers[worker - 1] = UploadReferer(hosts, worker);
  return target;
}

UploadOutcome UploadPicture(std::string_view image, const std::string& isPublic, const std::string& folderId,
                            const std::string& watermark, const std::string& cookies, const std::string& maxWidth,
                            int worker, const UploadContext& context) {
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
  if (worker == 1 || worker == 2) r.headers.push_back("Referer:" + target.referers[worker - 1]);
  const std::string cookie = net::SafeHeaderValue(cookies);
  if (!cookie.empty()) r.headers.push_back("Cookie:" + cookie);
  const std::string body = BuildUploadBody(image, folderId, watermark, isPublic, maxWidth);
  r.body = body;
  r.followRedirects = false;  // the answer itself must name the picture
  r.limits.connect = context.timeLimit;
  r.limits.idle = context.timeLimit;
  r.net = context.net;
  net::HttpResponse response = net::PerformRequest(r);
  if (!response.ok) {
    UploadOutcome o;
    if (response.stopped || response.failure == net::TransferFailure::Stopped) {
      o.kind = UploadOutcome::Kind::Stopped;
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
  // The answer is UTF-8 whatever it declares; it ends at its first zero byte.
  return JudgeUploadAnswer(response.status, response.headerBlock, std::string_view(response.body.c_str()));
}

std::string UploadImage(std::string_view image, const std::string& isPublic, const std::string& folderId,
                        const std::string& watermark, const std::string& cookies, const std::string& maxWidth,
                        int worker, const UploadContext& context) {
  return UploadPicture(image, isPublic, folderId, watermark, cookies, maxWidth, worker, context).address;
}

}  // namespace morvane::imagespace
