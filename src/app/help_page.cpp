/*
 * Shows a local help page or, when ShowLocalPage returns false, the built-in one, in a text
 * browser that grows with the window.
 */
#include "app/help_page.h"

#include <QFrame>

#include "app/anchor_layout.h"
#include "app/placing.h"
#include "app/start_page.h"

namespace morvane::app {

HelpPage::HelpPage(QWidget* parent) : QWidget(parent) {
  setObjectName("helpPage");
  resize(kPageDesign);
  auto* strip = Place(new QFrame(this), 0, 0, 703, 28);
  strip->setFrameShape(QFrame::StyledPanel);
  Label(strip, "使用帮助", 8, 3);
  helpView = Place(new QTextBrowser(this), 1, 28, 700, 361);
  helpView->setObjectName("helpView");
  helpView->setOpenExternalLinks(true);
  // size() is the design size set above, and Anchor reads the widgets' geometry, so both must be
  // placed first.
  auto* layout = new AnchorLayout(this, size());
  layout->Anchor(strip, kGrowWidth);
  layout->Anchor(helpView, kGrow);
  SetAddress({});
}

void HelpPage::SetAddress(const QString& address) {
  if (!ShowLocalPage(helpView, address)) helpView->setSource(QUrl("qrc:/help.html"));
}

}  // namespace morvane::app
