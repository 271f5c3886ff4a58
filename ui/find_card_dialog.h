#pragma once

#include <optional>
#include <vector>

#include <QDialog>
#include <QStringList>

#include "card_search.h"

class QListWidget;

// Find Card's result: one line per port where a card answered (port,
// protocol, its settings), and beneath them each port where none did, with
// why. Enter or a double click takes the chosen card.
class FindCardDialog : public QDialog {
    Q_OBJECT

public:
    struct Outcome {
        std::vector<CardFinding> findings;  // each port's, in the ports' order; none when cancelled
        std::optional<CardFinding> taken;   // the card the operator took
    };
    // The whole of Find Card: searches the ports behind a progress box whose
    // Cancel stops the search, then offers the cards that answered. No card
    // taken when cancelled or no card answered (a box says so, and why on
    // each port). `watch` and `held` as for CardSearch; `skipped`, lines
    // shown with the failures: the ports left out, with why.
    static Outcome search(const std::vector<PortAddress>& ports, const CRC16& tables, const SleepFn& sleep,
                          QWidget* owner, CardSearch::LinkWatch watch = {}, HeldLink held = {},
                          const QStringList& skipped = {});

    // `answered`: the findings of the ports where a card answered; `failed`
    // those where none did, and `skipped` the ports left out.
    FindCardDialog(const std::vector<const CardFinding*>& answered, const std::vector<const CardFinding*>& failed,
                   int searched, QWidget* owner = nullptr, const QStringList& skipped = {});

    // Index into `answered` of the accepted line.
    int chosen() const;

private:
    QListWidget* list_;
};
