// Draws every letter and digit of the window's fonts, at the window's sizes,
// the way the window draws them (Qt's raster engine over the platform's
// glyphs), and fails when one leaves no ink. Run under Wine by
// scripts/test-windows-window.sh once per font smoothing setting: with
// smoothing off, GDI's hinted capital I of the carried Liberation Sans came
// out empty at 11 pixels ("ACFAL").
//   relaycard-font-check.exe            exit 0: every glyph drawn
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "window_font.h"

namespace {

int InkPixels(const QFont& font, QChar glyph)
{
    const int side = 3 * font.pixelSize();
    // Opaque like a window's backing store, so subpixel glyphs are drawn as there.
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, QString(glyph));
    painter.end();
    // With ClearType each colour is one subpixel's coverage: a thin stem may
    // darken one colour of a pixel only.
    int ink = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const QRgb p = image.pixel(x, y);
            ink += qMin(qRed(p), qMin(qGreen(p), qBlue(p))) < 192 ? 1 : 0;
        }
    }
    return ink;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    LoadUiResources();
    const QString glyphs =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    int failures = 0;
    for (const FontWidth width : {FontWidth::Regular, FontWidth::Narrow}) {
        for (const int size : {11, 13, 19}) {
            const QFont font = UiFont(size, width);
            const QString family = QFontInfo(font).family();
            if (!family.startsWith(QStringLiteral("Liberation Sans"))) {
                std::printf("%d px: drawn in %s, not the carried Liberation Sans\n", size,
                            qPrintable(family));
                ++failures;
                continue;
            }
            QStringList empty;
            for (const QChar glyph : glyphs)
                if (InkPixels(font, glyph) == 0)
                    empty << QString(glyph);
            std::printf("%s %d px: %s\n", qPrintable(family), size,
                        empty.isEmpty() ? "every glyph drawn"
                                        : qPrintable(QStringLiteral("no ink for ") + empty.join(' ')));
            failures += int(empty.size());
        }
    }
    return failures == 0 ? 0 : 1;
}
