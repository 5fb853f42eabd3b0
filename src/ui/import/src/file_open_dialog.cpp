/*
 * Asks for one existing file through a non-blocking Qt dialog and hands the choice back to a
 * coroutine. The dialog's signals complete a shared one-shot that chooseFile awaits, so the event
 * loop keeps running meanwhile. Two small helpers narrow a type group and cut a path to its file
 * name.
 */
#include "tl_ui_import/file_open_dialog.h"

#include "tl_core/async/async.h"

#include <QFileDialog>
#include <QPointer>

#include <algorithm>

#include <memory>

namespace tl::ui {

FileTypeGroup pickerTypeGroup(FileTypeGroup group)
{
    // Nearly every file conforms to public.data, so leaving it in would make the narrower types
    // beside it pointless.
    group.uniformTypes.removeAll(QStringLiteral("public.data"));
    return group;
}

QString lastPathSegment(const QString &path)
{
    // A missing separator gives -1, so a bare name comes back whole; "C:\a/b.csv" has its last
    // separator at 4 and yields "b.csv".
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

QCoro::Task<std::optional<QString>> QtFileOpenDialog::chooseFile(QWidget *over, FileTypeGroup group)
{
    QStringList patterns;
    for (const QString &extension : group.extensions)
        patterns << QStringLiteral("*.") + extension;
    auto *dialog = new QFileDialog(over);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Label "Bank" with extensions csv and ofx gives "Bank (*.csv *.ofx)".
    dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(group.label, patterns.join(QLatin1Char(' '))));
    dialog->setWindowModality(Qt::WindowModal);
    auto answer = std::make_shared<OneShot<std::optional<QString>>>();
    auto waiting = answer->wait();
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int code) {
        const QStringList files = dialog->selectedFiles();
        // Cancelling and accepting without a file both come out as nullopt.
        answer->set(code == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.front())
                                                                  : std::nullopt);
    });
    // Gone with the window below it: the same as cancelled.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->set(std::nullopt); });
    dialog->open();
    co_return co_await waiting;
}

} // namespace tl::ui
