#include "util/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace morvane {

namespace {

const char* IconvName(int codePage) {
  switch (codePage) {
    case kCodePageGbk: return "CP936";
    case kCodePageUtf8: return "UTF-8";
    case kCodePageUtf16Le: return "UTF-16LE";
    default: return nullptr;
  }
}

// One iconv descriptor per thread and direction, reset before each use.
class Converter {
 public:
  Converter(int from, int to) {
    const char* f = IconvName(from);
    const char* t = IconvName(to);
    cd_ = (f && t) ? iconv_open(t, f) : reinterpret_cast<iconv_t>(-1);
  }
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return cd_;
  }

 private:
  iconv_t cd_;
};

Converter& ConverterFor(int from, int to) {
  thread_local std::unique_ptr<Converter> cache[3][3];
  auto index = [](int cp) { return cp == kCodePageGbk ? 0 : cp == kCodePageUtf8 ? 1 : 2; };
  auto& slot = cache[index(from)][index(to)];
  if (!slot) slot = std::make_unique<Converter>(from, to);
  return *slot;
}

bool Supported(int cp) { return IconvName(cp) != nullptr; }

// The input up to its first NUL (a NUL code unit for UTF-16).
std::string_view UpToNul(std::string_view in, int codePage) {
  if (codePage == kCodePageUtf16Le) {
    size_t units = in.size() / 2;
    for (size_t i = 0; i < units; ++i) {
      if (in[2 * i] == 0 && in[2 * i + 1] == 0) return in.substr(0, 2 * i);
    }
    return in;
  }
  size_t nul = in.find('\0');
  return nul == std::string_view::npos ? in : in.substr(0, nul);
}

// How many input bytes form the sequence that iconv stopped at, and whether
// that sequence is well formed in the source code page.
size_t StuckSequence(std::string_view rest, int codePage, bool* wellFormed) {
  switch (codePage) {
    case kCodePageUtf8: {
      size_t n = Utf8SequenceLength(rest);
      if (n > 0) { *wellFormed = true; return n; }
      *wellFormed = false;
      // Maximal subpart: the lead byte plus the continuation bytes that could
      // still have belonged to it, so one replacement stands for them.
      unsigned char c = static_cast<unsigned char>(rest[0]);
      size_t want = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 1;
      size_t i = 1;
      while (i < want && i < rest.size()) {
        unsigned char d = static_cast<unsigned char>(rest[i]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (i == 1) {
          if (c == 0xE0) lo = 0xA0;
          else if (c == 0xED) hi = 0x9F;
          else if (c == 0xF0) lo = 0x90;
          else if (c == 0xF4) hi = 0x8F;
        }
        if (d < lo || d > hi) break;
        ++i;
      }
      return i;
    }
    case kCodePageUtf16Le: {
      if (rest.size() < 2) { *wellFormed = false; return rest.size(); }
      unsigned u = static_cast<unsigned char>(rest[0]) | (static_cast<unsigned char>(rest[1]) << 8);
      if (u >= 0xD800 && u <= 0xDBFF && rest.size() >= 4) {
        unsigned v = static_cast<unsigned char>(rest[2]) | (static_cast<unsigned char>(rest[3]) << 8);
        if (v >= 0xDC00 && v <= 0xDFFF) { *wellFormed = true; return 4; }
      }
      *wellFormed = !(u >= 0xD800 && u <= 0xDFFF);
      return 2;
    }
    default: {  // GBK: a lead byte with a valid trail byte is a character
      unsigned char c = static_cast<unsigned char>(rest[0]);
      if (c >= 0x81 && c <= 0xFE && rest.size() >= 2) {
        unsigned char t = static_cast<unsigned char>(rest[1]);
        if (t >= 0x40 && t <= 0xFE && t != 0x7F) { *wellFormed = true; return 2; }
      }
      *wellFormed = false;
      return 1;
    }
  }
}

std::string_view ReplacementIn(int codePage) {
  switch (codePage) {
    case kCodePageUtf8: return "\xEF\xBF\xBD";
    case kCodePageUtf16Le: return std::string_view("\xFD\xFF", 2);
    default: return "?";
  }
}

std::string_view DefaultCharIn(int codePage) {
  return codePage == kCodePageUtf16Le ? std::string_view("?\0", 2) : std::string_view("?");
}

}  // namespace

size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    unsigned char d = static_cast<unsigned char>(s[i]);
    if (i == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return 0;
  }
  return n;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
    size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ConvertCodePage(std::string_view input, int fromCodePage, int toCodePage, ConversionLoss* loss) {
  if (!Supported(fromCodePage) || !Supported(toCodePage)) return {};
  std::string_view in = UpToNul(input, fromCodePage);
  std::string out;
  if (in.empty()) return out;
  if (fromCodePage == toCodePage && fromCodePage != kCodePageUtf16Le) {
    out.assign(in);
    return out;
  }
  Converter& conv = ConverterFor(fromCodePage, toCodePage);
  if (!conv.ok()) return out;
  iconv_t cd = conv.get();

  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t used = 0;
  while (srcLeft > 0) {
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ or EINVAL: a sequence iconv cannot read or cannot write.
    bool wellFormed = false;
    size_t n = StuckSequence(std::string_view(src, srcLeft), fromCodePage, &wellFormed);
    std::string_view sub = wellFormed ? DefaultCharIn(toCodePage) : ReplacementIn(toCodePage);
    if (loss) (wellFormed ? loss->unmappable : loss->invalid) += 1;
    if (out.size() - used < sub.size()) out.resize(out.size() * 2 + sub.size());
    std::memcpy(out.data() + used, sub.data(), sub.size());
    used += sub.size();
    src += n;
    srcLeft -= n;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  // Output never carries a NUL.
  size_t nul = toCodePage == kCodePageUtf16Le ? std::string::npos : out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return out;
}

std::string Utf16LeToGbkText(std::string_view content, ConversionLoss* loss) {
  if (content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF &&
      static_cast<unsigned char>(content[1]) == 0xFE) {
    content.remove_prefix(2);
  }
  std::string padded;
  if (content.size() % 2 == 1) {
    if (content.back() == '\0') {
      content.remove_suffix(1);
    } else {
      padded.assign(content);
      padded.push_back('\0');  // the odd byte b becomes the code unit 0x00bb
      content = padded;
    }
  }
  return ConvertCodePage(content, kCodePageUtf16Le, kCodePageGbk, loss);
}

std::string MultiByteToUtf16(std::string_view text, int codePage) {
  std::string out = ConvertCodePage(text, codePage, kCodePageUtf16Le);
  out.append(2, '\0');
  return out;
}

std::string Utf16ToMultiByte(std::string_view utf16, int codePage) {
  return ConvertCodePage(utf16, kCodePageUtf16Le, codePage);
}

std::string Utf8ToGbk(std::string_view text, ConversionLoss* loss) {
  return ConvertCodePage(text, kCodePageUtf8, kCodePageGbk, loss);
}

std::string GbkToUtf8(std::string_view text) { return ConvertCodePage(text, kCodePageGbk, kCodePageUtf8); }

}  // namespace morvane
