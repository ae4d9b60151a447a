// The upload mode of a run: a downloaded picture is not stored on disk but
// uploaded into the chosen image-space folder, and the address the image
// space answers goes into the package. Plugged into the image worker as its
// success handler.
#pragma once

#include <chrono>
#include <string>

#include "imagespace/hosts.h"
#include "imagespace/session.h"
#include "net/transport.h"
#include "run/worker.h"

namespace morvane::imagespace {

struct UploadModeOptions {
  ImageSpaceHosts hosts;
  std::chrono::milliseconds uploadTimeLimit{60000};
  std::string extraCaFile;  // PEM certificates trusted besides the system's
};

class UploadSuccessHandler : public SuccessHandler {
 public:
  UploadSuccessHandler(ImageSpaceSession& session, UploadModeOptions options);

  // Uploads the row's picture (a second time when the first upload fails).
  // Uploaded: logs it, writes the delimiter and the new address into the
  // package (the delimiter alone for a protected picture when protected
  // pictures are to be removed) and counts the row. Failed twice: logs it,
  // counts the row as downloaded and as a failed upload, leaves it in the
  // list, and the worker takes no further rows.
  SuccessOutcome Handle(RunContext& run, RowJob& job) override;

 private:
  net::NetOptions Net(RunContext& run);

  ImageSpaceSession& session_;
  UploadModeOptions options_;
  net::ConnectionPool pool_;  // connections kept across the uploads of the runs
};

// The maximum-width text of an upload: "620" for an address between <img>
// and </img>, "0" otherwise.
inline std::string MaxWidthFor(char delimiter) { return delimiter == '>' ? "620" : "0"; }

}  // namespace morvane::imagespace
