/*
 * Runs a modal file dialog with the keyboard in its name field and returns the first selected
 * path.
 */
#include "file_dialog.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

QString AskFileName(QWidget* owner, const QString& title, bool save, const QStringList& filters,
                    const QString& suffix)
{
    QFileDialog dialog(owner, title);
    // A native dialog has no Qt child widgets, so the search for the name field below would find
    // nothing.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(suffix);
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        // Delayed until the dialog's event loop runs, so that the focus set while it opens does
        // not override this one.
        QTimer::singleShot(0, name, [name] { name->setFocus(Qt::OtherFocusReason); });
        // The field keeps Enter to itself; Enter there is the dialog's Open or Save.
        QObject::connect(
            name, &QLineEdit::returnPressed, &dialog,
            [&dialog] {
                // The call is queued, so the dialog may have closed by then and must not be
                // accepted twice. accept() is protected in QFileDialog, hence the call by name.
                if (dialog.isVisible())
                    QMetaObject::invokeMethod(&dialog, "accept");
            },
            Qt::QueuedConnection);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
