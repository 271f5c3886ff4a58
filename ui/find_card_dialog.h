#pragma once

#include <optional>
#include <vector>

#include <QDialog>

#include "card_search.h"

class QListWidget;

// Find Card's result: one line per port where a card answered (port,
// protocol, its settings). Enter or a double click takes the chosen one.
class FindCardDialog : public QDialog {
    Q_OBJECT

public:
    // The whole of Find Card: searches the ports behind a progress box whose
    // Cancel stops the search, then offers the cards that answered. The card
    // the operator took; none when cancelled or no card answered (a box says so).
    static std::optional<CardFinding> search(const std::vector<PortAddress>& ports, const CRC16& tables,
                                             const SleepFn& sleep, QWidget* owner);

    // `answered`: the findings of the ports where a card answered.
    FindCardDialog(const std::vector<const CardFinding*>& answered, int searched, QWidget* owner = nullptr);

    // Index into `answered` of the accepted line.
    int chosen() const;

private:
    QListWidget* list_;
};
