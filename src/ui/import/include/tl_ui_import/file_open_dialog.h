#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace tl::ui {

// The kinds of file a file selector offers: a label, the extensions and the
// platform's uniform type names.
struct FileTypeGroup {
    QString label;
    QStringList extensions; // without the dot
    QStringList uniformTypes;
    friend bool operator==(const FileTypeGroup &, const FileTypeGroup &) = default;
};

// The group without the generic "public.data" type, which would let the
// selector offer every file; a group without it is returned unchanged.
[[nodiscard]] FileTypeGroup pickerTypeGroup(FileTypeGroup group);

// The file name of a path: the text after its last slash or backslash.
[[nodiscard]] QString lastPathSegment(const QString &path);

// Chooses one file to read; tests answer it themselves.
class FileOpenDialog {
public:
    virtual ~FileOpenDialog() = default;
    // The chosen file's path; none when the person cancelled.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> chooseFile(QWidget *over, FileTypeGroup group) = 0;
};

// The platform's open dialog, window-modal over `over` and awaited, never
// run in a loop of its own.
class QtFileOpenDialog final : public FileOpenDialog {
public:
    [[nodiscard]] QCoro::Task<std::optional<QString>> chooseFile(QWidget *over, FileTypeGroup group) override;
};

} // namespace tl::ui
