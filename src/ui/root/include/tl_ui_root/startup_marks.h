#pragma once

#include <QString>

class QWidget;

namespace tl::ui {

// Time marks of the start, for a benchmark that watches the program from
// outside. Off unless the environment variable TL_STARTUP_MARKS names a
// file; then each mark appends one line to it: the mark's name, a space and
// the steady clock in nanoseconds (CLOCK_MONOTONIC on Linux, the clock the
// benchmark reads too). Nothing of the document goes into a mark. UI thread.
class StartupMarks {
public:
    // The marks of this process, read from its environment.
    static StartupMarks fromEnvironment();
    // Marks written to `file`; an empty name writes none.
    explicit StartupMarks(QString file);

    [[nodiscard]] bool enabled() const { return !m_file.isEmpty(); }
    void write(const char *name) const;
    // Writes `name` after `widget` has next been painted in a visible window,
    // once that frame has gone out. With `repaint`, asks for that frame now.
    void writeAfterNextFrame(QWidget &widget, const char *name, bool repaint) const;

private:
    QString m_file;
};

} // namespace tl::ui
