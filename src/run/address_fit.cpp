/*
 * Finds the first character of a folder path that would damage the package once written into it,
 * and words the finding for people. Each row's first character tells which form its address stands
 * in, and the path is searched for the characters that end the forms in use. The result carries
 * either one offending character with its form or a character GBK lacks, and the two message
 * builders turn it into an English or a Chinese sentence with the folder at its end.
 */
#include "run/address_fit.h"

#include <cstdio>

#include "util/codepage.h"
#include "util/text.h"

namespace morvane {

namespace {

// A delimiter without a case of its own counts as unquoted, so an unforeseen one gets that form's
// long list of breaking characters.
AddressForm FormOf(char delimiter) {
  switch (delimiter) {
    case '"': return AddressForm::DoubleQuoted;
    case '\'': return AddressForm::SingleQuoted;
    case '(': return AddressForm::CssUrl;
    case '>': return AddressForm::ImgElement;
    default: return AddressForm::Unquoted;  // "=" or white space
  }
}

// The characters that end an address in `form`.
std::string_view Breaking(AddressForm form) {
  switch (form) {
    case AddressForm::Cell: return "\"";
    case AddressForm::DoubleQuoted: return "\"";
    case AddressForm::SingleQuoted: return "'";
    case AddressForm::Unquoted: return " \t\r\n\"'<>";
    case AddressForm::CssUrl: return " \t\r\n\"'()";
    case AddressForm::ImgElement: return "<";
  }
  return {};
}

// Takes an unsigned char because a plain char may be signed: bytes from 0x80 up, parts of
// multi-byte characters, would then be negative and pass as control characters.
bool Control(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string Shown(char c) {
  if (c == ' ') return "space";
  // Tab is a control character too, so it has to be named before that test.
  if (c == '\t') return "tab";
  if (Control(static_cast<unsigned char>(c))) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(c));
    return std::string("control character ") + code;
  }
  return std::string(1, c);
}

std::string ShownChinese(char c) {
  if (c == ' ') return "空格";
  if (c == '\t') return "制表符";
  if (Control(static_cast<unsigned char>(c))) return "控制字符";
  return std::string(1, c);
}

const char* FormText(AddressForm form) {
  switch (form) {
    case AddressForm::Cell: return "the package's CSV cells";
    case AddressForm::DoubleQuoted: return "the package's double-quoted picture addresses";
    case AddressForm::SingleQuoted: return "the package's single-quoted picture addresses";
    case AddressForm::Unquoted: return "the package's picture addresses without quotation marks";
    case AddressForm::CssUrl: return "the package's url(...) picture addresses without quotation marks";
    case AddressForm::ImgElement: return "the package's picture addresses between <img> and </img>";
  }
  return "";
}

const char* FormTextChinese(AddressForm form) {
  switch (form) {
    case AddressForm::Cell: return "数据包的单元格（CSV 格式）";
    case AddressForm::DoubleQuoted: return "用双引号括起的图片地址";
    case AddressForm::SingleQuoted: return "用单引号括起的图片地址";
    case AddressForm::Unquoted: return "不带引号的图片地址";
    case AddressForm::CssUrl: return "不带引号的 url(…) 图片地址";
    case AddressForm::ImgElement: return "<img>…</img> 中的图片地址";
  }
  return "";
}

}  // namespace

std::optional<AddressMisfit> CheckLocalAddressFit(std::string_view path, const std::vector<std::string>& rows,
                                                  PackageEncoding encoding) {
  for (char c : path) {
    // Control characters are refused first, whatever the rows and encoding, and are reported under
    // the cell form.
    if (Control(static_cast<unsigned char>(c))) return AddressMisfit{c, AddressForm::Cell, {}};
  }
  if (encoding == PackageEncoding::Gbk) {
    // GBK's characters have one or two bytes in the text code.
    for (size_t i = 0; i < path.size();) {
      const size_t length = CharLength(path, i);
      // The character stays 0 here; a filled `beyondGbk` is what tells the message builders which
      // kind of misfit this is.
      if (length == 4) return AddressMisfit{0, AddressForm::Cell, std::string(path.substr(i, length))};
      i += length;
    }
  }
  // Every form a row of the package uses; the others do not matter.
  bool used[6] = {true, false, false, false, false, false};
  for (const std::string& row : rows) {
    // The enumerator's value is the index, so `used` needs one slot per form, in the enum's order.
    // An empty row has no delimiter to read.
    if (!row.empty()) used[static_cast<int>(FormOf(row[0]))] = true;
  }
  // Forms are tried in enum order, so the earliest form decides the report, not the earliest
  // character. For the path "a (b'c" with single-quoted and url(...) rows, the quote is reported,
  // though the space comes before it.
  for (int f = 0; f < 6; ++f) {
    if (!used[f]) continue;
    const AddressForm form = static_cast<AddressForm>(f);
    // Only ASCII characters end an address; the bytes of two- and four-byte
    // characters are never among them.
    const size_t at = path.find_first_of(Breaking(form));
    if (at != std::string_view::npos) return AddressMisfit{path[at], form, {}};
  }
  return std::nullopt;
}

std::string MisfitText(const AddressMisfit& m, const std::string& folder) {
  // Tested first, since `character` and `form` mean nothing in this case. The character is in the
  // text code and is converted to match the UTF-8 message.
  if (!m.beyondGbk.empty()) {
    return "the picture folder's path holds the character '" + GbkToUtf8(m.beyondGbk) +
           "', which a GBK package cannot hold; move or rename the package so that the path holds only characters GBK "
           "has, or save the package as UTF-16 in Taobao Assistant: " + folder;
  }
  // A space reads "holds a space", while a parenthesis reads "holds the character '('".
  return "the picture folder's path holds " + std::string(m.character == ' ' || m.character == '\t' ? "a " : "the character ") +
         (m.character == ' ' || m.character == '\t' || Control(static_cast<unsigned char>(m.character))
              ? Shown(m.character)
              : "'" + Shown(m.character) + "'") +
         ", which would break " + FormText(m.form) + "; move the package into a folder whose path does not hold it, or rename the folder: " + folder;
}

std::string MisfitTextChinese(const AddressMisfit& m, const std::string& folder) {
  if (!m.beyondGbk.empty()) {
    return "图片文件夹的路径中含有“" + GbkToUtf8(m.beyondGbk) +
           "”，GBK 编码的数据包不能保存这个字符。请把数据包移到路径中没有这个字符的文件夹（或给数据包改名），"
           "或在淘宝助理中把数据包保存为 UTF-16 编码后再处理：" + folder;
  }
  return "图片文件夹的路径中含有“" + ShownChinese(m.character) + "”，写入数据包后会破坏" + FormTextChinese(m.form) +
         "。请把数据包移到路径中没有这个字符的文件夹，或给文件夹改名后再处理：" + folder;
}

}  // namespace morvane
