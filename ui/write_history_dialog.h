#pragma once

#include <vector>

#include <QDialog>

#include "write_history.h"

class QLabel;
class QListWidget;
class QPushButton;

// File > Write History...: one card's history of writes, newest first, and
// what the card held before each. "Write Back" ends the dialog with the
// chosen entry; a write with nothing known before it cannot be chosen.
class WriteHistoryDialog : public QDialog {
    Q_OBJECT

public:
    WriteHistoryDialog(const std::vector<HistoryEntry>& history, const QString& port, QWidget* owner);
    // The entry chosen, 0 the newest; -1 when none.
    int chosen() const;

private:
    void showChosen();

    std::vector<HistoryEntry> history_;
    QListWidget* list_ = nullptr;
    QLabel* before_ = nullptr;
    QPushButton* writeBack_ = nullptr;
};

// The question before a write back: the port, the write it undoes and the
// values it will send. Yes/No, No the default.
bool ConfirmWriteBack(QWidget* owner, const HistoryEntry& entry, const QString& port);
