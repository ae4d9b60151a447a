/*
 * Turns Base64 cells of a package into readable GBK text between markers, and marked cells back
 * into Base64. On the way in, a regular expression only proposes candidates; IsEncodedCellText
 * decides, and DecodeCell converts what passes. On the way out, EncodeMarkedCells relies on the
 * marker pairs alone. Both directions build a second text from the untouched stretches and the
 * converted cells, and leave the caller's text alone when no cell was found.
 */
#include "package/codec536.h"

#include <array>

#include "util/codepage.h"
#include "util/regex.h"
#include "util/text.h"

namespace morvane {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const std::array<int, 256>& DecodeTable() {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    // The -1 marks bytes outside the alphabet, "=" among them. IsEncodedCellText rejects on it,
    // while Base64Decode turns it into 0.
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
  }();
  return table;
}

// A tab, a non-space character and at least 300 characters other than
// ":", "_", the quotation mark and "-", then a tab (greedy).
const Regex& CellPattern() {
  // None of the excluded characters occurs in standard Base64, so the class cannot cut an encoded
  // cell short. A tab is not excluded, which is why one capture may hold several cells.
  static const Regex pattern("\t(\\S[^:_\"-]{300,})\t");
  return pattern;
}

const Regex& MarkedCellPattern() {
  static const Regex pattern("#1#a#b#3#(.*?)#1#a#b#3#");
  return pattern;
}

bool LooksLikeCell(std::string_view piece) {
  // 301 is the pattern's one non-space character plus its 300 others, so a piece of a longer
  // capture meets the same minimum as a cell captured alone.
  return piece.size() >= 301 && IsEncodedCellText(piece);
}

}  // namespace

