// The login panes of a program built without an embedded browser (Windows:
// Qt WebEngine does not build with MinGW): the cookie pane.
#include "app/cookie_login_pane.h"
#include "app/login_cookies.h"

namespace morvane::app {

LoginPane* MakeLoginPane(QWidget* parent) { return new CookieLoginPane(parent); }

void PrepareLoginPanes() {}

void ReleaseLoginPanes() { ReleaseKeptLoginCookies(); }

}  // namespace morvane::app
