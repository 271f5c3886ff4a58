#include "whole_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString RefusedLinkReason(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat link {};
    if (lstat(name.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return {};
    const QString folder = QFileInfo(path).absolutePath();
    struct stat parent {};
    if (stat(QFile::encodeName(folder).constData(), &parent) != 0)
        return {};
    if (!(parent.st_mode & S_ISVTX) || !(parent.st_mode & S_IWOTH))
        return {};
    return QStringLiteral("it is a symbolic link to %1 in %2, a folder anyone may write to; "
                          "choose another name, or save to the link's target itself")
        .arg(QDir::toNativeSeparators(QFileInfo(path).symLinkTarget()), QDir::toNativeSeparators(folder));
}

FileOutcome ReadPlainFile(const QString& path, qint64 limit, QByteArray& bytes)
{
    // Not blocking: opening a FIFO would wait for a writer forever.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {false, QString::fromLocal8Bit(std::strerror(errno))};
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return {false, QStringLiteral("not a plain file")};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        return {false, file.errorString()};
    }
    bytes = file.read(limit);
    if (file.error() != QFileDevice::NoError)
        return {false, file.errorString()};
    return {true, {}};
}
