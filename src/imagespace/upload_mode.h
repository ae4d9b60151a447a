// The upload mode of a run: a downloaded picture is not stored on disk but
// uploaded into the chosen image-space folder, and the address the image
// space answers goes into the package. Plugged into the image worker as its
// success handler.
#pragma once

#include <chrono>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <utility>

#include "imagespace/hosts.h"
#include "imagespace/session.h"
#include "imagespace/upload.h"
#include "net/transport.h"
#include "run/worker.h"

namespace morvane::imagespace {

struct UploadModeOptions {
  ImageSpaceHosts hosts;
  std::chrono::milliseconds uploadTimeLimit{60000};
  std::chrono::milliseconds checkTimeLimit{60000};  // each request of the protect check
  std::string extraCaFile;  // PEM certificates trusted besides the system's
};

class UploadSuccessHandler : public SuccessHandler {
 public:
  UploadSuccessHandler(ImageSpaceSession& session, UploadModeOptions options);

  // Uploads the row's picture (a second time when the first upload fails).
  // Uploaded: logs it and writes the delimiter and the new address into the
  // package and counts the row; when protected pictures are to be removed,
  // a picture the check definitely finds protected leaves the package (the
  // delimiter alone), and one whose check gave no definite answer keeps its
  // address and is noted as not checked. Failed twice: logs it with the
  // reason, notes it as a failed upload and leaves it in the list; the
  // worker takes the next row. The run takes no further rows when the login
  // is gone or `kRefusalsToHalt` pictures in a row failed.
  //
  // Each picture is uploaded once per run and parameters: a row whose bytes
  // were uploaded before (by an earlier row, or by an earlier run as the
  // journal holds) gets that upload's outcome. A worker that meets bytes
  // another worker is uploading leaves the row with it and takes the next
  // one: the uploading worker writes its outcome into the rows left with it.
  //
  // An earlier run's upload goes into the package only after a look at its
  // address (LookAtUploadedPicture): there, it counts as reused; gone, the
  // picture is uploaded again; a look that could not tell keeps the address
  // and notes the row as not checked. Its protect verdict is not taken: the
  // check is made again when the run removes protected pictures.
  SuccessOutcome Handle(RunContext& run, RowJob& job) override;
  // A row whose address an earlier run (or row) uploaded under the same
  // parameters gets that outcome without a download (an earlier run's
  // upload after a look, as above).
  bool Reuse(RunContext& run, RowJob& job) override;
  bool MayReuse(RunContext& run, const RowJob& job) override;
  void ThreadEnds() override { pool_.ReleaseThisThread(); }

 private:
  net::NetOptions Net(RunContext& run);
  // Writes a finished upload's outcome into the package; checks protection
  // when the run removes protected pictures and `upload` holds no definite
  // verdict of this run, and records what the check found. `look`: what the
  // look at an earlier run's upload found.
  SuccessOutcome Finish(RunContext& run, RowJob& job, UploadedPicture upload, bool reused,
                        const PictureLook* look = nullptr);
  // Looks at an earlier run's upload; a gone one is noted (and logged).
  PictureLook Look(RunContext& run, const RowJob& job, const std::string& answered);
  // Whether a look found `answered` gone.
  bool Gone(const std::string& answered);
  UploadParameters ParametersFor(const ImageSpaceLogin& login, char delimiter) const;
  // What the journal holds of the row's address under today's parameters.
  std::optional<UploadedPicture> UploadedBefore(RunContext& run, const RowJob& job) const;

  ImageSpaceSession& session_;
  UploadModeOptions options_;
  std::shared_ptr<const UploadTarget> target_;  // from options_.hosts
  net::ConnectionPool pool_;  // connections kept across the uploads of the runs
  // Uploads under way (digest and parameters), with the rows of the same
  // bytes that other workers left to them.
  SuccessOutcome Upload(RunContext& run, RowJob& job, const ImageSpaceLogin& login, const UploadParameters& parameters,
                        const std::string& digest);
  std::mutex uploadingMutex_;
  std::map<std::pair<std::string, UploadParameters>, std::vector<RowJob>> uploading_;
  // Addresses of earlier uploads that a look found gone.
  std::mutex goneMutex_;
  std::set<std::string> gone_;
};

// Failed uploads in a row, with no successful one between, that halt a run.
inline constexpr long long kRefusalsToHalt = 5;

// The report's texts of a halted upload run (Chinese).
inline constexpr char kLoginGoneHalt[] = "图片空间登录已失效，请重新登录后再点开始处理";
std::string RefusalsHalt(const std::string& reason);

// The maximum-width text of an upload: "620" for an address between <img>
// and </img>, "0" otherwise.
inline std::string MaxWidthFor(char delimiter) { return delimiter == '>' ? "620" : "0"; }

}  // namespace morvane::imagespace