std::string Base64Decode(std::string_view text) {
  const size_t n = text.size();
  std::string out;
  if (n == 0 || n % 4 != 0) return out;
  const auto& table = DecodeTable();
  out.reserve(n / 4 * 3);
  auto value = [&](size_t i) -> int {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool padding = c == '=' && (i == n - 1 || (i == n - 2 && text[n - 1] == '='));
    if (padding) return 0;
    int v = table[c];
    return v < 0 ? 0 : v;  // a character outside the alphabet counts as "A"
  };
  for (size_t i = 0; i < n; i += 4) {
    int p = value(i), q = value(i + 1), r = value(i + 2), s = value(i + 3);
    const unsigned char bytes[3] = {static_cast<unsigned char>((p * 4 + q / 16) % 256),
                                    static_cast<unsigned char>(((q % 16) * 16 + r / 4) % 256),
                                    static_cast<unsigned char>(((r % 4) * 64 + s) % 256)};
    for (unsigned char b : bytes) {
      // Dropping zero bytes also removes what padding produces: "QQ==" gives 65, 0, 0 and comes
      // out as "A".
      if (b != 0) out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  // One or two bytes are left over and fill the high end of the 24 bits: "A" becomes "QQ==" and
  // "AB" becomes "QUI=".
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

bool IsEncodedCellText(std::string_view text) {
  const size_t n = text.size();
  if (n == 0 || n % 4 != 0) return false;
  const auto& table = DecodeTable();
  size_t padding = 0;
  // Reading text[n - 2] needs the length check above, which leaves at least four characters. An
  // "=" anywhere before the counted padding fails the table lookup below.
  if (text[n - 1] == '=') padding = (text[n - 2] == '=') ? 2 : 1;
  for (size_t i = 0; i < n - padding; ++i) {
    if (table[static_cast<unsigned char>(text[i])] < 0) return false;
  }
  // Decode without dropping anything: a zero byte means this is not text.
  std::string raw;
  raw.reserve(n / 4 * 3);
  for (size_t i = 0; i < n; i += 4) {
    int v[4];
    for (int k = 0; k < 4; ++k) {
      size_t at = i + k;
      v[k] = at >= n - padding ? 0 : table[static_cast<unsigned char>(text[at])];
    }
    raw.push_back(static_cast<char>((v[0] << 2) | (v[1] >> 4)));
    raw.push_back(static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2)));
    raw.push_back(static_cast<char>(((v[2] & 3) << 6) | v[3]));
  }
  // Each "=" stood in as 0 and left one zero byte at the end. These go before the search for zero
  // bytes, which would otherwise reject padded cells.
  raw.resize(raw.size() - padding);
  if (raw.empty() || raw.find('\0') != std::string::npos) return false;
  return IsValidUtf8(raw);
}

std::string DecodeCell(std::string_view cell) { return Utf8ToGbk(Base64Decode(cell)); }

std::string EncodeCell(std::string_view gbk) { return Base64Encode(GbkToUtf8(gbk)); }

size_t DecodeEncodedCells(std::string& packageText, const std::function<void()>& between) {
  std::string decoded;
  size_t cells = DecodeEncodedCells(packageText, decoded, between);
  // With no cells `decoded` does not hold the text, so it may replace the package only when
  // something was decoded.
  if (cells > 0) packageText = std::move(decoded);
  return cells;
}

size_t DecodeEncodedCells(std::string_view text, std::string& out, const std::function<void()>& between) {
  const Regex& pattern = CellPattern();
  out.clear();
  size_t copied = 0;  // bytes of `text` already carried into `out`
  size_t cells = 0;

  auto decodePiece = [&](size_t begin, size_t end) {
    // Carries over everything since the last decoded cell, including the tab before this one. The
    // tab after it is carried by the next call or by the final append, so pieces must come in
    // ascending order.
    out.append(text.data() + copied, begin - copied);
    out.append(kCellMarker);
    out.append(DecodeCell(text.substr(begin, end - begin)));
    out.append(kCellMarker);
    copied = end;
    ++cells;
    if (between) between();
  };

  size_t pos = 0;
  RegexMatch m;
  while (pattern.Search(text, pos, &m)) {
    std::string_view captured = text.substr(m.group1Begin, m.group1End - m.group1Begin);
    // A tab is outside the alphabet, so a capture that passes is one single cell.
    if (IsEncodedCellText(captured)) {
      decodePiece(m.group1Begin, m.group1End);
    } else {
      // The capture can run over neighbouring cells separated by tabs: each
      // tab-separated piece that is an encoded cell on its own is decoded,
      // everything else stays as it was.
      size_t start = m.group1Begin;
      // The tab that closes the match stands at group1End, so the last piece ends there and the
      // next start passes the limit, which ends the loop.
      while (start <= m.group1End) {
        size_t tab = text.find('\t', start);
        size_t end = (tab == std::string_view::npos || tab > m.group1End) ? m.group1End : tab;
        std::string_view piece = text.substr(start, end - start);
        if (LooksLikeCell(piece)) decodePiece(start, end);
        start = end + 1;
      }
    }
    // The closing tab may open the next cell.
    pos = m.group1End;
  }
  if (cells == 0) return 0;
  out.append(text.data() + copied, text.size() - copied);
  return cells;
}

size_t EncodeMarkedCells(std::string& packageText) {
  const Regex& pattern = MarkedCellPattern();
  std::string out;
  size_t copied = 0, cells = 0;
  pattern.ForEach(packageText, [&](const RegexMatch& m) {
    // Copying stops at m.begin and resumes at m.end, which lie outside the two markers, so the
    // markers vanish with the text they enclosed. packageText must stay unchanged until the scan
    // is over, since the matches are offsets into it.
    out.append(packageText.data() + copied, m.begin - copied);
    out.append(EncodeCell(std::string_view(packageText).substr(m.group1Begin, m.group1End - m.group1Begin)));
    copied = m.end;
    ++cells;
    return true;
  });
  if (cells == 0) return 0;
  out.append(packageText.data() + copied, packageText.size() - copied);
  packageText = std::move(out);
  return cells;
}

}  // namespace morvane
