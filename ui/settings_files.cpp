#include "settings_files.h"

#include <QDir>
#include <QFileInfo>

#include "card_record.h"
#include "document_shape.h"
#include "file_dialog.h"
#include "message_box.h"
#include "settings_document.h"
#include "whole_files.h"

namespace {

const char* const SettingsTitle = "Settings";

QString AskSettingsFile(QWidget* owner, bool save)
{
    return AskFileName(owner, save ? QStringLiteral("Save Settings As") : QStringLiteral("Open Settings"), save,
                       {QStringLiteral("Card settings (*.json)"), QStringLiteral("All files (*)")},
                       QStringLiteral("json"));
}

SettingsFileOutcome Refused(QWidget* owner, const QString& path, const QString& text, const QString& why)
{
    ShowMessageBox(owner, QMessageBox::Warning, QString::fromLatin1(SettingsTitle), text);
    return {SettingsFileOutcome::Kind::Failed, path, why};
}

}  // namespace

SettingsFileOutcome SaveSettingsFile(QWidget* owner, const CardControls& controls)
{
    const QString path = AskSettingsFile(owner, true);
    if (path.isEmpty())
        return {};
    // What a later Open takes back: the edits must hold times an update may send.
    CardRecord check;
    const SettingsJson document = SettingsToJson(controls);
    const std::string refusal = SettingsFromJson(document, check);
    if (!refusal.empty()) {
        const QString why = QString::fromStdString(refusal);
        return Refused(owner, path, QStringLiteral("The settings were not saved:\n%1").arg(why), why);
    }
    const FileOutcome saved = WriteWholeFile(path, QByteArray::fromStdString(document.dump(2) + "\n"));
    if (!saved.done)
        return Refused(owner, path,
                       QStringLiteral("Cannot save %1:\n%2").arg(QDir::toNativeSeparators(path), saved.why),
                       saved.why);
    return {SettingsFileOutcome::Kind::Done, path, {}};
}

SettingsFileOutcome OpenSettingsFile(QWidget* owner, CardControls& controls)
{
    const QString path = AskSettingsFile(owner, false);
    if (path.isEmpty())
        return {};
    // One byte past the limit: a larger file is refused by its size, not read whole.
    QByteArray text;
    const FileOutcome read = ReadPlainFile(path, static_cast<qint64>(DocumentSizeLimit) + 1, text);
    if (!read.done)
        return Refused(owner, path,
                       QStringLiteral("Cannot open %1:\n%2").arg(QDir::toNativeSeparators(path), read.why),
                       read.why);
    const std::string refusal = SettingsFromJsonText(text.toStdString(), controls);
    if (!refusal.empty()) {
        const QString why = QString::fromStdString(refusal);
        return Refused(owner, path, QStringLiteral("%1 was not opened:\n%2").arg(QFileInfo(path).fileName(), why),
                       why);
    }
    return {SettingsFileOutcome::Kind::Done, path, {}};
}
