#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Qt's own file dialog with its file name field focused, so a typed path and
// Enter are enough. Empty when cancelled.
QString AskFileName(QWidget* owner, const QString& title, bool save, const QStringList& filters,
                    const QString& suffix);
