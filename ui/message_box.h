#pragma once

#include <functional>

#include <QMessageBox>
#include <QString>

class QWidget;

// Every message box of the program goes through here: built with its owner,
// text, title, icon and one OK button (a question: Yes and No), then handed to the shower, which by
// default shows it and returns once it is closed. Tests put in a shower that
// records the box instead of waiting for a click.
using MessageBoxShower = std::function<void(QMessageBox& box)>;

// Returns the shower that was in place.
MessageBoxShower SetMessageBoxShower(MessageBoxShower shower);

// A box with no owner leaves every window usable while it is up. A non-empty
// `informative` text shows beneath the box's text.
void ShowMessageBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
                    const QString& informative = QString());

// A question with Yes and No, No the default (Enter and Escape both answer
// No); true only when Yes was chosen.
bool AskYesNo(QWidget* owner, const QString& title, const QString& text, const QString& informative);

// The standard error display: an error box titled with the application's name.
void ShowErrorBox(QWidget* owner, const QString& message);
