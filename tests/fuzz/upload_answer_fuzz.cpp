// The upload's answer on arbitrary bytes: as the whole answer (with a
// status and a redirect taken from the first byte) and as the fullUrl value
// of an answer of the expected form. An accepted address is always safe to
// write into a package and served by a picture host of the image space; a
// refusal always says why, on one line.
#include "fuzz/fuzz_target.h"
#include "imagespace/upload.h"

namespace morvane::fuzz {

namespace {

const imagespace::ImageSpaceHosts& Hosts() {
  static const imagespace::ImageSpaceHosts hosts = [] {
    imagespace::ImageSpaceHosts h;
    h.imageSpace = "http://127.0.0.1:18081";
    return h;
  }();
  return hosts;
}

void Check(const imagespace::UploadOutcome& o) {
  if (o.ok()) {
    Require(!o.address.empty() && imagespace::UnsafeAddressProblem(o.address).empty(), "an accepted address is safe");
    Require(imagespace::IsImageSpacePictureAddress(Hosts(), o.address), "an accepted address is the image space's");
    return;
  }
  Require(o.address.empty(), "a failed upload names no address");
  Require(!o.reason.empty() && !o.reasonEnglish.empty(), "a failed upload says why");
  for (const std::string* text : {&o.reason, &o.reasonEnglish})
    Require(text->find_first_of("\t\r\n") == std::string::npos, "a reason fits one line");
}

}  // namespace

int FuzzUploadAnswer(const uint8_t* data, size_t size) {
  const std::string_view input = Bytes(data, size);
  static const long kStatuses[] = {200, 302, 500, 204};
  const long status = size > 0 ? kStatuses[data[0] % 4] : 200;
  const std::string_view rest = size > 0 ? input.substr(1) : input;
  const std::string headers = "HTTP/1.1 " + std::to_string(status) + " X\r\nLocation: " +
                              std::string(rest.substr(0, rest.find_first_of("\r\n"))) + "\r\n\r\n";
  Check(imagespace::JudgeUploadAnswer(status, headers, rest, Hosts()));
  for (const char* head : {"{\"success\":true,\"object\":{\"fullUrl\":\"", "{\"fullUrl\":\"http://img.alicdn.com/"}) {
    const std::string wrapped = head + std::string(rest) + "\",\"picDomainOption\":\"img\"}}";
    Check(imagespace::JudgeUploadAnswer(200, "", wrapped, Hosts()));
  }
  imagespace::ShownAnswerText(input);
  return 0;
}

}  // namespace morvane::fuzz

MORVANE_FUZZ_ENTRY(morvane::fuzz::FuzzUploadAnswer)
