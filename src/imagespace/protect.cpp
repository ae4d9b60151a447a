/*
 * Asks the item-publishing host whether a picture is protected and turns whatever comes back into
 * a verdict. If the session has no item id yet, CheckImageProtection first posts the publishing
 * form to get one; it then posts the picture's name to the check and gives the answer to
 * JudgeProtectAnswer. Both requests go through PostToItemHost, which sends a copy of the session's
 * cookies and feeds the answer's cookies back for later requests. Whatever is not a clear result
 * ends as Unknown with a reason in Chinese and English.
 */
#include "imagespace/protect.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "imagespace/json_answer.h"
#include "imagespace/upload.h"
#include "net/cookie_store.h"
#include "net/requests.h"
#include "run/image_type.h"
#include "util/codepage.h"
#include "util/hex.h"
#include "util/text.h"

namespace morvane::imagespace {

namespace {

// The keys of the publishing form, in order ("" is a pair with an empty key).
constexpr const char* kPublishKeys[] = {
    "sellerActionBeginTime", "doReSelectCategoryLimit", "J_BySearch", "J_ByLateCategory", "J_ByCategorySystem",
    "J_SearchKey", "_fma.pu._0.ca", "_fma.pu._0.cat", "action", "event_submit_do_input_auction_info",
    "_fma.pu._0.i", "_fma.pu._0.auc", "_fma.pu._0.x", "_fma.pu._0.a", "_fma.pu._0.ti", "_fma.pu._0.pi",
    "_fma.pu._0.wi", "_fma.e._0.t", "_fma.e._0.p", "_fma.e._0.i", "_fma.e._0.s", "_fma.e._0.it", "_fma.e._0.d",
    "_fma.e._0.o", "_fma.e._0.is", "_fma.e._0.ise", "_fma.e._0.b", "_fma.e._0.a", "_fma.e._0.se",
    "_fma.e._0.iso", "_fma.e._0.m", "_fma.e._0.pu", "_fma.e._0.in", "_fma.e._0.am", "_fma.e._0.cu", "isEdit",
    "isHaveImageExtra", "_fma.pu._0.d", "_fma.pu._0.pc", "_fma.pu._0.w", "_fma.pu._0.sh", "_fma.pu._0.she",
    "_fma.pu._0.q", "_fma.pu._0.du", "_fma.pu._0.stu", "_fma.pu._0.m", "_fma.pu._0.bu",
    "%24group.incrementNum.key", "_fma.pu._0.pro", "_fma.pu._0.ci", "_fma.pu._0.shi", "_fma.pu._0.sec",
    "_fma.pu._0.secu", "_fma.pu._0.secur", "_fma.pu._0.pa", "_fma.pu._0.ha", "_fma.pu._0.hav",
    "_fma.pu._0.secure", "_fma.pu._0.auct", "_fma.pu._0.sta", "", "_fma.pu._0.ed", "_fma.pu._0.fr",
    "_fma.pu._0.sho", "_fma.pu._0.aut", "_fma.pu._0.b", "oldDesc", "oldStory", "productRootCat", "productId",
    "oldCat", "oldSpuId", "oldCategoryProperty", "_fma.pu._0.isa", "_fma.pu._0.po", "_fma.pu._0.an",
    "_fma.pu._0.ou", "_fma.pu._0.aucti", "_fma.pu._0.buy", "_fma.pu._0.ec", "_fma.pu._0.eca", "_fma.pu._0.n",
    "_fma.pu._0.isn", "_fma.pu._0.isol", "isZFBCertificatedUser", "ccSn", "ccIssuerDn", "ccSignedData",
    "_fma.pu._0.st", "_fma.pu._0.sk", "_fma.pu._0.gtr", "_fma.pu._0.g", "%24group.protocol.key",
    "_fma.pu._0.su", "_fma.pu._0.auctio", "_fma.pu._0.auction", "userInnerShopId", "userOuterShopId",
    "userInnerShopSiteId", "userOuterShopSiteId", "itemBarCode", "_fma.pu._0.isap", "_fma.pu._0.co",
    "wirelessmpChoosed", "wirelessOption", "_fma.pu._0.se", "_fma.pu._0.sel", "_fma.pu._0.qu", "_fma.pu._0.l",
    "isSellingLightningConsignment", "lightningConsignment2", "isCustoemdSkuForbidDpcAuction",
    "tangramOriginalDesc", "_fma.pu._0.auctionm", "%24group.auctionDepositMode.key",
    "%24group.auctionDepositModeDesc.key", "%24group.auctionFixedDepositValue.key", "_fma.pu._0.rel",
    "distributionPageString", "distributionAssId", "_fma.pu._0.etc", "_fma.pu._0.etce", "_fma.pu._0.exp",
    "_fma.pu._0.etcf", "_fma.pu._0.etcex", "_fma.pu._0.ve", "_fma.pu._0.ov", "etc_network_id", "etc_obs",
    "etc_merchant_id", "etc_merchant_nick", "etc_has_pos", "etc_eticket", "etc_pool_id", "etc_pool_size",
    "wapDescEnable", "_fma.pu._0.pay", "_fma.pu._0.payv", "hasExtendForTicketItem", "_fma.pu._0.fa",
    "_fma.pu._0.far", "_fma.pu._0.farm", "_fma.pu._0.farmr", "isReselectCat", "_fma.pu._0.etcde",
    "_fma.pu._0.etcco", "_fma.pu._0.etcc", "_fma.pu._0.etcd", "customCatId", "customCatName", "videoAsPicThum",
    "videoAsPicId", "videoAsPicDuration", "pisAsVideoStatus", "subTitle", "frontPrice", "voucherPrice",
    "referencePrice", "_fma.pu._0.iso", "isDeductible", "installment", "noticeParam", "itemNumId", "itemId",
    "title", "picUrl1", "picUrl2", "picUrl3", "picUrl4", "picUrl5", "picUrl6", "old_image_1", "isvId",
    "itemVideoId", "videoId", "description", "shopCategoriesIdList", "prov", "city", "postageid", "haveInvoice",
    "deliveryEtc", "deliveryLogis", "verificationPay", "refund_check", "overduePay", "autoRefundCheck",
    "autoRefund", "etc_network_id", "etc_obs", "etc_merchant_id", "etc_merchant_nick", "etc_coupon",
    "isOptionPromoted", "subStockAtBuy", "auctionStatus", "_now", "_date", "_hour", "_minute", "auctionPoint",
    "promotedStatus", "guide", "orderLimit", "t_name1", "t_name2", "t_name3", "t_price1", "t_price2",
    "t_price3", "_fma.pu._0.ex", "is_global_stock", "gs_country", "gs_type", "shenbiPcDescHashCode",
    "shenbiWlDescHashCode", "_fma.pu._0.cou", "_fma.pu._0.cour", "_fma.pu._0.cours", "_fma.pu._0.issu",
    "%24%7Bgroup.foodTitle.key%7D", "%24%7Bgroup.customsNumber.key%7D", "%24%7Bgroup.edeclarationPicUrl.key%7D",
    "%24%7Bgroup.healthyNumber.key%7D", "%24%7Bgroup.healthyPic.key%7D", "draftId", "cfProductId",
    "fenxiaoProduct", "_tb_token_",
};

// Values of the form that are not empty. The opaque value and the item
// number are fixed values of our own, of the form the page expects.
struct FormValue {
  const char* key;
  const char* value;
};
// Both columns are written as they are sent, such as %2F for a slash, because PublishFormTemplate
// adds no escaping. The order here has no effect, since the form follows kPublishKeys, and a key
// that is missing there is not sent at all. CheckImageProtection replaces {token}.
constexpr FormValue kPublishValues[] = {
    {"sellerActionBeginTime", "1490946553851"},
    {"J_BySearch", "0"},
    {"J_ByLateCategory", "0"},
    {"J_ByCategorySystem", "1"},
    {"event_submit_do_input_auction_info", "1"},
    {"_fma.pu._0.ca", "50010850"},
    {"action", "upload%2FuploadAction"},
    {"_fma.pu._0.i",
     "TW9ydmFuZSBwcm90ZWN0IGNoZWNrIGZvcm07IGl0IHB1Ymxpc2hlcyBubyBpdGVtIGFuZCBuYW1lcyBubyByZWFsIG9uZS4gdjEtMjAyNA%3D%3D"},
    {"_fma.pu._0.auc", "600000000001"},
    {"itemNumId", "600000000001"},
    {"_fma.pu._0.a", "b"},
    {"_fma.e._0.is", "publish"},
    {"isEdit", "false"},
    {"_fma.pu._0.ed", "false"},
    {"_fma.pu._0.isa", "false"},
    {"_fma.pu._0.isn", "false"},
    {"_fma.pu._0.isol", "false"},
    {"_fma.pu._0.isap", "false"},
    {"_fma.pu._0.issu", "false"},
    {"_fma.pu._0.q", "1"},
    {"_fma.pu._0.pa", "1"},
    {"_fma.pu._0.secure", "1"},
    {"_fma.pu._0.b", "1"},
    {"_fma.pu._0.l", "1"},
    {"_fma.pu._0.payv", "1"},
    {"_fma.pu._0.du", "7"},
    {"_fma.pu._0.bu", "5"},
    {"_fma.pu._0.sec", "0"},
    {"_fma.pu._0.secu", "0"},
    {"_fma.pu._0.secur", "0"},
    {"_fma.pu._0.ha", "0"},
    {"_fma.pu._0.hav", "0"},
    {"_fma.pu._0.auct", "0"},
    {"_fma.pu._0.su", "0"},
    {"_fma.pu._0.sel", "0"},
    {"_fma.pu._0.iso", "0"},
    {"%24group.auctionDepositMode.key", "%24group.auctionDepositMode.value"},
    {"%24group.auctionDepositModeDesc.key", "%24group.auctionDepositModeDesc.value"},
    {"%24group.auctionFixedDepositValue.key", "%24group.auctionFixedDepositValue.value"},
    {"%24%7Bgroup.foodTitle.key%7D", "%24%7Bgroup.foodTitle.value%7D"},
    {"%24%7Bgroup.customsNumber.key%7D", "%24%7Bgroup.customsNumber.value%7D"},
    {"%24%7Bgroup.edeclarationPicUrl.key%7D", "%24%7Bgroup.edeclarationPicUrl.value%7D"},
    {"%24%7Bgroup.healthyNumber.key%7D", "%24%7Bgroup.healthyNumber.value%7D"},
    {"%24%7Bgroup.healthyPic.key%7D", "%24%7Bgroup.healthyPic.value%7D"},
    {"fenxiaoProduct", "%24params.fenxiaoProduct"},
    {"_tb_token_", "{token}"},
};

// Compares whole keys, which matters as many differ only in their last letters: "_fma.pu._0.ca"
// gets its value while "_fma.pu._0.cat" gets the empty text. A key that the form lists twice gets
// the same value both times.
const char* ValueOf(const char* key) {
  for (const FormValue& v : kPublishValues)
    if (std::strcmp(v.key, key) == 0) return v.value;
  return "";
}

// Decodes at most `cap` bytes (a little more is produced before it stops).
// `complete` tells whether the data ran to its end without an error.
std::string Inflate(std::string_view data, int windowBits, size_t cap, bool* failedAtStart, bool* complete) {
  std::string out;
  z_stream z{};
  // Set before anything can fail, so an early return already reports incomplete data.
  if (complete) *complete = false;
  // A failed initialization leaves nothing to release, which is why this path returns without
  // inflateEnd.
  if (inflateInit2(&z, windowBits) != Z_OK) {
    if (failedAtStart) *failedAtStart = true;
    return out;
  }
  // zlib declares the input pointer without const but only reads through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  unsigned char buffer[8192];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    size_t produced = sizeof buffer - z.avail_out;
    out.append(reinterpret_cast<char*>(buffer), produced);
    // Checked after a block is appended, so the result can exceed the cap by up to one buffer.
    // With a cap of 10000 the first round leaves 8192 bytes, the second up to 16384, and the loop
    // stops. Callers recognize an oversized answer by this surplus, so the text is not cut back to
    // the cap.
    if (out.size() > cap) break;
    // No progress is possible any more: the input ended before the stream did. Without this exit a
    // truncated answer would keep the loop running; the status is not Z_STREAM_END, so it is
    // reported as incomplete.
    if (status == Z_BUF_ERROR || (status == Z_OK && produced == 0 && z.avail_in == 0)) break;
  }
  // True only when the data was rejected before a byte came out, the sign of a wrong format rather
  // than of damage further on. DecodeAnswerBody uses it to decide on a second attempt.
  if (failedAtStart) *failedAtStart = (status == Z_DATA_ERROR && out.empty());
  if (complete) *complete = status == Z_STREAM_END && out.size() <= cap;
  // Each path after a successful initialization passes here, because the loop is left by break and
  // not by return; a return added above would leak zlib's state.
  inflateEnd(&z);
  return out;
}


// What one request to the item host came to.
struct ItemAnswer {
  bool arrived = false;  // a complete answer, of any status
  bool stopped = false;
  net::TransferFailure failure = net::TransferFailure::Other;
  long status = 0;
  std::string headers;
  std::string body;  // as it arrived
  bool cookiesRefused = false;  // its cookies would have grown the login's text too far
  // In bytes, as the session reported it; used in the messages when cookiesRefused is set.
  size_t cookieLimit = 0;
};

// The cookies an answer sets, as a browser would take them from `url`:
// refused ones (another domain, a malformed line), expired ones and those a
// cookie text cannot carry are left out; of one name the last counts.
std::vector<std::pair<std::string, std::string>> AnswerCookies(const std::string& url, std::string_view headerBlock) {
  // A fresh store applies the domain and expiry rules to this answer alone; being empty at first,
  // it holds nothing but the cookies of this answer afterwards.
  net::CookieStore taken;
  for (const std::string& value : AnswerHeaders(headerBlock, "set-cookie")) taken.SetFromHeader(url, value);
  std::vector<std::pair<std::string, std::string>> cookies;
  for (const net::StoredCookie& c : taken.All()) {
    // A blank, control character, semicolon or comma would break up the "name=value; name=value"
    // text. An equals sign is refused only in the name: the first one ends the name, so a value
    // such as "b=c" stays readable.
    auto fits = [](std::string_view text, std::string_view also) {
      for (unsigned char ch : text)
        if (ch <= 0x20 || ch == 0x7F || ch == ';' || ch == ',' || also.find(static_cast<char>(ch)) != std::string_view::npos)
          return false;
      return true;
    };
    if (c.name.empty() || !fits(c.name, "=") || !fits(c.value, "")) continue;
    // The store can hold one name several times, for different paths or domains, but a cookie text
    // knows only names, so the later value replaces the earlier one in its place.
    auto same = std::find_if(cookies.begin(), cookies.end(), [&](const auto& kept) { return kept.first == c.name; });
    if (same != cookies.end()) same->second = c.value;
    else cookies.emplace_back(c.name, c.value);
  }
  return cookies;
}

// The most the publishing page's answer may hold, and decode to: a whole page.
constexpr size_t kMaxPublishPageBytes = 8 * 1024 * 1024;

// Sends one form to the item host with a copy of the session's cookies; the
// answer's cookies update those the session holds (`mayAdd`: and add new
// ones). A 4xx answer closes the thread's connections, so that nothing the
// server sends after it is read as the answer to a later request.
ItemAnswer PostToItemHost(const std::string& url, const std::string& body, ImageSpaceSession& session,
                          const ProtectContext& context, bool mayAdd) {
  // The request works on this copy, and the session changes only through ApplyAnswerCookies below.
  // The arguments hold pointers to this text, the headers and the report, so these locals have to
  // outlive the InetRequest call.
  std::string cookies = session.cookies();
  std::string headers = ItemHostHeaders(context.hosts);
  ItemAnswer a;
  net::TransferReport report;
  net::ConnectionPool own;  // a call without the run's pool keeps no connection
  net::InetArgs args;
  args.method = 1;
  args.textBody = body;
  args.cookies = &cookies;  // the process cookie store stays out of it
  args.headers = &headers;
  args.responseHeaders = &a.headers;
  args.net = context.net;
  if (!args.net.pool) args.net.pool = &own;
  args.net.report = &report;
  // One limit serves for connecting, for idle time and for the whole answer; zero or less leaves
  // the transport's own limits in place.
  if (context.timeLimit.count() > 0) args.limits.connect = args.limits.idle = args.limits.answer = context.timeLimit;
  // The module's answer is a short text, the publishing page a whole page.
  args.net.maxBodyBytes = args.net.maxDecodedBytes =
      url == ProtectDataUrl(context.hosts) ? kMaxCheckAnswerBytes : kMaxPublishPageBytes;
  a.body = net::InetRequest(url, args);
  a.failure = report.failure;
  a.status = report.status;
  a.arrived = report.failure == net::TransferFailure::None;
  a.stopped = report.failure == net::TransferFailure::Stopped;
  if (a.status >= 400 && a.status < 500) args.net.pool->ReleaseThisThread();
  // Cookies are taken from a complete answer of any status, error answers included, but not from
  // one that broke off.
  if (a.arrived) {
    // With mayAdd false only names the session already holds are updated. CheckImageProtection
    // allows new ones for the publishing page alone, so the repeated checks cannot add cookies to
    // the login.
    const CookieUpdate update = session.ApplyAnswerCookies(AnswerCookies(url, a.headers), mayAdd);
    a.cookiesRefused = update.refused;
    a.cookieLimit = update.limit;
  }
  return a;
}

// Leaves the kind as the type initializes it; only JudgeProtectAnswer sets Passed or Protected.
ProtectVerdict Unknown(std::string chinese, std::string english) {
  ProtectVerdict v;
  v.reason = std::move(chinese);
  v.reasonEnglish = std::move(english);
  return v;
}

// Whether a decoded answer is a web page rather than the module's answer.
bool IsWebPage(std::string_view headerBlock, std::string_view text) {
  // Either sign is enough, the declared type or the beginning of the text, so a login page sent
  // with another content type is still recognized.
  const std::string type = AsciiLower(AnswerHeader(headerBlock, "content-type"));
  if (type.find("text/html") != std::string::npos || type.find("xhtml") != std::string::npos) return true;
  size_t start = 0;
  // A byte order mark and leading blanks are passed over first, as they would hide the opening
  // tag. The start does not go beyond the end of the text, so the substr below cannot throw, even
  // for blank text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
  while (start < text.size() && std::string_view(" \t\r\n").find(text[start]) != std::string_view::npos) ++start;
  const std::string head = AsciiLower(text.substr(start, 16));
  for (const char* opening : {"<!doctype", "<html", "<head", "<body", "<?xml"})
    if (head.rfind(opening, 0) == 0) return true;
  return false;
}

// Whether a decoded answer is text: UTF-8 without control characters other
// than tab and line breaks.
bool IsText(std::string_view text) {
  // Checked after decoding: compressed or binary data that was not labelled as such is caught
  // here, before it reaches the JSON parser or a log line.
  if (!IsValidUtf8(text)) return false;
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return false;
  return true;
}

}  // namespace

