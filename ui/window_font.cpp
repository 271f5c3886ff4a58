#include "window_font.h"

#include <QStringList>

QFont UiFont(int pixelSize, FontWidth width)
{
    QFont font;
    QStringList families = {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                            QStringLiteral("DejaVu Sans")};
    if (width == FontWidth::Narrow)
        families = QStringList{QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow"),
                               QStringLiteral("Nimbus Sans Narrow")} + families;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

void LoadUiResources()
{
    Q_INIT_RESOURCE(relaycard);
}
