// Draws the About banner pictures and the application icon into PNG files.
// Run by hand (target relaycard_art) when the artwork changes; the PNGs are
// committed so that a normal build needs nothing of this.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

const QColor Navy(0x12, 0x2f, 0x5c);
const QColor Teal(0x1d, 0x7f, 0x8c);
const QColor Amber(0xf5, 0xb3, 0x2f);

// A relay contact: two terminals, the lever lifted off the lower contact.
void drawContact(QPainter& p, const QRectF& box, const QColor& ink)
{
    // Lengths and offsets here are fractions of the box's width, measured from its left and top
    // edges; its height is not read. The pen has a floor of 1.5 so that small icons keep a visible
    // line: for icon(16) the box passed in is 15 - 2 * 1.92 = 11.16 wide, 9% of that is about 1.0,
    // and 1.5 is used.
    const qreal s = box.width();
    QPen pen(ink, qMax<qreal>(1.5, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    const QPointF a(box.left() + s * 0.18, box.top() + s * 0.70);
    const QPointF b(box.left() + s * 0.82, box.top() + s * 0.70);
    p.drawLine(QPointF(box.left() + s * 0.05, a.y()), a);
    p.drawLine(b, QPointF(box.left() + s * 0.95, b.y()));
    // The lever ends at 0.76 across and 0.36 down, short of and above the right terminal at 0.82
    // and 0.70. That gap is what makes the contact read as open.
    p.drawLine(a, QPointF(box.left() + s * 0.76, box.top() + s * 0.36));
    p.setBrush(ink);
    const qreal r = s * 0.07;
    p.drawEllipse(a, r, r);
    p.drawEllipse(b, r, r);
}

QImage icon(int size)
{
    // A new QImage holds undefined pixels, so it is cleared before painting. The alpha channel
    // keeps the corners outside the rounded square transparent.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts a 1-pixel outline, the width used up to size 32, exactly on the
    // outermost pixels instead of half outside the image.
    const QRectF box(0.5, 0.5, size - 1.0, size - 1.0);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, Teal);
    fill.setColorAt(1, Navy);
    p.setPen(QPen(Navy.darker(130), qMax(1.0, size / 32.0)));
    p.setBrush(fill);
    p.drawRoundedRect(box, size * 0.18, size * 0.18);
    drawContact(p, box.adjusted(size * 0.12, size * 0.05, -size * 0.12, -size * 0.19), Amber);
    return image;
}

QFont font(int pixels, bool bold)
{
    QFont f("Liberation Sans");
    // Pixels, not points: the text has to fit the fixed rectangles of the pictures whatever the
    // screen's resolution.
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QImage banner()
{
    // No clearing is needed here, since the gradient covers the whole image. The height of 61 and
    // the amber strip in rows 57 to 60 are the same in logo(), so the two pictures line up side by
    // side; change them together.
    QImage image(596, 61, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 596, 0);
    fill.setColorAt(0, Navy);
    fill.setColorAt(1, Teal);
    p.fillRect(image.rect(), fill);
    p.fillRect(QRect(0, 57, 596, 4), Amber);
    p.setPen(Qt::white);
    p.setFont(font(20, true));
    p.drawText(QRect(176, 8, 400, 26), Qt::AlignLeft | Qt::AlignVCenter, "Dry Contact Card");
    p.setPen(QColor(0xd8, 0xe6, 0xf0));
    p.setFont(font(12, false));
    p.drawText(QRect(176, 32, 400, 18), Qt::AlignLeft | Qt::AlignVCenter, "Relay I/O configuration for UPS");
    return image;
}

QImage logo()
{
    QImage image(164, 61, QImage::Format_RGB32);
    image.fill(Navy);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The icon is drawn afresh at 44 pixels rather than scaled, and covers rows 8 to 51, clear of
    // the strip at 57.
    p.drawImage(QPoint(10, 8), icon(44));
    p.setPen(Qt::white);
    p.setFont(font(24, true));
    p.drawText(QRect(62, 6, 100, 30), Qt::AlignLeft | Qt::AlignVCenter, "ZARN");
    p.setPen(Amber);
    p.setFont(font(11, false));
    p.drawText(QRect(63, 34, 100, 16), Qt::AlignLeft | Qt::AlignVCenter, "relay card");
    p.fillRect(QRect(0, 57, 164, 4), Amber);
    return image;
}

bool save(const QImage& image, const QString& path)
{
    if (image.save(path))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt needs the application object before fonts can be used, so it comes before any drawing.
    QGuiApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    // The first failure skips the pictures that follow and ends in exit code 1. The folder is not
    // created here, so a missing one fails at the banner.
    bool ok = save(banner(), out.filePath("banner.png")) && save(logo(), out.filePath("logo.png"));
    // TZarnRelayCard's constructor loads these sizes under these file names for the window icon,
    // so both lists must change together.
    for (int size : {16, 24, 32, 48, 64, 72, 128})
        ok = ok && save(icon(size), out.filePath(QString("icon_%1.png").arg(size)));
    return ok ? 0 : 1;
}
