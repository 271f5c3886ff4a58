/*
 * Shows the activity log in a read-only view, with buttons to save and clear it. New lines reach
 * the view through showNewLines(), which pulls from the log what came after seen_ and appends it.
 * The view has the same line limit as the log, so both drop their oldest lines at the same length.
 * Saving writes the log's own text, not the view's.
 */
#include "activity_log_window.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <QDir>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include "file_dialog.h"
#include "message_box.h"
#include "whole_files.h"
#include <QFontDatabase>

ActivityLogWindow::ActivityLogWindow(ActivityLog& log, QWidget* owner)
    : QWidget(owner, Qt::Window), log_(log)
{
    setWindowTitle(QStringLiteral("Activity Log"));
    setObjectName(QStringLiteral("ActivityLog"));
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("logLines"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Each log line is one block of the view, so this limit matches the log's line for line.
    text_->setMaximumBlockCount(static_cast<int>(ActivityLog::Kept));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    text_->setFont(fixed);
    auto* save = new QPushButton(QStringLiteral("&Save..."), this);
    save->setObjectName(QStringLiteral("logSave"));
    save->setToolTip(QStringLiteral("Save the log as text (Ctrl+S)"));
    auto* clear = new QPushButton(QStringLiteral("&Clear"), this);
    clear->setObjectName(QStringLiteral("logClear"));
    connect(save, &QPushButton::clicked, this, &ActivityLogWindow::save);
    connect(clear, &QPushButton::clicked, this, [this] {
        log_.clear();
        text_->clear();
        // A clear leaves the log's running count as it is, so seen_ moves up to it and the next
        // call fetches only lines added afterwards.
        seen_ = log_.added();
    });
    auto* shortcut = new QShortcut(QKeySequence::Save, this);
    connect(shortcut, &QShortcut::activated, this, &ActivityLogWindow::save);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(clear);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addLayout(buttons);
    // Wide enough for a Modbus frame's TX line.
    resize(QFontMetrics(fixed).horizontalAdvance(QLatin1Char('0')) * 100 + 40, 420);
    showNewLines();
}

void ActivityLogWindow::showNewLines()
{
    const std::vector<std::string> fresh = log_.since(seen_);
    // Appending an empty string would still add a blank line to the view.
    if (fresh.empty())
        return;
    QStringList lines;
    lines.reserve(static_cast<int>(fresh.size()));
    for (const std::string& line : fresh)
        lines.append(QString::fromStdString(line));
    QScrollBar* bar = text_->verticalScrollBar();
    // Read before the append, which raises the maximum. A reader who has scrolled up is not pulled
    // down to the new lines.
    const bool atEnd = bar->value() == bar->maximum();
    text_->appendPlainText(lines.join(QLatin1Char('\n')));
    // The view drops its oldest lines as the log does; its first line says
    // how many went, as the log's does.
    if (log_.dropped() > 0 && text_->blockCount() >= static_cast<int>(ActivityLog::Kept)) {
        // The view now ends with the same newest 9999 lines as the log, but its first block is an
        // ordinary line or an outdated marker where the log has its current one. The cursor edits
        // the document itself, so the read-only setting does not stop it.
        QTextCursor first(text_->document()->firstBlock());
        first.select(QTextCursor::BlockUnderCursor);
        first.insertText(QString::fromStdString(log_.lines().front()));
    }
    if (atEnd)
        bar->setValue(bar->maximum());
}

void ActivityLogWindow::save()
{
    const QString path = AskFileName(this, QStringLiteral("Save Activity Log"), true,
                                     {QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")},
                                     QStringLiteral("txt"));
    if (path.isEmpty())
        return;
    const FileOutcome saved = WriteWholeFile(path, QByteArray::fromStdString(log_.text()));
    // arg() with both strings in one call fills the places in a single pass, so a "%2" within the
    // path is not taken for a placeholder.
    if (!saved.done)
        ShowMessageBox(this, QMessageBox::Warning, QStringLiteral("Activity Log"),
                       QStringLiteral("Cannot save %1:\n%2").arg(QDir::toNativeSeparators(path), saved.why));
}
