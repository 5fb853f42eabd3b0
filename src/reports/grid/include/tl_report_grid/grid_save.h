#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tl {
class AppLocalizations;
}

namespace tl::reports {

// What the save dialog is asked: the proposed file name and the one file type
// it offers ("CSV", accepting "*.csv").
struct SaveRequest {
    QString suggestedName;
    QString filterLabel;
    QString extension;
};

// Asks the user where to save; gives the path exactly as chosen, or none when
// the dialog was cancelled. Tests pass their own.
using SaveFileChooser = std::function<QCoro::Task<std::optional<QString>>(SaveRequest)>;

// The platform's save dialog, window-modal over parent (may be null).
[[nodiscard]] SaveFileChooser systemSaveFileChooser(QWidget *parent);

// Who may read a saved file: as the folder gives it, or its owner alone (a secret).
enum class SavedFileAccess { folderDefault, ownerOnly };

// Asks for a path and writes content there as UTF-8 without a byte order
// mark, replacing the whole file. No extension is added to a name typed
// without one. Gives the path, or none when the user cancelled (nothing is
// written then). A write that fails throws a tl::Failure and leaves what the
// file held before.
[[nodiscard]] QCoro::Task<std::optional<QString>> saveTextFile(QString content, QString extension,
    QString suggestedName, SaveFileChooser chooser, SavedFileAccess access = SavedFileAccess::folderDefault);

// The confirmation shown after a save: "Saved to " and the path.
[[nodiscard]] QString describeSaveResult(const AppLocalizations &texts, const QString &path);

} // namespace tl::reports
