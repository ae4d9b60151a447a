// The pictures the program carries: the header buttons, the window icon and
// the splash picture, all drawn at start-up.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace morvane::app {

// Picture of header button `number` (1 to 5), `size` pixels square.
QPixmap HeaderPicture(int number, int size);
// The program's icon.
QIcon ProgramIcon();
// The splash picture, 460 x 280.
QPixmap SplashPicture();

}  // namespace morvane::app
