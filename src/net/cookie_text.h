// Cookie text: cookies carried as one text of entries "name=value" joined by
// "; ", sent verbatim in a Cookie header and kept by the image-space session.
// Each request routine collects the Set-Cookie lines of a response in its own
// way (variants A, B and C); MergeCookies folds newer cookies into older ones.
#pragma once

#include <string>
#include <string_view>

namespace morvane::net {

// The text before the entry's first "=", trimmed; the whole trimmed entry
// when it has no "=".
std::string CookieName(std::string_view entry);

// Variant A (ComHttpRequest): appends the cookies of the header block to
// `cookieText`, separated by "; ". Lines without a ";" after the value, or
// with an empty value, are skipped.
void CollectResponseCookiesA(std::string_view headerBlock, std::string& cookieText);

// Variant B (TimedInetRequest): as A, starting from an empty text, and only
// when the block holds "Set-Cookie:".
std::string CollectResponseCookiesB(std::string_view headerBlock);

// Variant C (InetRequest): rewrites every "Set-Cookie" written in any letter
// case as "Set-Cookie" in `headerBlock`, then collects every entry, empty
// values and "=deleted" entries included.
std::string CollectResponseCookiesC(std::string& headerBlock);

// Folds `newer` into `older`: both lose their spaces; the result holds the
// newer entries in order, then the older entries whose names were not there
// yet, without "=deleted" entries and repeated entries. It replaces `older`
// and is returned.
std::string MergeCookies(std::string& older, std::string& newer);

// The text with every repeated piece (exact text) removed.
std::string RemoveDuplicateEntries(std::string_view text, std::string_view separator);

}  // namespace morvane::net
