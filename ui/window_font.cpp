#include "window_font.h"

#include <QDir>
#include <QFontDatabase>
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
#ifdef Q_OS_WIN
    // GDI's fully hinted glyphs follow the system's font smoothing: with it
    // off, or greyscale (which leaves these sizes unsmoothed), GDI's capital I
    // of Liberation Sans at 11 px came out with no ink under Wine. DirectWrite
    // with vertical-only hinting draws every glyph antialiased, whatever the
    // setting, and spaces letters by their design widths.
    font.setHintingPreference(QFont::PreferVerticalHinting);
#endif
    return font;
}

void LoadUiResources()
{
    Q_INIT_RESOURCE(relaycard);
    // A build may carry the caption fonts inside the program (the Windows one
    // does); the first window registers them.
    static const bool fontsLoaded = [] {
        const QDir fonts(QStringLiteral(":/fonts"));
        for (const QString& file : fonts.entryList(QDir::Files))
            QFontDatabase::addApplicationFont(fonts.filePath(file));
        return true;
    }();
    (void)fontsLoaded;
}
