#pragma once

#include <cstddef>

#include <QWidget>

#include "activity_log.h"

class QPlainTextEdit;

// View > Activity Log: the log's lines in a window of their own that stays
// open beside the main window. Ctrl+S saves them as text; Clear empties the log.
class ActivityLogWindow : public QWidget {
    Q_OBJECT

public:
    ActivityLogWindow(ActivityLog& log, QWidget* owner);

    // Shows the lines the log gained since the last call.
    void showNewLines();
    void save();

private:
    ActivityLog& log_;
    QPlainTextEdit* text_;
    std::size_t seen_ = 0;
};
