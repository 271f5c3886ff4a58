/*
 * Walks the setting controls, asks knowledge_ for the card's value where it differs, and recolours
 * the widgets whose state calls for it. Each widget carries its own "cardDiffers" property, which
 * tells the next pass whether there is a mark to remove. The counts from the walk become the text
 * handed to line_. What is known and the text of knownSince_ are set separately, so a caller
 * updates both before show().
 */
#include "change_marks.h"

#include <QPalette>
#include <QVariant>
#include <QWidget>

// Knowledge and shown values are held by reference and must outlive this object. Neither callback
// runs here, so they may use widgets made later, provided those exist by the first show().
ChangeMarks::ChangeMarks(const CardKnowledge& knowledge, const CardControls& shown, ControlWidget widget,
                         ShowLine line)
    : knowledge_(knowledge), shown_(shown), widget_(std::move(widget)), line_(std::move(line))
{
}

// A pale orange behind the control: seen at a glance, moves nothing.
void ChangeMarks::show()
{
    // A call made while paused is dropped, not remembered: whoever ends the pause calls show()
    // again, as runLogged does.
    if (paused_)
        return;
    static const QColor mark(255, 200, 120);
    int differ = 0, hiddenDiffer = 0;
    for (const SettingControl& control : AllSettingControls()) {
        QWidget* widget = widget_(control);
        const std::string held = knowledge_.heldWhereDiffers(shown_, control);
        if (!held.empty()) {
            ++differ;
            // isHidden() is true only for a control hidden on purpose; isVisible() would also fail
            // for all of them before the window is shown.
            hiddenDiffer += widget->isHidden();
        }
        const bool marked = widget->property("cardDiffers").toBool();
        if (held.empty() && !marked)
            continue;
        if (held.empty()) {
            // An empty palette drops the widget's own colours, so it inherits its parent's again.
            widget->setPalette(QPalette());
            widget->setAutoFillBackground(false);
            widget->setToolTip(QString());
        } else {
            QPalette palette = widget->palette();
            for (QPalette::ColorRole role : {QPalette::Base, QPalette::Button, QPalette::Window})
                palette.setColor(role, mark);
            widget->setPalette(palette);
            // A check box does not paint its own background, so the colour shows only when Qt
            // fills it; lists and edits paint theirs.
            widget->setAutoFillBackground(control.kind == SettingControl::Kind::Box);
            widget->setToolTip(QStringLiteral("The card holds: %1").arg(QString::fromStdString(held)));
        }
        widget->setProperty("cardDiffers", !held.empty());
    }
    showCardValues(differ, hiddenDiffer);
}

// "Card values: read from COM1 at 14:02:33, 3 differ (1 of them hidden)",
// or "not read": no mark means "as the card holds" only in the first case.
void ChangeMarks::showCardValues(int differ, int hiddenDiffer)
{
    QString text = QStringLiteral("Card values: ");
    // After a Time Setting alone only the two times are known, so the line still says "not read".
    if (knownSince_.isEmpty() || !knowledge_.knowsSettings()) {
        text += QStringLiteral("not read (nothing is marked until a read)");
    } else {
        text += knownSince_ + QStringLiteral(", ");
        if (differ == 0)
            text += QStringLiteral("none differ");
        else
            text += QStringLiteral("%1 differ%2").arg(differ).arg(differ == 1 ? QStringLiteral("s") : QString());
        if (hiddenDiffer > 0)
            text += QStringLiteral(" (%1 of them hidden, written by Update All)").arg(hiddenDiffer);
    }
    line_(text);
}
