#pragma once

#include <QString>
#include <QtCore/qnamespace.h>

#include <exception>
#include <functional>

class QWidget;

namespace tl::design {

// Where the error boundary sends what it catches; the crash reporter
// implements it and decides, by consent, what is recorded.
class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    virtual void recordFrameworkError(const QString &details) = 0;
    virtual void recordError(std::exception_ptr error, bool fatal) = 0;
};

// Routes the toolkit's critical messages to the reporter instead of the
// default printer. The toolkit's message hook is process-wide: it is
// installed once, and the newest boundary standing reports; the reporter
// must outlive its boundary.
class ErrorBoundary {
public:
    explicit ErrorBoundary(ErrorReporter &reporter);
    ~ErrorBoundary();
    ErrorBoundary(const ErrorBoundary &) = delete;
    ErrorBoundary &operator=(const ErrorBoundary &) = delete;
};

// An error nothing else caught, from the event loop (the host hands it over)
// or a screen's own asynchronous work: the boundary in force records it as
// fatal, and the process goes on running.
void reportUncaughtError(std::exception_ptr error);

// Right to left for a system language written that way (Arabic), left to
// right otherwise; deprecated language codes count as their successors.
[[nodiscard]] Qt::LayoutDirection layoutDirectionForLanguage(const QString &language);

// Builds a part of a screen; when building throws, the compact failure view
// stands in its place and the failure goes to the reporter, when there is one.
[[nodiscard]] QWidget *buildGuarded(
    const std::function<QWidget *()> &build, QWidget *parent, ErrorReporter *reporter);

} // namespace tl::design
