/*
 * Turns status changes and message boxes into lines on the given stream, each flushed as it is
 * written.
 */
#include "console_view.h"

ConsoleView::ConsoleView(PortAddress port, std::ostream& out) : port_(std::move(port)), out_(out) {}

void ConsoleView::setStatus(StatusColour colour, const std::string& text)
{
    // The window tells success from failure by colour; a console by a word.
    if (colour == StatusColour::Blue)
        out_ << "ok: " << text << std::endl;
    else
        out_ << "failed: " << text << deviceNote() << std::endl;
}

void ConsoleView::showBox(MessageBoxKind kind)
{
    // Of the boxes, just NoReply gets the device, as silence may mean the wrong port.
    out_ << BoxLine(kind) << (kind == MessageBoxKind::NoReply ? deviceNote() : std::string()) << std::endl;
}

void ConsoleView::showConversionError(const std::string& message) { out_ << message << std::endl; }

std::string BoxLine(MessageBoxKind kind)
{
    const MessageBoxText& box = BoxText(kind);
    const std::string title = box.title;
    // Title "Port" and text "Busy" give "[Port] Busy"; an untitled box prints no empty brackets.
    return title.empty() ? box.text : "[" + title + "] " + box.text;
}
