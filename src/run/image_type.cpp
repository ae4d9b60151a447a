#include "run/image_type.h"

#include <cstring>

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
    {"52494646", "ani"},
};
}  // namespace

const std::string_view kPlaceholderGif(kPlaceholderBytes, sizeof kPlaceholderBytes - 1);

std::string DetectImageType(std::string_view bytes) {
  const std::string signature = BytesToHexText(bytes.substr(0, 10));
  for (const Signature& s : kSignatures) {
    if (signature.compare(0, std::strlen(s.hex), s.hex) == 0 && signature.size() >= std::strlen(s.hex)) {
      return s.extension;
    }
  }
  return signature.substr(0, 10) + ".JPG";
}

bool IsFailedDownload(std::string_view bytes) {
  if (bytes.empty()) return true;
  std::string_view text = bytes.substr(0, bytes.find('\0'));
  if (text == "No input file specified.\n") return true;
  if (text.find("404") != std::string_view::npos) return true;
  return bytes == kPlaceholderGif;
}

namespace {

bool LooksLikeMarkup(std::string_view bytes, std::string_view contentType) {
  if (AsciiLower(contentType).find("text/html") != std::string::npos) return true;
  size_t at = 0;
  while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) ++at;
  return at < bytes.size() && bytes[at] == '<';
}

}  // namespace

std::optional<FailureReason> JudgeDownload(const Download& d) {
  FailureReason reason;
  reason.status = d.status;
  if (d.failure != net::TransferFailure::None) {
    reason.kind = FailureKind::Connection;
    reason.transfer = d.failure;
    return reason;
  }
  if (d.status == 404 || d.status == 410) {
    reason.kind = FailureKind::Gone;
    return reason;
  }
  if (d.status != 0 && (d.status < 200 || d.status > 299)) {
    reason.kind = FailureKind::HttpStatus;
    return reason;
  }
  if (IsFailedDownload(d.bytes)) {
    reason.kind = FailureKind::Gone;
    return reason;
  }
  if (LooksLikeMarkup(d.bytes, d.contentType)) {
    reason.kind = FailureKind::NotAPicture;
    return reason;
  }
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
