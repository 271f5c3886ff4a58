#include "whole_files.h"

#include <QFile>
#include <QFileInfo>

// Windows has no folder that lets anyone plant a link for another user's
// program to follow.
QString RefusedLinkReason(const QString&) { return {}; }

FileOutcome ReadPlainFile(const QString& path, qint64 limit, QByteArray& bytes)
{
    if (!QFileInfo(path).isFile())
        return {false, QStringLiteral("not a plain file")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {false, file.errorString()};
    bytes = file.read(limit);
    if (file.error() != QFileDevice::NoError)
        return {false, file.errorString()};
    return {true, {}};
}
