#pragma once

// The icon and the bitmap Sornavi's windows are built with.

#include <QIcon>
#include <QPixmap>

namespace sornavi {

// The application icon (icon 128: 32x32 and 16x16 images).
QIcon app_icon();
// Bitmap 132, the 32x32 picture of the main window.
QPixmap picture_bitmap();

}  // namespace sornavi
