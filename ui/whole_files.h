#pragma once

#include <QByteArray>
#include <QString>

// Files the operator names in the window: written whole or not at all, read
// only when they are plain files. The platform's part is in
// whole_files_posix.cpp or whole_files_win32.cpp.

// How a write or a read came out: done, or why not, in words for a box.
struct FileOutcome {
    bool done = false;
    QString why;  // when not done
};

// Writes `bytes` beside `path` and renames the new file over it, so a failed
// write (a full disk) leaves the old file as it was. Refuses a symbolic link
// in a folder anyone may write to (/tmp), which another user may have planted
// to point elsewhere.
FileOutcome WriteWholeFile(const QString& path, const QByteArray& bytes);

// At most `limit` bytes of a plain file into `bytes`. Anything else (a FIFO,
// a device, a folder) is refused without waiting on it.
FileOutcome ReadPlainFile(const QString& path, qint64 limit, QByteArray& bytes);

// The part each platform supplies: why `path` must not be written through,
// or nothing.
QString RefusedLinkReason(const QString& path);
