#pragma once

#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

class QDialog;
class QWidget;

namespace tl::gallery {

// One picture of a piece: a widget in one state, made afresh for each theme
// so nothing of the last picture stays on it.
struct Entry {
    // The file's stem: "<piece>_<state>", e.g. "amount_input_error".
    QString name;
    QSize size{360, 120};
    std::function<QWidget *()> make;
    // Runs once the widget is shown and its window active: give focus, press keys.
    std::function<void(QWidget &)> prepare = {};
};

// A PNG of every entry in the light and the dark theme, as
// "<folder>/<name>_<light|dark>.png", each path printed; 0.
int drawPieces(const QString &out, const std::vector<Entry> &entries);

// The main() of every picture tool: an offscreen application unless the
// caller chose a platform, the folder the pictures go to (the first
// argument, else `folder`) made, and `draw` run on it; its result is the
// process's. A tool is run as `<tool> <folder>`, as scripts/screenshots.sh does.
int runPictureTool(
    int argc, char **argv, const QString &folder, const std::function<int(const QString &out)> &draw);

// Runs the event loop until `until` holds or `ms` have passed; whether it
// held. A wait that runs out is reported with where it was made, since
// it costs the whole `ms` and the picture after it may not show its state.
bool spinUntil(const std::function<bool()> &until, int ms = 30'000,
    std::source_location where = std::source_location::current());
// Runs the event loop for `ms`, so layouts, rows and animations settle.
void settle(int ms = 300);

// The task's value once the event loop has run it to its end; its failure
// is rethrown, so a sample that did not load stops the tool.
template<class T> T finish(QCoro::Task<T> task, int ms = 60'000)
{
    spinUntil([&] { return task.isReady(); }, ms);
    if (!task.isReady())
        throw std::runtime_error("a picture tool's step did not end in time");
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    std::exception_ptr failure;
    // The task has ended, so this runs to its end at once.
    [](QCoro::Task<T> &t, auto &o, std::exception_ptr &f) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                o = true;
            } else {
                o.emplace(co_await t);
            }
        } catch (...) {
            f = std::current_exception();
        }
    }(task, out, failure);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out);
}

// Where the pictures of one brightness go: "<out>/<name>_<suffix>.png".
struct Shots {
    QString out;
    QString suffix; // "light" or "dark"

    // The widget as it stands once the posted layout requests have run; the
    // path is printed.
    void save(QWidget &widget, const QString &name) const;
    // A dialog sized to its content first, as each of its steps is.
    void fitted(QDialog &dialog, const QString &name) const;
    // A dialog shown and made the active window first; sized to its content
    // unless it keeps the size it gave itself.
    void dialog(QDialog &dialog, const QString &name, bool fit = true) const;
};

// Shows the widget as the active window, so the focus it is given is drawn.
void showActive(QWidget &window);

// Runs `draw` once in the light and once in the dark theme, over a themed
// window of `size` that is shown and active.
void inBothBrightnesses(
    const QString &out, QSize size, const std::function<void(const Shots &, QWidget &window)> &draw);

} // namespace tl::gallery
