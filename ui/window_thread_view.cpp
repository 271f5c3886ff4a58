#include "window_thread_view.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

void WindowThreadView::onWindowThread(const std::function<void()>& call) const
{
    if (QThread::currentThread() == window_.thread())
        call();
    else
        QMetaObject::invokeMethod(&window_, call, Qt::BlockingQueuedConnection);
}

int WindowThreadView::selectedPosition(CardList list) const
{
    int position = -1;
    onWindowThread([&] { position = view_.selectedPosition(list); });
    return position;
}

void WindowThreadView::selectPosition(CardList list, int position)
{
    onWindowThread([&] { view_.selectPosition(list, position); });
}

int WindowThreadView::itemCount(CardList list) const
{
    int count = 0;
    onWindowThread([&] { count = view_.itemCount(list); });
    return count;
}

std::string WindowThreadView::editText(CardEdit edit) const
{
    std::string text;
    onWindowThread([&] { text = view_.editText(edit); });
    return text;
}

void WindowThreadView::setEditText(CardEdit edit, const std::string& text)
{
    onWindowThread([&] { view_.setEditText(edit, text); });
}

bool WindowThreadView::ticked(int word, int bit) const
{
    bool on = false;
    onWindowThread([&] { on = view_.ticked(word, bit); });
    return on;
}

void WindowThreadView::setTicked(int word, int bit, bool on)
{
    onWindowThread([&] { view_.setTicked(word, bit, on); });
}

void WindowThreadView::setStatus(StatusColour colour, const std::string& text)
{
    onWindowThread([&] { view_.setStatus(colour, text); });
}

void WindowThreadView::clearStatus()
{
    onWindowThread([&] { view_.clearStatus(); });
}

void WindowThreadView::showBox(MessageBoxKind kind)
{
    onWindowThread([&] { view_.showBox(kind); });
}

void WindowThreadView::showOpenFailure(const CommandReport& report)
{
    onWindowThread([&] { view_.showOpenFailure(report); });
}

void WindowThreadView::showNoReply(const CommandReport& report)
{
    onWindowThread([&] { view_.showNoReply(report); });
}

void WindowThreadView::showConversionError(const std::string& message)
{
    onWindowThread([&] { view_.showConversionError(message); });
}

void WindowThreadView::setToggleCaption(const std::string& caption)
{
    onWindowThread([&] { view_.setToggleCaption(caption); });
}
