// Whether the local address of a stored picture fits every place the
// package's rows stand in: a folder whose path holds a quotation mark, a
// parenthesis or a line break would end the attribute, the url(...) or the
// CSV cell it is written into and damage the package. A GBK package can
// hold no character beyond GBK either.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/package_file.h"

namespace morvane {

// The places a row's address stands in, told by the row's delimiter.
enum class AddressForm {
  Cell,          // any address: the package's cells are "-quoted CSV
  DoubleQuoted,  // src="..."
  SingleQuoted,  // src='...'
  Unquoted,      // src=... (or after white space)
  CssUrl,        // url(...) without quotation marks
  ImgElement,    // <img>...</img>
};

struct AddressMisfit {
  char character = 0;  // the first character of the path that does not fit
  AddressForm form = AddressForm::Cell;
  // Instead: the first character of the path that GBK has no form for (its
  // four-byte form in the text code), when the package is GBK.
  std::string beyondGbk;
};

// Checks `path` (the part of the local address that varies: the picture
// folder's path as it is written, in the text code) against the forms of
// `rows` and the package's `encoding`. Control characters never fit; "\"
// always does; any character fits a UTF-16 or UTF-8 package.
std::optional<AddressMisfit> CheckLocalAddressFit(std::string_view path, const std::vector<std::string>& rows,
                                                  PackageEncoding encoding);

// The misfit for people: English for the command line, Chinese for the
// window and the log. `folder` is the picture folder (UTF-8).
std::string MisfitText(const AddressMisfit& misfit, const std::string& folder);
std::string MisfitTextChinese(const AddressMisfit& misfit, const std::string& folder);

}  // namespace morvane
