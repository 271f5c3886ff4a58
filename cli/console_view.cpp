#include "console_view.h"

ConsoleView::ConsoleView(int comPortPosition, std::string device, std::ostream& out)
    : comPortPosition_(comPortPosition), device_(std::move(device)), out_(out)
{
}

void ConsoleView::setStatus(StatusColour colour, const std::string& text)
{
    status_ = text;
    if (quiet_)
        return;
    // The window tells success from failure by colour; a console by a word.
    out_ << (colour == StatusColour::Blue ? "ok: " : "failed: ") << text << std::endl;
}

void ConsoleView::showBox(MessageBoxKind kind)
{
    boxesShown_ |= 1u << static_cast<unsigned>(kind);
    if (quiet_)
        return;
    out_ << BoxLine(kind) << std::endl;
}

void ConsoleView::showConversionError(const std::string& message) { out_ << message << std::endl; }

std::string BoxLine(MessageBoxKind kind)
{
    const MessageBoxText& box = BoxText(kind);
    const std::string title = box.title;
    return title.empty() ? box.text : "[" + title + "] " + box.text;
}
