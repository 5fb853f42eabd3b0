/*
 * Shows the progress of one job at a time, with an optional cancel button. watch takes hold of the
 * job, its cancel function and a subscription to its progress cell, whose changes go through
 * showProgress; end lets go of all three, hides the line and emits ended. setBusy shows the same
 * bar with no job behind it and does nothing while a job is held.
 */
#include "tl_design/job_progress_line.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace tl::design {

JobProgressLine::JobProgressLine(QWidget *parent)
    : QWidget(parent)
    , m_bar(new QProgressBar(this))
    , m_cancel(new QPushButton(l10n(parent).widgetsCancel(), this))
{
    setObjectName(QStringLiteral("job-progress"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_bar->setTextVisible(false);
    row->addWidget(m_bar, 1);
    m_cancel->setObjectName(QStringLiteral("job-cancel"));
    m_cancel->setProperty("buttonStyle", QStringLiteral("text"));
    m_cancel->hide();
    row->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // One press is enough: the button stays disabled until watch enables it for the next job.
        m_cancel->setEnabled(false);
        if (m_cancelJob)
            m_cancelJob();
    });
    hide();
}

JobProgressLine::~JobProgressLine() = default;

void JobProgressLine::watch(
    Cell<JobProgress> &progress, std::function<void()> cancel, std::shared_ptr<void> keep)
{
    // The job is kept first: the watch reads its progress cell.
    m_job = std::move(keep);
    m_cancelJob = std::move(cancel);
    m_cancel->setVisible(bool(m_cancelJob));
    m_cancel->setEnabled(true);
    m_watch = std::make_shared<CellWatch>(
        progress.subscribe([this, &progress] { showProgress(progress.value()); }));
    showProgress(progress.value());
    QWidget::show();
}

void JobProgressLine::showProgress(const JobProgress &progress)
{
    if (progress.total <= 0) {
        // Without a positive total there is no fraction to show; a range of 0 to 0 makes
        // QProgressBar show its busy state.
        m_bar->setRange(0, 0);
        return;
    }
    // The bar's range is an int; steps are scaled down to fit it.
    const std::int64_t scale = std::max<std::int64_t>(1, progress.total / 1'000'000 + 1);
    // A total of 3000000 gives a scale of 4 and 750000 steps; a total of 500 gives 1 and stays
    // 500.
    m_bar->setRange(0, int(progress.total / scale));
    m_bar->setValue(int(std::clamp<std::int64_t>(progress.done, 0, progress.total) / scale));
}

void JobProgressLine::setBusy(bool busy)
{
    if (m_job)
        return;
    m_cancel->hide();
    m_bar->setRange(0, 0);
    setVisible(busy);
}

void JobProgressLine::end(int round, std::exception_ptr failure)
{
    // A later job took the line over: this one's end is not its to show.
    if (round != m_round)
        return;
    // The subscription goes before the job, since its callback reads a cell that the job keeps
    // alive.
    m_watch.reset();
    m_cancelJob = nullptr;
    m_job.reset();
    hide();
    if (failure && m_reportFailure && !isCancellation(failure))
        reportFailure(this, failure);
    Q_EMIT ended();
}

} // namespace tl::design
