#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QWidget;

namespace tl::design {

// Time marks of what a person sees, so that the running program can be timed
// from outside without frame grabs. Off unless the environment variable
// TL_SCREEN_MARKS (or the older TL_STARTUP_MARKS) names a file; then each mark
// appends one line to it: the mark's name (no spaces), a space and the steady
// clock in nanoseconds (CLOCK_MONOTONIC on Linux). Nothing of the document
// goes into a mark. UI thread.
namespace screen_marks {

// The file marks go to; empty when they are off.
[[nodiscard]] QString file();
// Names the file from here on (empty: off); for a test of the marks in its own process.
void setFile(QString file);
[[nodiscard]] bool enabled();
// Writes `name` now.
void write(const QByteArray &name);
// Writes `name` with a time taken earlier, on the same clock.
void writeAt(const QByteArray &name, qint64 steadyNanoseconds);
// Writes `name` after `widget`, or a widget inside it, has next been painted
// while visible, once the event loop is back (the frame has then gone out).
// With `repaint`, asks for that paint now. Does nothing when marks are off.
void afterPaint(QWidget &widget, const QByteArray &name, bool repaint = false);
// Runs `work` at that same moment, marks on or off; once.
void afterNextFrame(QWidget &widget, std::function<void()> work);

} // namespace screen_marks
} // namespace tl::design
