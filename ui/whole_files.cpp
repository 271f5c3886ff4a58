#include "whole_files.h"

#include <QSaveFile>

FileOutcome WriteWholeFile(const QString& path, const QByteArray& bytes)
{
    if (const QString refused = RefusedLinkReason(path); !refused.isEmpty())
        return {false, refused};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {false, file.errorString()};
    // A buffered write's error shows only at flush(): commit() would rename
    // the short file over the old one regardless.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();  // the new file goes; the old one stays
        return {false, why};
    }
    if (!file.commit())
        return {false, file.errorString()};
    return {true, {}};
}
