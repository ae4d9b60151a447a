/*
 * Builds the text of a package item by item and streams it to a callback. One 64-bit random state
 * runs by reference through the loop and the word helper, so one extra or missing draw changes the
 * text that follows. Picture names and their markup depend on the index alone, so a picture used
 * by several items keeps its address and form. Finished lines gather in a buffer that is passed on
 * at item boundaries; the string variant just joins these pieces.
 */
#include "package_generator.h"

#include <vector>

namespace morvane::bench {

namespace {

// Xorshift step that updates the caller's state in place. A state of zero would stay zero for
// good, so the seed must not lead to it.
uint64_t Next(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// Words in GBK: 休闲 纯棉 T恤 韩版 打底衫 宽松 印花 夏季 短袖 修身.
const std::vector<std::string> kWords = {"\xD0\xDD\xCF\xD0", "\xB4\xBF\xC3\xDE", "T\xD0\xF4", "\xBA\xAB\xB0\xE6",
                                         "\xB4\xF2\xB5\xD7\xC9\xC0", "\xBF\xED\xCB\xC9", "\xD3\xA1\xBB\xA8",
                                         "\xCF\xC4\xBC\xBE", "\xB6\xCC\xD0\xE4", "\xD0\xDE\xC9\xED"};

// Fills from the right, so short values get leading zeros and bits beyond `digits` are dropped:
// 0x1f with 4 digits gives "001f".
std::string Hex(uint64_t v, int digits) {
  static const char* d = "0123456789abcdef";
  std::string s(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    s[static_cast<size_t>(i)] = d[v & 15];
    v >>= 4;
  }
  return s;
}

std::string PictureName(long i) {
  static const char* ext[] = {".jpg", ".jpg", ".jpg", ".png", ".gif"};
  // Index 0 would hash to 0 without the + 1.
  uint64_t h = static_cast<uint64_t>(i + 1) * 0x9E3779B97F4A7C15ULL;
  return Hex(h >> 16, 12) + Hex((h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ULL >> 32, 8) + ext[i % 5];
}

// In GB18030: 🔥 😀 🎉 👍 (emoji) and 𠀀 𪚥 (CJK characters of plane 2).
const std::vector<std::string> kBeyondGbk = {"\x94\x39\xE6\x37", "\x94\x39\xFC\x36", "\x94\x39\xBD\x35",
                                             "\x94\x39\xD1\x31", "\x95\x32\x82\x36", "\x98\x35\xEE\x37"};

std::string Words(uint64_t& s, int n, int emoji) {
  std::string t;
  for (int i = 0; i < n; ++i) {
    t += kWords[Next(s) % kWords.size()];
    // With emoji on, each word costs a second draw and a hit a third, so this option also changes
    // which words follow.
    if (emoji > 0 && Next(s) % static_cast<uint64_t>(emoji) == 0) t += kBeyondGbk[Next(s) % kBeyondGbk.size()];
  }
  return t;
}

// Double quotes are doubled because the description is itself a quoted field; single quotes need
// none. Index 0 takes case 0, index 1 case 3.
std::string Picture(const PackageShape& shape, long index) {
  const std::string url = shape.base + PictureName(index);
  switch ((static_cast<uint64_t>(index) * 2654435761ULL >> 7) % 8) {
    case 0: return "<P><IMG src=\"\"" + url + "\"\" border=0></P>";
    case 1: return "<p><img src='" + url + "'></p>";
    case 2: return "<TABLE background=\"\"" + url + "\"\"><TR><TD>&nbsp;</TD></TR></TABLE>";
    case 3: return "<DIV style=\"\"background:url(" + url + ") no-repeat\"\"></DIV>";
    case 4: return "<img>" + url + "</img>";
    case 5: return "<p><img src=\"\"" + url + "_.webp\"\" /></p>";
    default: return "<P align=center><IMG style=\"\"MAX-WIDTH: 750px\"\" src=\"\"" + url + "\"\"></P>";
  }
}

// Item lines must keep these 14 columns in this order.
const char* kHeader =
    "version 1.00\r\n"
    "title\tcid\tseller_cids\tstuff_status\tlocation_state\tlocation_city\titem_type\tprice\tnum\tdescription\t"
    "cateProps\tmodified\tpicture\touter_id\r\n"
    // 宝贝名称 宝贝类目 店铺类目 新旧程度 省 城市 出售方式 宝贝价格 宝贝数量 宝贝描述 宝贝属性 修改时间 新图片 商家编码
    "\xB1\xA6\xB1\xB4\xC3\xFB\xB3\xC6\t\xB1\xA6\xB1\xB4\xC0\xE0\xC4\xBF\t\xB5\xEA\xC6\xCC\xC0\xE0\xC4\xBF\t"
    "\xD0\xC2\xBE\xC9\xB3\xCC\xB6\xC8\t\xCA\xA1\t\xB3\xC7\xCA\xD0\t\xB3\xF6\xCA\xDB\xB7\xBD\xCA\xBD\t"
    "\xB1\xA6\xB1\xB4\xBC\xDB\xB8\xF1\t\xB1\xA6\xB1\xB4\xCA\xFD\xC1\xBF\t\xB1\xA6\xB1\xB4\xC3\xE8\xCA\xF6\t"
    "\xB1\xA6\xB1\xB4\xCA\xF4\xD0\xD4\t\xD0\xDE\xB8\xC4\xCA\xB1\xBC\xE4\t\xD0\xC2\xCD\xBC\xC6\xAC\t"
    "\xC9\xCC\xBC\xD2\xB1\xE0\xC2\xEB\r\n";

}  // namespace

void GeneratePackage(const PackageShape& shape, const std::function<void(std::string_view)>& write) {
  uint64_t s = shape.seed * 2654435761ULL + 88172645463325252ULL;
  const uint64_t target = static_cast<uint64_t>(shape.sizeMb * 1024 * 1024);
  uint64_t written = 0;
  std::string buffer = kHeader;
  long nextPicture = 0;
  // An item count overrides the size. By size, the last item may overshoot the target, since the
  // check runs between items.
  for (long item = 0; shape.items > 0 ? item < shape.items : written + buffer.size() < target; ++item) {
    std::string d = "<P><FONT size=4>" + Words(s, 6, shape.emoji) + "</FONT></P>";
    const int count = shape.picturesPerItem > 0 ? shape.picturesPerItem : 4 + static_cast<int>(Next(s) % 5);
    for (int k = 0; k < count; ++k) {
      // Mostly new pictures in order, some shared with earlier items.
      long known = nextPicture < shape.pictures ? nextPicture : shape.pictures;
      // With 10 pictures used so far, a quarter of the draws pick from 0 to 9 and the others take
      // 10. Past the last picture the count wraps to 0, so `shape.pictures` must be above zero.
      long index = (Next(s) % 4 == 0 && known > 0) ? static_cast<long>(Next(s) % static_cast<uint64_t>(known))
                                                   : nextPicture++ % shape.pictures;
      d += Picture(shape, index);
      d += "<P>" + Words(s, shape.words, shape.emoji) + "</P>";
    }
    d += "<P><A href=\"\"http://item.taobao.com/item.htm?id=" + std::to_string(100000000000 + item) +
         "\"\" target=_blank>" + Words(s, 2, shape.emoji) + "</A></P>";
    // Drawn once because the field holds it twice; 64 bits fill 16 digits, the first 16 are zeros.
    std::string main = Hex(Next(s), 32);
    buffer += "\"" + Words(s, 8, shape.emoji) + "\"\t50000671\t\"\"\t1\t\"\xD5\xE3\xBD\xAD\"\t\"\xBA\xBC\xD6\xDD\"\t1\t" +
              std::to_string(50 + Next(s) % 200) + ".00\t100\t\"" + d +
              "\"\t\"20000:29534;1627207:28341\"\t\"2017-05-03 14:05:09\"\t\"" + main +
              ":1:0:|http://127.0.0.1:18080/main/" + main + ".jpg;\"\t\"SKU" + std::to_string(item) + "\"\r\n";
    // Flushing only after a whole item never splits a multi-byte character, which matters to a
    // callback that converts each piece separately.
    if (buffer.size() > (1 << 20)) {
      write(buffer);
      written += buffer.size();
      buffer.clear();
    }
  }
  write(buffer);
}

std::string GeneratePackageText(const PackageShape& shape) {
  std::string text;
  GeneratePackage(shape, [&](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace morvane::bench
