#include "tl_report_grid/grid_save.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_l10n/app_localizations.h"

#include <QCoro/QCoroSignal>
#include <QFileDialog>
#include <QPointer>
#include <QSaveFile>

namespace tl::reports {

namespace {

// A free coroutine with its arguments by value: nothing it reads lives in a
// closure that could go before it resumes.
QCoro::Task<std::optional<QString>> askWithDialog(QPointer<QWidget> owner, SaveRequest request)
{
    QPointer<QFileDialog> dialog = new QFileDialog(owner.data());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("%1 (*.%2)").arg(request.filterLabel, request.extension));
    dialog->selectFile(request.suggestedName);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    dialog->deleteLater();
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

} // namespace

SaveFileChooser systemSaveFileChooser(QWidget *parent)
{
    QPointer<QWidget> owner(parent);
    return [owner](SaveRequest request) { return askWithDialog(owner, std::move(request)); };
}

QCoro::Task<std::optional<QString>> saveTextFile(QString content, QString extension, QString suggestedName,
    SaveFileChooser chooser, SavedFileAccess access)
{
    SaveRequest request {suggestedName, extension.toUpper(), extension};
    auto asking = chooser(std::move(request));
    const std::optional<QString> path = co_await asking;
    if (!path)
        co_return std::nullopt;

    // Written beside the target and moved over it, so a failed write leaves
    // the old file whole.
    QSaveFile file(*path);
    const QByteArray bytes = content.toUtf8();
    // The temporary file is narrowed before a byte is written, so no other
    // user ever reads a secret through it.
    const bool opened = file.open(QIODevice::WriteOnly)
        && (access == SavedFileAccess::folderDefault
            || file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    if (!opened || file.write(bytes) != bytes.size() || !file.commit()) {
        throw Failure(file.error() == QFileDevice::PermissionsError ? FailureReason::permissionDenied
                                                                    : FailureReason::io,
            msg::failureFileNotSaved(), file.errorString());
    }
    co_return path;
}

QString describeSaveResult(const AppLocalizations &texts, const QString &path)
{
    return texts.reportsSavedTo(path);
}

} // namespace tl::reports