const std::string& PublishFormTemplate() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. C++ guarantees that the initialization runs once even when several threads arrive
  // together.
  static const std::string form = [] {
    std::string text;
    for (const char* key : kPublishKeys) {
      // Depends on the text so far, not on the key, so the empty key still gets its separator:
      // that stretch of the form reads "_fma.pu._0.sta=&=&_fma.pu._0.ed=false".
      if (!text.empty()) text += '&';
      text += key;
      text += '=';
      text += ValueOf(key);
    }
    return text;
  }();
  return form;
}

std::string ItemHostHeaders(const ImageSpaceHosts& hosts) {
  // Accept-Encoding names the two compressions that DecodeAnswerBody can undo; offering another
  // would make its answers undecodable. The lines are separated by CRLF and the last one has none.
  return "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
         "Accept: application/json, text/javascript, */*; q=0.01\r\n"
         "Accept-Language: zh-CN\r\n"
         "Accept-Encoding: gzip, deflate\r\n"
         "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko\r\n"
         "Host: " + ItemHostHeaderValue(hosts) + "\r\n"
         "Connection: Keep-Alive";
}

// Searches for the end of a cookie name, so "x=1; _tb_token_=ab12; y=2" gives "ab12".
std::string FormToken(std::string_view cookies) { return TextBetween(cookies, "token_=", ";"); }

