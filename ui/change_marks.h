#pragma once

#include <functional>

#include <QString>

#include "card_knowledge.h"

class QWidget;

// The marks on the setting controls whose value differs from what the card
// was last known to hold: a pale orange behind the control and the card's
// value in its tooltip. The "Card values" line beneath says whether the
// marks mean anything and how many there are.
class ChangeMarks {
public:
    using ControlWidget = std::function<QWidget*(const SettingControl&)>;
    using ShowLine = std::function<void(const QString& text)>;

    // `shown`: the controls' values; `line` shows the "Card values" line.
    ChangeMarks(const CardKnowledge& knowledge, const CardControls& shown, ControlWidget widget, ShowLine line);

    // How and when the card's values were learnt: "read from COM1 at 14:02:33".
    void knownSince(const QString& how) { knownSince_ = how; }
    // Another port: the marks refer to no card until the next read.
    void forget() { knownSince_.clear(); }
    // Paused while a command fills the controls.
    void pause(bool paused) { paused_ = paused; }
    // The marks and the line brought up to date.
    void show();

private:
    void showCardValues(int differ, int hiddenDiffer);

    const CardKnowledge& knowledge_;
    const CardControls& shown_;
    ControlWidget widget_;
    ShowLine line_;
    QString knownSince_;
    bool paused_ = false;
};
