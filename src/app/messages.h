// What the window tells people about loads and starts, in Chinese, from the
// kinds the core reports (the core's English stays for the command line).
#pragma once

#include <QString>

#include "package/load.h"
#include "run/run_control.h"

namespace morvane::app {

inline constexpr const char* kLoadFailedCaption = "读取失败";

// Why a file could not be loaded (status Unreadable or Refused).
QString LoadErrorText(const LoadResult& result, const QString& path);

// Why a load found no pictures, when it can tell; empty otherwise. The 5.36
// text is a question: load again with the 5.36 option?
QString NoPicturesText(NoPicturesHint hint);

// Why a run could not start; `path` is the package, `folder` the picture folder.
QString StartRefusalText(StartRefusal why, const QString& path, const QString& folder);

}  // namespace morvane::app