std::string PictureName(std::string_view address) {
  size_t slash = address.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(address.substr(slash + 1));
}

std::string DecodeAnswerBody(std::string_view body, std::string_view headerBlock, bool* complete, size_t limit) {
  const size_t cap = limit > 0 ? limit : net::MaxBodyBytes();
  bool done = true;
  std::string out;
  const std::string encoding = AsciiLower(AnswerHeader(headerBlock, "content-encoding"));
  if (encoding == "gzip" || encoding == "x-gzip") {
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of the zlib
    // ones.
    out = Inflate(body, 16 + MAX_WBITS, cap, nullptr, &done);
  } else if (encoding == "deflate") {
    bool notZlib = false;
    out = Inflate(body, MAX_WBITS, cap, &notZlib, &done);
    // Negative window bits mean data without any header. The second attempt replaces the text and
    // the completeness of the first, and is made only if that one failed at its very start; a zlib
    // stream damaged later keeps its partial text and counts as incomplete.
    if (notZlib) out = Inflate(body, -MAX_WBITS, cap, nullptr, &done);  // raw deflate, as some servers send it
  } else if (encoding.empty() && body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1F &&
             static_cast<unsigned char>(body[1]) == 0x8B) {
    // The body starts with gzip's two marker bytes although no encoding was declared, so it is
    // unpacked all the same.
    out = Inflate(body, 16 + MAX_WBITS, cap, nullptr, &done);
  } else if (encoding.empty() || encoding == "identity") {
    // One byte beyond the cap is enough to show that the body was too long, without copying all of
    // it: with a cap of 10, a body of 50 bytes gives 11 bytes and is reported as incomplete.
    out = std::string(body.substr(0, cap + 1));
    done = body.size() <= cap;
  } else {
    done = false;  // an encoding we cannot read
  }
  // A caller that passes no pointer gets the partial text of a damaged answer without being told.
  if (complete) *complete = done;
  return out;
}

