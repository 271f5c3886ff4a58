#pragma once

#include <QFont>

// The windows were laid out for "MS Sans Serif" at 11, 13 and 19 pixel
// character heights, which Linux does not have. Liberation Sans has Arial's
// metrics and keeps the captions inside their controls at those sizes; its
// narrow cut serves the relay source lists, whose longest item is wider than
// a 200-pixel list's text field in the regular cut.
enum class FontWidth { Regular, Narrow };
QFont UiFont(int pixelSize, FontWidth width = FontWidth::Regular);

// Makes the windows' pictures and icon available (they live in a static
// library) and registers any fonts the program carries under ":/fonts".
void LoadUiResources();
