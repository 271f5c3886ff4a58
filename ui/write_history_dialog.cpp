#include "write_history_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "message_box.h"

WriteHistoryDialog::WriteHistoryDialog(const std::vector<HistoryEntry>& history, const QString& port,
                                       QWidget* owner)
    : QDialog(owner), history_(history)
{
    setWindowTitle(QStringLiteral("Write History"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(
        QStringLiteral("Writes to the card on %1, newest first (the last %2 are kept):").arg(port).arg(HistoryPerCard),
        this);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("historyList"));
    list_->setMinimumSize(560, 180);
    heading->setBuddy(list_);
    for (const HistoryEntry& entry : history_)
        list_->addItem(QString::fromStdString(EntryTitle(entry)));
    before_ = new QLabel(this);
    before_->setObjectName(QStringLiteral("historyBefore"));
    before_->setWordWrap(true);
    before_->setMinimumHeight(48);
    before_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    writeBack_ = buttons->addButton(QStringLiteral("&Write Back..."), QDialogButtonBox::AcceptRole);
    writeBack_->setObjectName(QStringLiteral("historyWriteBack"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::currentRowChanged, this, &WriteHistoryDialog::showChosen);
    layout->addWidget(heading);
    layout->addWidget(list_);
    layout->addWidget(before_);
    layout->addWidget(buttons);
    if (!history_.empty())
        list_->setCurrentRow(0);
    showChosen();
    list_->setFocus();
}

int WriteHistoryDialog::chosen() const
{
    const int row = list_->currentRow();
    return row >= 0 && history_[static_cast<std::size_t>(row)].known != KnownBefore::Nothing ? row : -1;
}

void WriteHistoryDialog::showChosen()
{
    const int row = list_->currentRow();
    if (row < 0) {
        before_->setText(QStringLiteral("No write to this card has been kept."));
        writeBack_->setEnabled(false);
        return;
    }
    const HistoryEntry& entry = history_[static_cast<std::size_t>(row)];
    before_->setText(QStringLiteral("Before it, the card held: %1").arg(QString::fromStdString(BeforeText(entry))));
    writeBack_->setEnabled(entry.known != KnownBefore::Nothing);
}

bool ConfirmWriteBack(QWidget* owner, const HistoryEntry& entry, const QString& port)
{
    const QString text =
        QStringLiteral("Write back to the card on %1 what it held before %2 at %3?")
            .arg(port, QString::fromStdString(entry.write), QString::fromStdString(entry.time));
    return AskYesNo(owner, QStringLiteral("Undo Last Write"), text,
                    QStringLiteral("It will write: %1").arg(QString::fromStdString(BeforeText(entry))));
}
