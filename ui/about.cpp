/*
 * Sets up the About window from its generated form and works out its position from the owner's
 * frame on the first showing; later showings only bring it forward.
 */
#include "about.h"

#include <QLabel>
#include <QScreen>

#include "window_font.h"

TFORM_ABOUT::TFORM_ABOUT(QWidget* owner) : QWidget(owner, Qt::Window)
{
    LoadUiResources();
    setupUi(this);
    setFont(UiFont(11));
    for (QLabel* label : {Label1, Label2, Label3, Label4})
        label->setFont(UiFont(13));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Only the button takes the focus.
    BitBtn1->setFocus();
}

void TFORM_ABOUT::showOverOwner()
{
    if (!placed_) {
        placed_ = true;
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        if (owner) {
            const QRect area = owner->frameGeometry();
            const QSize size = frameGeometry().size();
            // With the owner's centre at x = 400, a window 300 wide starts at 400 - 150 = 250.
            QPoint topLeft(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
            if (const QScreen* screen = owner->screen()) {
                // This corner need not be (0, 0): a screen to the left of the primary one gives it
                // a negative x.
                const QPoint desktop = screen->availableVirtualGeometry().topLeft();
                topLeft.setX(qMax(topLeft.x(), desktop.x()));
                topLeft.setY(qMax(topLeft.y(), desktop.y()));
            }
            move(topLeft);
        }
    }
    show();
    raise();
    activateWindow();
}
