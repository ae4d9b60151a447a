// A run host that asks nothing and keeps the reports, for tests that drive
// the run controller directly. The stop question is answered "save".
#pragma once

#include <string>
#include <vector>

#include "run/run_control.h"

namespace morvane::testing_support {

class QuietHost : public RunHost {
 public:
  std::vector<CompletionReport> reports;
  void NothingToRun() override {}
  void CannotStart(StartRefusal, const std::string&) override {}
  Answer AskStop() override { return Answer::Yes; }
  void ControlsChanged(const ControlState&) override {}
  void OpenReport(const CompletionReport& r) override { reports.push_back(r); }
};

}  // namespace morvane::testing_support
