#pragma once

#include <functional>
#include <string>

#include "command_view.h"

class QObject;

// The window's CommandView for a command that runs on the command thread:
// each call is made on the window's own thread, and the command waits for
// it, as it waited when it ran there (a box is answered before the command
// goes on). A call made on the window's thread goes straight through.
class WindowThreadView : public CommandView {
public:
    // `window`: the view to call, and the object whose thread calls it.
    WindowThreadView(CommandView& view, QObject& window) : view_(view), window_(window) {}

    int selectedPosition(CardList list) const override;
    void selectPosition(CardList list, int position) override;
    int itemCount(CardList list) const override;
    std::string editText(CardEdit edit) const override;
    void setEditText(CardEdit edit, const std::string& text) override;
    bool ticked(int word, int bit) const override;
    void setTicked(int word, int bit, bool on) override;
    void setStatus(StatusColour colour, const std::string& text) override;
    void clearStatus() override;
    void showBox(MessageBoxKind kind) override;
    void showOpenFailure(const CommandReport& report) override;
    void showNoReply(const CommandReport& report) override;
    void showConversionError(const std::string& message) override;
    void setToggleCaption(const std::string& caption) override;

private:
    void onWindowThread(const std::function<void()>& call) const;

    CommandView& view_;
    QObject& window_;
};
