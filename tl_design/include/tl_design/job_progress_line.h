#pragma once

#include "tl_core/async/job.h"
#include "tl_design/failure_report.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QProgressBar;
class QPushButton;

namespace tl::design {

struct JobLineOptions {
    // Offers Cancel, which asks the job to stop.
    bool cancellable = false;
    // Off for an owner that shows the job's failure in its own place.
    bool reportFailure = true;
};

// Long work as the screen shows it: a bar that runs on its own until the
// job knows its total, then shows done of total; Cancel where the job can
// stop; its failure reported through reportFailure when it ends (a cancel
// is none). Hidden while it follows no job and is not busy; a job that
// ends hides it.
class JobProgressLine final : public QWidget {
    Q_OBJECT
public:
    explicit JobProgressLine(QWidget *parent = nullptr);
    ~JobProgressLine() override;

    // Shows job until it ends, in place of any job followed before.
    template<class T> void follow(Job<T> job, JobLineOptions options = {})
    {
        watch(job.progress(), options.cancellable ? std::function<void()>([job] { job.cancel(); }) : nullptr,
            std::make_shared<Job<T>>(job));
        m_reportFailure = options.reportFailure;
        run(this, awaitEnd(QPointer<JobProgressLine>(this), std::move(job), ++m_round));
    }

    // For work that is no job and knows no total (a search, a fetch): runs
    // on its own while busy, without Cancel, and hides when it is not. A job
    // followed meanwhile keeps the line.
    void setBusy(bool busy);

    [[nodiscard]] QProgressBar *bar() const { return m_bar; }
    [[nodiscard]] QPushButton *cancelButton() const { return m_cancel; }

Q_SIGNALS:
    void ended();

private:
    void watch(Cell<JobProgress> &progress, std::function<void()> cancel, std::shared_ptr<void> keep);
    void showProgress(const JobProgress &progress);
    void end(int round, std::exception_ptr failure);

    template<class T> static QCoro::Task<void> awaitEnd(QPointer<JobProgressLine> line, Job<T> job, int round)
    {
        auto waiting = job.result();
        const auto result = co_await waiting;
        if (line)
            line->end(round, result ? std::exception_ptr() : result.error());
    }

    QProgressBar *m_bar;
    QPushButton *m_cancel;
    std::function<void()> m_cancelJob;
    std::shared_ptr<void> m_job;
    std::shared_ptr<void> m_watch;
    bool m_reportFailure = true;
    int m_round = 0;
};

} // namespace tl::design
