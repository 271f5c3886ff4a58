/*
 * Runs the search for cards and lets the operator pick one of those found. search() starts a
 * CardSearch, polls it from a timer inside a local event loop, then sorts the findings into
 * answered and failed. With no answer it shows a message box; otherwise it opens the dialog, where
 * row n stands for answered[n]. The sorted lists hold pointers into outcome.findings, so that
 * vector must not change while they are in use.
 */
#include "find_card_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "message_box.h"

namespace {

// The ports left out first, then "COM2: no card answered (...)", one line a port.
QString FailureLines(const std::vector<const CardFinding*>& failed, const QStringList& skipped)
{
    // The skipped lines come ready made, with their port's name in them, so only the failed ones
    // are put together here.
    QStringList lines = skipped;
    for (const CardFinding* finding : failed)
        lines << QString::fromStdString(finding->port.name() + ": " + FindingCause(*finding));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// Needs at least one answered finding to be of use, which search() makes sure of. The findings are
// turned into text here, so the pointers need not outlive the constructor.
FindCardDialog::FindCardDialog(const std::vector<const CardFinding*>& answered,
                               const std::vector<const CardFinding*>& failed, int searched, QWidget* owner,
                               const QStringList& skipped)
    : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Find Card"));
    auto* layout = new QVBoxLayout(this);
    // The ports left out are not in `searched`: with one answer, three failures and one port
    // skipped this reads "1 of 4 ports".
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
    // With the first row chosen from the start, Enter alone takes the first card.
    list_->setCurrentRow(0);
    // Wide enough for the longest line, up to a limit: a 500-pixel line gives 540, a 700-pixel one
    // gives 640 and the list scrolls.
    list_->setMinimumWidth(std::min(list_->sizeHintForColumn(0) + 40, 640));
    connect(list_, &QListWidget::itemActivated, this, &QDialog::accept);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Use this card"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(list_);
    if (!failed.empty() || !skipped.empty()) {
        // A port left out was never asked: "No card on" would claim it was.
        auto* heading = new QLabel(failed.empty()     ? QStringLiteral("Not searched:")
                                   : skipped.empty() ? QStringLiteral("No card on:")
                                                     : QStringLiteral("No card on, or not searched:"),
                                   this);
        heading->setObjectName(QStringLiteral("failuresHeading"));
        layout->addWidget(heading);
        auto* failures = new QPlainTextEdit(FailureLines(failed, skipped), this);
        failures->setObjectName(QStringLiteral("failures"));
        failures->setReadOnly(true);
        // Keeps Tab and the arrow keys with the list and the buttons.
        failures->setFocusPolicy(Qt::NoFocus);
        failures->setLineWrapMode(QPlainTextEdit::NoWrap);
        // About six lines high; further ports are reached by scrolling.
        failures->setMaximumHeight(failures->fontMetrics().lineSpacing() * 6 + 12);
        int widest = 0;
        // Lines are not wrapped, so the longest one sets the width, up to 720.
        for (const QString& line : failures->toPlainText().split(QLatin1Char('\n')))
            widest = std::max(widest, failures->fontMetrics().horizontalAdvance(line));
        failures->setMinimumWidth(std::min(widest + 40, 720));
        layout->addWidget(failures);
    }
    layout->addWidget(buttons);
    list_->setFocus();
}

// -1 when no row is current, so callers check before using it as an index.
int FindCardDialog::chosen() const { return list_->currentRow(); }

// Returns only once the search has ended or been cancelled and any box or dialog is closed. The
// timer and Cancel handlers refer to local objects, so they must not run after this function
// returns.
FindCardDialog::Outcome FindCardDialog::search(const std::vector<PortAddress>& ports, const CRC16& tables,
                                               const SleepFn& sleep, QWidget* owner, CardSearch::LinkWatch watch,
                                               HeldLink held, const QStringList& skipped)
{
    // The exchanges run on threads of their own; this loop keeps the window
    // drawn and the progress dialog's Cancel working meanwhile.
    CardSearch search(ports, tables, sleep, std::move(watch), std::move(held));
    QProgressDialog progress(QStringLiteral("Looking for the card on %1 ports...").arg(ports.size()),
                             QStringLiteral("Cancel"), 0, static_cast<int>(ports.size()), owner);
    progress.setWindowTitle(QStringLiteral("Find Card"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    // By default the box resets and hides itself once its value reaches the maximum. Both are
    // switched off so that it stays until finished() ends the loop.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    QEventLoop loop;
    QTimer tick;
    connect(&tick, &QTimer::timeout, &loop, [&] {
        // Progress is polled here, on the window's thread, because the search's own threads may
        // not touch widgets.
        progress.setValue(search.done());
        if (search.finished())
            loop.quit();
    });
    connect(&progress, &QProgressDialog::canceled, &loop, [&] {
        if (search.finished())
            return;  // the dialog closing at the end
        // The loop is not left here: the timer goes on polling until the search reports that it
        // has finished, so exchanges under way can end first.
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
    Outcome outcome;
    // The empty findings tell the caller that the search was cancelled; FindCard1Click logs it
    // from that.
    if (search.cancelled())
        return outcome;
    outcome.findings = search.findings();

    std::vector<const CardFinding*> answered, failed;
    // Both lists keep the order of the ports.
    for (const CardFinding& finding : outcome.findings)
        (finding.outcome == CommandOutcome::Success ? answered : failed).push_back(&finding);
    if (answered.empty()) {
        ShowMessageBox(owner, QMessageBox::Information, QStringLiteral("Find Card"),
                       QStringLiteral("No card answered on any of the %1 ports.").arg(ports.size()),
                       FailureLines(failed, skipped));
        // The findings go back even without a card, so the caller can log the cause for each port.
        return outcome;
    }
    FindCardDialog dialog(answered, failed, static_cast<int>(ports.size()), owner, skipped);
    // The row leads back to its finding: if the second and fourth ports answered, row 1 is the
    // fourth port's. The finding is copied into `taken`, so it does not depend on the pointers.
    if (dialog.exec() == QDialog::Accepted && dialog.chosen() >= 0)
        outcome.taken = *answered[static_cast<std::size_t>(dialog.chosen())];
    return outcome;
}
