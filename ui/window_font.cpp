#include "window_font.h"

#include <QStringList>

QFont UiFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    return font;
}

void LoadUiResources()
{
    Q_INIT_RESOURCE(relaycard);
}
