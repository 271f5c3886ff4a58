#include "message_box.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>

namespace {

void ShowAndWait(QMessageBox& box)
{
    if (box.parentWidget()) {
        box.exec();
        return;
    }
    // exec() would make an ownerless box block every window; this one only
    // waits for its own OK.
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}

MessageBoxShower& Shower()
{
    static MessageBoxShower shower = ShowAndWait;
    return shower;
}

// A command shows its boxes while the busy cursor is up; the operator gets
// the ordinary pointer back for the box.
class NormalCursor {
public:
    NormalCursor() : active_(QApplication::overrideCursor() != nullptr)
    {
        if (active_)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~NormalCursor()
    {
        if (active_)
            QApplication::restoreOverrideCursor();
    }
    NormalCursor(const NormalCursor&) = delete;
    NormalCursor& operator=(const NormalCursor&) = delete;

private:
    bool active_;
};

}  // namespace

MessageBoxShower SetMessageBoxShower(MessageBoxShower shower)
{
    MessageBoxShower previous = std::move(Shower());
    Shower() = shower ? std::move(shower) : MessageBoxShower(ShowAndWait);
    return previous;
}

void ShowMessageBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
                    const QString& informative)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    NormalCursor cursor;
    Shower()(box);
}

bool AskYesNo(QWidget* owner, const QString& title, const QString& text, const QString& informative)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setInformativeText(informative);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    NormalCursor cursor;
    Shower()(box);
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

void ShowErrorBox(QWidget* owner, const QString& message)
{
    ShowMessageBox(owner, QMessageBox::Critical, QCoreApplication::applicationName(), message);
}
