// The exchange list's images: one per exchange icon code, drawn here in the
// two sizes the list uses (16 for details, small icons and list; 32 for
// large icons). A code outside the known ones gets the default image.
#pragma once

#include <QIcon>
#include <QImage>

// The image of an icon code at a size in pixels (square).
QImage ExchangeIconImage(int icon, int size);
// Both sizes as one icon.
QIcon ExchangeIcon(int icon);
