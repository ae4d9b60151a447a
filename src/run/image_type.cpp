#include "run/image_type.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "util/codepage.h"

#include "util/digest.h"
#include "util/hex.h"
#include "util/system_error.h"
#include "util/text.h"

namespace morvane {

namespace {
constexpr char kPlaceholderBytes[] =
    "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x91\x00\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\x00\x00\x00\x21\xF9"
    "\x04\x01\x00\x00\x02\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x54\x01\x00\x3B";

struct Signature {
  const char* hex;
  const char* extension;
};

// Tested from top to bottom.
constexpr Signature kSignatures[] = {
    {"FFD8", "jpg"},
    {"0000020000", "tga"}, {"0000100000", "tga"},
    {"474946383961", "gif"}, {"474946383761", "gif"},
    {"89504E47", "png"},
    {"424D", "bmp"},
    {"0A", "pcx"},
    {"4D4D", "tiff"}, {"4949", "tiff"},
    {"0000010001002020", "ico"},
    {"0000020001002020", "cur"},
    {"464F524D", "iff"},
    {"52494646", "ani"},  // RIFF other than WebP
};
}  // namespace

const std::string_view kPlaceholderGif(kPlaceholderBytes, sizeof kPlaceholderBytes - 1);

namespace {

uint32_t BigEndian32(std::string_view bytes) {
  uint32_t value = 0;
  for (unsigned char c : bytes.substr(0, 4)) value = value << 8 | c;
  return value;
}

// Whether an ISO-BMFF "ftyp" box at the start names one of `brands`: as its
// major brand (bytes 8 to 11) or among the compatible brands that follow the
// minor version, as far as the box and the bytes reach.
bool HasBrand(std::string_view bytes, std::initializer_list<std::string_view> brands) {
  if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") return false;
  auto named = [&](size_t at) { return std::find(brands.begin(), brands.end(), bytes.substr(at, 4)) != brands.end(); };
  if (named(8)) return true;
  const uint32_t boxSize = BigEndian32(bytes);
  // A box of size 0 runs to the end of the file.
  const size_t end = boxSize == 0 ? bytes.size() : std::min<size_t>(boxSize, bytes.size());
  for (size_t at = 16; at + 4 <= end; at += 4) {
    if (named(at)) return true;
  }
  return false;
}

}  // namespace

std::string KnownImageType(std::string_view bytes) {
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "webp";
  // An AVIF picture names HEIF brands too.
  if (HasBrand(bytes, {"avif", "avis"})) return "avif";
  if (HasBrand(bytes, {"heic", "heix", "mif1"})) return "heic";
  const std::string signature = BytesToHexText(bytes.substr(0, 10));
  for (const Signature& s : kSignatures) {
    if (signature.compare(0, std::strlen(s.hex), s.hex) == 0 && signature.size() >= std::strlen(s.hex)) {
      return s.extension;
    }
  }
  return {};
}

std::string DetectImageType(std::string_view bytes) {
  std::string known = KnownImageType(bytes);
  return known.empty() ? BytesToHexText(bytes.substr(0, 5)) + ".JPG" : known;
}

namespace {

constexpr size_t kTextWindow = 64 * 1024;
constexpr size_t kShortText = 1024;

bool AsciiText(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The length of a UTF-8 sequence at `at`, 0 when there is none. A sequence
// cut by the end of `s` counts as whole when `cut` allows it.
size_t Utf8Sequence(std::string_view s, size_t at, bool cut) {
  const unsigned char c = static_cast<unsigned char>(s[at]);
  size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (length == 0) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (at + i >= s.size()) return cut ? s.size() - at : 0;
    const unsigned char t = static_cast<unsigned char>(s[at + i]);
    if (t < 0x80 || t > 0xBF) return 0;
  }
  return length;
}

// The length of a two- or four-byte GB18030 character at `at`, 0 when there
// is none.
size_t Gb18030Sequence(std::string_view s, size_t at, bool cut) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
  if (byte(0) < 0x81 || byte(0) > 0xFE) return 0;
  if (at + 1 >= s.size()) return cut ? 1 : 0;
  const unsigned char second = byte(1);
  if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE)) return 2;
  if (second < 0x30 || second > 0x39) return 0;
  if (at + 3 >= s.size()) return cut ? s.size() - at : 0;
  const bool ok = byte(2) >= 0x81 && byte(2) <= 0xFE && byte(3) >= 0x30 && byte(3) <= 0x39;
  return ok ? 4 : 0;
}

bool WordCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// 404 standing as a word of its own, not as digits of a longer number or name.
bool Has404Word(std::string_view text) {
  for (size_t at = text.find("404"); at != std::string_view::npos; at = text.find("404", at + 1)) {
    const bool before = at > 0 && WordCharacter(text[at - 1]);
    const bool after = at + 3 < text.size() && WordCharacter(text[at + 3]);
    if (!before && !after) return true;
  }
  return false;
}

