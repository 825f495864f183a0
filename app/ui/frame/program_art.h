// The program's own pictures: the about box's bitmap, the program's icon and
// the tool bar's images. The tool bar takes the desktop's icon theme first
// and these where the theme has no image for a command.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include "platform/types.h"

// The about box's bitmap: the program's mark and name.
QPixmap AboutBitmap();
// The program's own icon (the mark alone).
QIcon ProgramIcon();

// The desktop theme's name for a tool bar command's image; empty when the
// command has none.
QString ToolBarThemeName(UINT command);
// The program's own image of a tool bar command, at the tool bar's sizes.
QIcon OwnToolBarIcon(UINT command);
// The theme's image, else the program's own.
QIcon ToolBarIcon(UINT command);
