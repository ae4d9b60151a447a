// The page "配置" (搬家配置): the options of a run. Changes take effect at
// once, except during a run, when the workers read the run settings: then
// they wait for its end. The failure policy changes only through
// "保存配置".
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>
#include <optional>
#include <string>

#include "run/settings.h"

namespace morvane::app {

class OptionsPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kProtectedCaption =
      "删除参加“图片护盾”或“实拍保护”图片（上传后检查，未能检查的图片保留）";

  // `settings`: the run settings the page steers.
  explicit OptionsPage(RunSettings& settings, QWidget* parent = nullptr);

  // The stored options as the controls show them.
  SettingsPage FromControls() const;
  // Shows the options stored in `path` and takes them into the run settings.
  void Load(const std::string& path);
  // "保存配置": writes the options to `path`; during a run the failure
  // policy waits for its end.
  SaveSettingsResult Save(const std::string& path);
  // A run began or ended; at its end the changes made meanwhile take effect.
  void SetRunning(bool running);
  void SetAssistant536(bool on);
  int workers() const;

 signals:
  void saveClicked();
  void workersChanged(int workers);

 private:
  void Edited();
  void ApplyToRun();
  void ShowTargetProblem();

  RunSettings& settings_;
  bool running_ = false;
  bool pending_ = false;
  std::optional<FailurePolicy> pendingFailurePolicy_;  // saved during a run, applied at its end

  // Controls, found by their object names.
  QComboBox* failureCombo = nullptr;
  QCheckBox* backupBox = nullptr;
  QRadioButton* leaveLinks = nullptr;
  QRadioButton* removeLinks = nullptr;
  QRadioButton* replaceLinks = nullptr;
  QButtonGroup* linkGroup = nullptr;
  QLineEdit* linkTarget = nullptr;
  QCheckBox* clearMainLinksBox = nullptr;
  QCheckBox* clearAltBox = nullptr;
  QCheckBox* uploadBox = nullptr;
  QCheckBox* protectedBox = nullptr;
  QCheckBox* assistant536Box = nullptr;
  QCheckBox* ignoreJournalBox = nullptr;
  QSpinBox* workersBox = nullptr;
  QPushButton* saveButton = nullptr;
  QPlainTextEdit* windowsPathsEdit = nullptr;  // "Windows 路径对应": LINUX=WINDOWS a line
  QPushButton* windowsPathsSave = nullptr;
};

}  // namespace morvane::app
