#include "time_edit_key_filter.h"

#include <QKeyEvent>
#include <QLineEdit>

TimeEditKeyFilter::TimeEditKeyFilter(KeyHandler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler))
{
}

void TimeEditKeyFilter::watch(QLineEdit* edit)
{
    // Composed text would slip past the key filter.
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    edit->installEventFilter(this);
}

bool TimeEditKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* press = static_cast<QKeyEvent*>(event);
    switch (press->key()) {
    case Qt::Key_Tab:      // focus movement
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:   // an editing key, not a typed character
        return false;
    default:
        break;
    }
    // Only typed characters; arrows, Home and the like carry no text.
    for (QChar typed : press->text()) {
        handler_(watched, typed);
        if (typed.isNull())
            return true;  // dropped
    }
    return false;
}
