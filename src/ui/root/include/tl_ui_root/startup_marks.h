#pragma once

#include <QString>

class QWidget;

namespace tl::ui {

// The start's time marks (first frame, ready), written with the screen marks
// of design::screen_marks and off with them.
class StartupMarks {
public:
    // The marks of this process, read from its environment.
    static StartupMarks fromEnvironment();
    // On when `file` is not empty; the marks go to the process's mark file.
    explicit StartupMarks(QString file);

    [[nodiscard]] bool enabled() const { return !m_file.isEmpty(); }
    void write(const char *name) const;
    // Writes `name` with a time taken earlier on the marks' clock.
    void writeAt(const char *name, qint64 steadyNanoseconds) const;
    // Writes `name` after `widget` has next been painted in a visible window,
    // once that frame has gone out. With `repaint`, asks for that frame now.
    void writeAfterNextFrame(QWidget &widget, const char *name, bool repaint) const;

private:
    QString m_file;
};

} // namespace tl::ui
