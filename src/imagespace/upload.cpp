#include "imagespace/upload.h"

#include "net/address.h"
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
    if (IsGbkLead(c) && i + 1 < s.size()) {  // a double-byte character: its trail byte may be a backslash
      out += s.substr(i, 2);
      ++i;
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

std::string AddressFromUploadAnswer(std::string_view answer) {
  std::string raw = TextBetween(answer, "fullUrl\":\"", "\",\"picDomainOption");
  if (raw.empty()) return {};
  std::string address = UnescapeJsonText(raw);
  for (unsigned char c : address) {
    // None of these can be the trail byte of a double-byte character.
    if (c < 0x21 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>') return {};
  }
  return address;
}

std::string UploadImage(std::string_view image, const std::string& isPublic, const std::string& folderId,
                        const std::string& watermark, const std::string& cookies, const std::string& maxWidth,
                        int worker, const UploadContext& context) {
  // The cookies go only where they cannot be read on the way.
  if (!CookieSafetyProblem(context.hosts.imageSpace, "the image-space host").empty()) return {};
  // The uploader's request: header lines written "name:value", in this order.
  net::HttpRequest r;
  r.method = "POST";
  r.url = UploadUrl(context.hosts);
  r.headers.push_back(std::string("User-Agent:") + kUploadUserAgent);
  r.headers.push_back(std::string("content-type:flexpost/form-data;boundary=") + kUploadBoundary);
  const std::string referer = UploadReferer(context.hosts, worker);
  if (!referer.empty()) r.headers.push_back("Referer:" + referer);
  const std::string cookie = net::SafeHeaderValue(cookies);
  if (!cookie.empty()) r.headers.push_back("Cookie:" + cookie);
  const std::string body = BuildUploadBody(image, folderId, watermark, isPublic, maxWidth);
  r.body = body;
  r.followRedirects = false;  // the answer itself must name the picture
  r.limits.connect = context.timeLimit;
  r.limits.idle = context.timeLimit;
  r.net = context.net;
  net::HttpResponse response = net::PerformRequest(r);
  if (!response.ok) return {};
  // The answer is UTF-8 whatever it declares; it ends at its first zero byte.
  return AddressFromUploadAnswer(Utf8ToGbk(std::string_view(response.body.c_str())));
}

}  // namespace morvane::imagespace
