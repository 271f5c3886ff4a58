#pragma once

#include <vector>

#include <QDialog>

#include "card_search.h"

class QListWidget;

// Find Card's result: one line per port where a card answered (port,
// protocol, its settings). Enter or a double click takes the chosen one.
class FindCardDialog : public QDialog {
    Q_OBJECT

public:
    // `answered`: the findings of the ports where a card answered.
    FindCardDialog(const std::vector<const CardFinding*>& answered, int searched, QWidget* owner = nullptr);

    // Index into `answered` of the accepted line.
    int chosen() const;

private:
    QListWidget* list_;
};