// Goes from the outer form of the answer to its meaning, and the order decides which reason is
// shown: status, size, decoding, emptiness, web page, JSON, repeated keys, reported failure, and
// only then the result itself.
ProtectVerdict JudgeProtectAnswer(long status, std::string_view headerBlock, std::string_view body) {
  if (status < 200 || status >= 300)
    return Unknown("商品发布服务返回 HTTP " + std::to_string(status),
                   "the item-publishing host answered HTTP " + std::to_string(status));
  bool complete = false;
  const std::string text = DecodeAnswerBody(body, headerBlock, &complete, kMaxCheckAnswerBytes);
  // Has to come before the completeness check: an oversized answer is incomplete as well and would
  // otherwise be reported as undecodable.
  if (text.size() > kMaxCheckAnswerBytes) return Unknown("回答超过 1 MB", "the answer is larger than 1 MB");
  if (!complete || !IsText(text)) return Unknown("回答无法解码", "the answer could not be decoded");
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return Unknown("回答为空", "the answer was empty");
  // Asked before parsing, as a page is no JSON either and would lose the hint that a new login may
  // be needed.
  if (IsWebPage(headerBlock, text))
    return Unknown("回答是网页而不是检查结果（可能需要重新登录）", "the answer is a web page, not the check's result (perhaps a login page)");
  const ParsedJson answer = ParseJson(text);
  if (!answer.object()) {
    if (SaysNotLoggedIn(text))
      return Unknown("商品发布服务答复未登录", "the item-publishing host answered that the login is not valid");
    return Unknown("回答不是检查结果（不是 JSON 对象）", "the answer is not the check's result (no JSON object)");
  }
  // The parser keeps the last of two equal keys, so an answer that contradicts itself could be
  // read either way; it gives no verdict.
  if (answer.Repeats({"success", "errorCode", "result", "status"}))
    return Unknown("回答含有重复的字段，无法判断", "the answer repeats a field and cannot be trusted");
  const Json& a = answer.value;
  // Failures are settled before the search for "pass" below, so an error message that mentions a
  // "password" does not count as a passed check.
  if (ReportsFailure(a)) {
    const std::string said = FailureText(a);
    if (SaysNotLoggedIn(said))
      return Unknown("商品发布服务答复未登录", "the item-publishing host answered that the login is not valid");
    return Unknown("商品发布服务答复检查失败" + (said.empty() ? std::string() : "：" + said),
                   "the item-publishing host reported a failure" + (said.empty() ? std::string() : ": " + said));
  }
  // Any answer that says "pass" keeps the picture.
  ProtectVerdict v;
  // Searches the whole decoded text, keys and nested values included, not just the status:
  // {"result":{"status":"pass"}} passes, and so does an answer with the word elsewhere.
  if (text.find("pass") != std::string::npos) {
    v.kind = ProtectVerdict::Kind::Passed;
    return v;
  }
  const auto result = a.find("result");
  // Each condition guards the next one, since at() throws for a missing member and get() for a
  // wrong type.
  const bool verdict = result != a.end() && result->is_object() && result->contains("status") &&
                       result->at("status").is_string() && !result->at("status").get<std::string>().empty();
  if (!verdict)
    return Unknown("回答中没有图片保护模块的检查结果", "the answer holds no result of the image-protection module");
  // Reached with any non-empty status in an answer without "pass": {"result":{"status":"deny"}} is
  // Protected, while {"result":{}} was turned away above as Unknown.
  v.kind = ProtectVerdict::Kind::Protected;
  return v;
}