bool SaysNotFound(std::string_view text) {
  const std::string lower = AsciiLower(text);
  for (const char* english : {"not found", "notfound", "not_found", "not exist", "no such", "cannot be found"}) {
    if (lower.find(english) != std::string::npos) return true;
  }
  // Chinese wording, in UTF-8 and in GBK.
  static const std::vector<std::string> kChinese = [] {
    std::vector<std::string> forms;
    for (const char* w : {"不存在", "找不到", "未找到", "没有找到", "已删除"}) {
      forms.emplace_back(w);
      forms.push_back(Utf8ToGbk(w));
    }
    return forms;
  }();
  for (const std::string& w : kChinese) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool LooksLikeText(std::string_view bytes) {
  const std::string_view s = bytes.substr(0, kTextWindow);
  size_t at = s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  if (at == s.size()) return !s.empty();
  // The last character may be cut: by the window, or by a text that ended
  // early.
  const bool cut = true;
  while (at < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) {
      if (!AsciiText(c)) return false;
      ++at;
      continue;
    }
    size_t length = Utf8Sequence(s, at, cut);
    if (length == 0) length = Gb18030Sequence(s, at, cut);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool SaysPictureIsGone(std::string_view bytes) {
  if (bytes == kPlaceholderGif) return true;
  if (bytes.substr(0, bytes.find('\0')) == "No input file specified.\n") return true;
  return bytes.size() < kShortText && LooksLikeText(bytes) && Has404Word(bytes) && SaysNotFound(bytes);
}

namespace {

bool LooksLikeMarkup(std::string_view bytes, std::string_view contentType) {
  if (AsciiLower(contentType).find("text/html") != std::string::npos) return true;
  size_t at = 0;
  while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) ++at;
  return at < bytes.size() && bytes[at] == '<';
}

}  // namespace

// Only an answer that says the picture is gone is definitive; everything
// else that is not a picture (no body, a cut transfer, a text or page that
// merely holds the digits 404) keeps the address under every policy.
std::optional<FailureReason> JudgeDownload(const Download& d) {
  FailureReason reason;
  reason.status = d.status;
  auto fail = [&](FailureKind kind) {
    reason.kind = kind;
    return std::optional<FailureReason>(reason);
  };
  if (d.failure != net::TransferFailure::None) {
    reason.transfer = d.failure;
    return fail(FailureKind::Connection);
  }
  if (d.status == 404 || d.status == 410) return fail(FailureKind::Gone);
  if (d.status != 0 && (d.status < 200 || d.status > 299)) return fail(FailureKind::HttpStatus);
  if (d.bytes.empty()) return fail(FailureKind::Empty);
  if (SaysPictureIsGone(d.bytes)) return fail(FailureKind::Gone);
  // A text is no picture, even when its first byte or two happen to match a
  // picture's signature (a line feed is PCX's).
  if (LooksLikeText(d.bytes) || LooksLikeMarkup(d.bytes, d.contentType)) return fail(FailureKind::NotAPicture);
  // Bytes up to the first zero byte that hold "404" do not count as a
  // picture either, but say nothing about the picture being gone.
  const std::string_view head = std::string_view(d.bytes).substr(0, d.bytes.find('\0'));
  if (head.find("404") != std::string_view::npos) return fail(FailureKind::NotAPicture);
  return std::nullopt;
}

std::string ReasonText(const FailureReason& r) {
  switch (r.kind) {
    case FailureKind::Gone:
      return r.status == 404 || r.status == 410 ? "HTTP " + std::to_string(r.status) : "not found (failure page)";
    case FailureKind::HttpStatus:
      return "HTTP " + std::to_string(r.status);
    case FailureKind::NotAPicture:
      return "not a picture";
    case FailureKind::Empty:
      return "empty answer";
    case FailureKind::Connection:
      return net::FailureText(r.transfer);
    case FailureKind::NotStored:
      return "cannot be stored: " + r.detail + (r.errorNumber ? std::string(": ") + std::strerror(r.errorNumber) : "");
  }
  return {};
}

std::string ReasonTextChinese(const FailureReason& r) {
  using net::TransferFailure;
  switch (r.kind) {
    case FailureKind::Gone:
      return r.status == 404 || r.status == 410 ? "图片不存在，HTTP " + std::to_string(r.status) : "图片不存在";
    case FailureKind::HttpStatus:
      return "服务器返回 HTTP " + std::to_string(r.status);
    case FailureKind::NotAPicture:
      return "返回的不是图片";
    case FailureKind::Empty:
      return "返回内容为空";
    case FailureKind::NotStored:
      return "无法保存：" + r.detail + (r.errorNumber ? "（" + SystemErrorChinese(r.errorNumber) + "）" : "");
    case FailureKind::Connection:
      switch (r.transfer) {
        case TransferFailure::Refused: return "连接被拒绝";
        case TransferFailure::Reset: return "连接被中断";
        case TransferFailure::TimedOut: return "超时";
        case TransferFailure::TooSlow: return "速度过慢";
        case TransferFailure::Resolve: return "找不到服务器";
        case TransferFailure::Tls: return "安全连接（TLS）失败";
        case TransferFailure::TooLarge: return "文件过大";
        case TransferFailure::Stopped: return "已停止";
        case TransferFailure::NotAllowed: return "不支持的地址";
        case TransferFailure::None:
        case TransferFailure::Other: break;
      }
      return "网络错误";
  }
  return {};
}

std::string Md5Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : Md5(bytes)) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

std::string FileStem(std::string_view address) { return Md5Hex(address).substr(8, 16); }

std::string LocalFileName(std::string_view address, std::string_view bytes) {
  return FileStem(address) + "." + DetectImageType(bytes);
}

}  // namespace morvane
