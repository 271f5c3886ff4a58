#include "settings_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "card_record.h"
#include "document_shape.h"
#include "message_box.h"
#include "file_dialog.h"
#include "settings_document.h"

namespace {

const char* const SettingsTitle = "Settings";

QString AskSettingsFile(QWidget* owner, bool save)
{
    return AskFileName(owner, save ? QStringLiteral("Save Settings As") : QStringLiteral("Open Settings"), save,
                       {QStringLiteral("Card settings (*.json)"), QStringLiteral("All files (*)")},
                       QStringLiteral("json"));
}

}  // namespace

void SaveSettingsFile(QWidget* owner, const CardControls& controls)
{
    const QString path = AskSettingsFile(owner, true);
    if (path.isEmpty())
        return;
    // What a later Open takes back: the edits must hold times an update may send.
    CardRecord check;
    const SettingsJson document = SettingsToJson(controls);
    const std::string refusal = SettingsFromJson(document, check);
    if (!refusal.empty()) {
        ShowMessageBox(owner, QMessageBox::Warning, QString::fromLatin1(SettingsTitle),
                       QStringLiteral("The settings were not saved:\n%1").arg(QString::fromStdString(refusal)));
        return;
    }
    // A temporary file renamed over the old one: a failed save leaves the old file whole.
    QSaveFile file(path);
    const QByteArray bytes = QByteArray::fromStdString(document.dump(2) + "\n");
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        ShowMessageBox(owner, QMessageBox::Warning, QString::fromLatin1(SettingsTitle),
                       QStringLiteral("Cannot save %1:\n%2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
}

bool OpenSettingsFile(QWidget* owner, CardControls& controls)
{
    const QString path = AskSettingsFile(owner, false);
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowMessageBox(owner, QMessageBox::Warning, QString::fromLatin1(SettingsTitle),
                       QStringLiteral("Cannot open %1:\n%2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    // One byte past the limit: a larger file is refused by its size, not read whole.
    const QByteArray text = file.read(static_cast<qint64>(DocumentSizeLimit) + 1);
    const std::string refusal = SettingsFromJsonText(text.toStdString(), controls);
    if (!refusal.empty()) {
        ShowMessageBox(owner, QMessageBox::Warning, QString::fromLatin1(SettingsTitle),
                       QStringLiteral("%1 was not opened:\n%2")
                           .arg(QFileInfo(path).fileName(), QString::fromStdString(refusal)));
        return false;
    }
    return true;
}