ProtectVerdict CheckImageProtection(const std::string& address, ImageSpaceSession& session,
                                    const ProtectContext& context) {
  // The cookies go only where they cannot be read on the way.
  const std::string unsafe = CookieSafetyProblem(context.hosts.item, "the item-publishing host");
  // Returns before a request is made, so no cookie leaves for such an address.
  if (!unsafe.empty()) return Unknown("商品发布服务的地址设置有误", unsafe);
  // Besides the reason, this verdict carries a halt text, which tells the user that processing has
  // stopped and that a new login is needed.
  auto grown = [&](const ItemAnswer& a) {
    ProtectVerdict v = Unknown("商品发布服务的回答使登录 cookies 超过 " + std::to_string(a.cookieLimit) + " 字节",
                               "the item-publishing host's cookies would grow the login's cookies past " +
                                   std::to_string(a.cookieLimit) + " bytes");
    v.halt = "商品发布服务的回答使登录 cookies 不断增长（超过 " + std::to_string(a.cookieLimit) +
             " 字节），已停止处理。请重新登录图片空间后再点开始处理";
    return v;
  };
  // The id is kept in the session, so the long form is not sent again for later pictures once an
  // id has been found.
  if (session.protectCheckItemId().empty()) {
    const std::string token = FormToken(session.cookies());
    const std::string form = GbkToUtf8(ReplaceAll(PublishFormTemplate(), "{token}", token));
    const ItemAnswer page = PostToItemHost(PublishPageUrl(context.hosts), form, session, context, true);
    if (page.cookiesRefused) return grown(page);
    // A page that fails or holds no id does not end the check: the request below goes out with
    // whatever id the session has, and its answer decides.
    if (page.arrived && page.status >= 200 && page.status < 300)
      session.StoreProtectCheckItemId(TextBetween(DecodeAnswerBody(page.body, page.headers), "itemId=", "&catId"));
  }
  // Put together after the publishing request because that may just have stored the id. Only the
  // picture's file name is sent, not its address.
  const std::string body = "catId=50010850&module=imgProtect&itemId=" + session.protectCheckItemId() +
                           "&pos=0&pic=" + PictureName(address);
  const ItemAnswer answer = PostToItemHost(ProtectDataUrl(context.hosts), body, session, context, false);
  // Asked before the other outcomes, since a stopped request has not arrived either and would
  // otherwise be shown as a connection failure.
  if (answer.stopped) return Unknown("已停止", "stopped");
  if (answer.cookiesRefused) return grown(answer);
  if (!answer.arrived) {
    FailureReason why;
    why.kind = FailureKind::Connection;
    why.transfer = answer.failure;
    return Unknown("无法连接商品发布服务：" + ReasonTextChinese(why),
                   "cannot reach the item-publishing host: " + net::FailureText(answer.failure));
  }
  // Only complete answers come this far; their HTTP status is judged there, not here.
  return JudgeProtectAnswer(answer.status, answer.headers, answer.body);
}

// Unknown counts as not protected, so a failed check looks the same as a passed one. A caller that
// needs the reason or the halt text has to use CheckImageProtection.
bool IsImageProtected(const std::string& address, ImageSpaceSession& session, const ProtectContext& context) {
  return CheckImageProtection(address, session, context).kind == ProtectVerdict::Kind::Protected;
}

}  // namespace morvane::imagespace
