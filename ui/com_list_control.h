#pragma once

#include <vector>

#include <QObject>

#include "port_choices.h"

class QComboBox;
class QEvent;

// The window's COM Port list: its items as PortChoices has them, read again
// each time the list opens, each with its tooltip, and "Other...", which asks
// for a port before the choice counts. `chosen` comes once a port is chosen,
// and not when "Other..." was cancelled. A port this machine uses itself is
// greyed, its tooltip says why.
class ComListControl : public QObject {
    Q_OBJECT

public:
    // `list` holds the form's COM1..COM12, which stay; the control is its child.
    explicit ComListControl(QComboBox* list);

    // The port the chosen item opens.
    PortAddress portAddress() const;
    // The list anew: COM1..COM12, the system's other serial ports, the ports
    // given through "Other...", and "Other..." last. The chosen port stays chosen.
    void refresh();
    // Chooses the item of a port the list has; `chosen` follows.
    void choose(const PortAddress& port);
    // Every port of the list, each device once.
    std::vector<PortAddress> distinctPorts() const { return choices_.distinctPorts(); }
    // Why this machine uses a port itself, as the list was last read; empty when it does not.
    std::string inUse(const PortAddress& port) const { return choices_.inUse(port); }
    // The operator picked the chosen item in the list (by mouse or keys,
    // "Other..." included), rather than it being the list's first item or
    // a port Find Card took.
    bool chosenByOperator() const { return chosenByOperator_; }

signals:
    void chosen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPortChoices();
    void showChosenPortTip();
    void portItemChosen(int index);
    bool askOtherPort();

    QComboBox* list_;
    PortChoices choices_;  // what each item of the list opens
    int previousPortItem_ = 0;
    bool chosenByOperator_ = false;
};
