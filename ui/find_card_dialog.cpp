#include "find_card_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "message_box.h"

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
        if (finding->port.isAlias())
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

std::optional<CardFinding> FindCardDialog::search(const std::vector<PortAddress>& ports, const CRC16& tables,
                                                  const SleepFn& sleep, QWidget* owner)
{
    // The exchanges run on threads of their own; this loop keeps the window
    // drawn and the progress dialog's Cancel working meanwhile.
    CardSearch search(ports, tables, sleep);
    QProgressDialog progress(QStringLiteral("Looking for the card on %1 ports...").arg(ports.size()),
                             QStringLiteral("Cancel"), 0, static_cast<int>(ports.size()), owner);
    progress.setWindowTitle(QStringLiteral("Find Card"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    QEventLoop loop;
    QTimer tick;
    connect(&tick, &QTimer::timeout, &loop, [&] {
        progress.setValue(search.done());
        if (search.finished())
            loop.quit();
    });
    connect(&progress, &QProgressDialog::canceled, &loop, [&] {
        if (search.finished())
            return;  // the dialog closing at the end
        search.cancel();
        progress.setLabelText(QStringLiteral("Cancelling..."));
    });
    tick.start(50);
    progress.show();
    loop.exec();
    // Stopped before anything else runs: a late tick's setValue() would show
    // the window-modal box again over the results and take every key.
    tick.stop();
    progress.close();
    if (search.cancelled())
        return std::nullopt;

    std::vector<const CardFinding*> answered;
    for (const CardFinding& finding : search.findings())
        if (finding.outcome == CommandOutcome::Success)
            answered.push_back(&finding);
    if (answered.empty()) {
        ShowMessageBox(owner, QMessageBox::Information, QStringLiteral("Find Card"),
                       QStringLiteral("No card answered on any of the %1 ports.").arg(ports.size()));
        return std::nullopt;
    }
    FindCardDialog dialog(answered, static_cast<int>(ports.size()), owner);
    if (dialog.exec() != QDialog::Accepted || dialog.chosen() < 0)
        return std::nullopt;
    return *answered[static_cast<std::size_t>(dialog.chosen())];
}
