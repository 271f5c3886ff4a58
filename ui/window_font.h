#pragma once

#include <QFont>

// The windows were laid out for "MS Sans Serif" at 11, 13 and 19 pixel
// character heights. Liberation Sans has Arial's metrics and keeps every
// caption inside its control at those sizes; DejaVu Sans is the fallback.
QFont UiFont(int pixelSize);

// Makes the windows' pictures and icon available (they live in a static library).
void LoadUiResources();
