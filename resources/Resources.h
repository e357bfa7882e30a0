// The pictures compiled into the program (pictures.qrc).
#pragma once

#include <QIcon>

// Resource paths of the two pictures.
inline constexpr char BannerPicturePath[] = ":/banner.jpg";   // JPEG, 353 x 41
inline constexpr char MainIconPath[] = ":/MAINICON.png";      // 32 x 32, 256 colours

// The program icon "MAINICON", for the taskbar entry and the main window.
QIcon MainIcon();
