#include "find_card_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

FindCardDialog::FindCardDialog(const std::vector<const CardFinding*>& answered, int searched, QWidget* owner)
    : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Find Card"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("A card answered on %1 of %2 ports; choose one to use:")
                                     .arg(answered.size())
                                     .arg(searched),
                                 this));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("findings"));
    // A line per card that fits a small screen; the whole settings line, and
    // the device behind a COM name, as its tooltip.
    for (const CardFinding* finding : answered) {
        const QString port = QString::fromStdString(finding->port.name());
        auto* item = new QListWidgetItem(port + QStringLiteral(": ") + QString::fromStdString(FindingSummary(*finding)));
        QString tip = QString::fromStdString(FindingLine(*finding));
        if (finding->port.device() != finding->port.name())
            tip = QString::fromStdString(finding->port.device()) + QStringLiteral("\n") + tip;
        item->setToolTip(tip);
        list_->addItem(item);
    }
    list_->setCurrentRow(0);
    list_->setMinimumWidth(std::min(list_->sizeHintForColumn(0) + 40, 640));
    connect(list_, &QListWidget::itemActivated, this, &QDialog::accept);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Use this card"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(list_);
    layout->addWidget(buttons);
    list_->setFocus();
}

int FindCardDialog::chosen() const { return list_->currentRow(); }
