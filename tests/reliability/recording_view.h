#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include "card_record.h"
#include "command_view.h"

// The front end the reliability tests give the command flow: the settings in a
// plain record, and everything the window would show written down.
class RecordingView : public CommandView {
public:
    CardRecord record;
    int portPosition = 0;  // COM1
    StatusColour colour = StatusColour::Red;
    std::string status = "before";  // a mark, so "left as it was" shows
    std::vector<MessageBoxKind> boxes;
    std::vector<std::string> conversionErrors;
    std::string toggleCaption = OpenCaption;

    int selectedPosition(CardList list) const override { return record.selectedPosition(list); }
    void selectPosition(CardList list, int position) override { record.selectPosition(list, position); }
    int itemCount(CardList list) const override { return record.itemCount(list); }
    std::string editText(CardEdit edit) const override { return record.editText(edit); }
    void setEditText(CardEdit edit, const std::string& text) override { record.setEditText(edit, text); }
    bool ticked(int word, int bit) const override { return record.ticked(word, bit); }
    void setTicked(int word, int bit, bool on) override { record.setTicked(word, bit, on); }

    int comPortPosition() const override { return portPosition; }
    void setStatus(StatusColour c, const std::string& text) override
    {
        colour = c;
        status = text;
    }
    void clearStatus() override { status.clear(); }
    void showBox(MessageBoxKind kind) override { boxes.push_back(kind); }
    void showConversionError(const std::string& message) override { conversionErrors.push_back(message); }
    void setToggleCaption(const std::string& caption) override { toggleCaption = caption; }
};

// Entries of /proc/self/fd: a leaked descriptor shows as one more.
inline int OpenDescriptorCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}
