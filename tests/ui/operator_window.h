#pragma once

// The window as an operator drives it: each key goes to the widget that has
// the focus, or to the modal window on top; menus open with Alt.

#include <functional>
#include <map>

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>

#include "activity_log_window.h"
#include "window_fixture.h"

// Runs `act` on the modal dialog of kind T once it is up; a dialog that
// never comes fails the test instead of hanging it.
template <typename T>
void WhenModal(std::function<void(T*)> act, int tries = 500)
{
    QTimer::singleShot(10, [act, tries] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()))
            act(dialog);
        else if (tries > 0)
            WhenModal<T>(act, tries - 1);
        else
            ADD_FAILURE() << "no " << T::staticMetaObject.className() << " came up";
    });
}

inline void TypeAndEnter(QWidget* dialog, const QString& text)
{
    for (const QChar c : text)
        QTest::keyClick(dialog->windowHandle(), c.toLatin1());
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
}

using Marks = std::map<QString, QString>;

class OperatorWindowTest : public SimulatedCardWindowTest {
protected:
    void SetUp() override
    {
        SimulatedCardWindowTest::SetUp();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // A key as the operator presses it: into the active window, which hands
    // it to its focus widget or to a shortcut.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus->window()->windowHandle(), key, modifiers);
    }
    // The operator clicks into the window first.
    static void activate(QWidget* window)
    {
        window->activateWindow();
        for (int tries = 0; tries < 200 && QApplication::activeWindow() != window; ++tries)
            QTest::qWait(10);
        ASSERT_EQ(QApplication::activeWindow(), window);
    }
    void activate() { activate(window.get()); }
    // The operator clicks into the window and tabs to the control.
    void focus(const char* name)
    {
        QWidget* target = child(name);
        activate(target->window());
        target->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), child(name));
    }
    // A menu item through its menu, opened with the keyboard: Alt and the
    // menu's letter, then the item's letter.
    // Alt+O is also the hidden toggle's "&Open COM Port": the Operation menu
    // is reached from File with the right arrow.
    void menuItem(Qt::Key menu, Qt::Key item)
    {
        const bool operation = menu == Qt::Key_O;
        activate();
        QTest::keyClick(window->windowHandle(), operation ? Qt::Key_F : menu, Qt::AltModifier);
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(qobject_cast<QMenu*>(popup), nullptr) << "no menu opened";
        if (operation) {
            QTest::keyClick(popup->windowHandle(), Qt::Key_Right);
            popup = QApplication::activePopupWidget();
            ASSERT_EQ(popup, child("OPERATION1"));
        }
        QTest::keyClick(popup->windowHandle(), item);
    }

    // Polling as the operator starts it from the keyboard.
    void poll()
    {
        focus("B_POLL");
        press(Qt::Key_Space);
    }
    void updateAll()
    {
        focus("B_UPDATA");
        press(Qt::Key_Space);
    }
    // The hidden toggle, reached by Tab twice from the COM list.
    void toggle()
    {
        focus("CB_COMPort");
        press(Qt::Key_Tab);
        press(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), child("Button1"));
        press(Qt::Key_Space);
    }

    // The controls marked as differing from the card, with their tips.
    std::map<QString, QString> marks() const
    {
        std::map<QString, QString> marked;
        for (QWidget* control : window->findChildren<QWidget*>())
            if (control->property("cardDiffers").toBool())
                marked[control->objectName()] = control->toolTip();
        return marked;
    }

    QStringList logLines() const
    {
        ActivityLogWindow* log = window->activityLogWindow();
        if (!log)
            return {};
        return log->findChild<QPlainTextEdit*>("logLines")->toPlainText().split('\n', Qt::SkipEmptyParts);
    }
};
