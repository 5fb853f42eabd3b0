/*
 * Polls the server for one user's two-step reset notice and publishes the decoded result in
 * m_notice. watchUid() picks the user, clears the old notice and starts the polling; lifecycle
 * notifications and refresh() add polls in between. Polls are numbered so that overlapping answers
 * cannot replace newer ones.
 */
#include "tl_app_services/two_step_reset_notice_source.h"

#include "tl_app_services/app_lifecycle.h"
#include "tl_app_services/server_feature_switch.h"
#include "tl_cloud_rest/cloud_value.h"

#include <QTimeZone>

namespace tl {

namespace {

// The store's instants as the times the notice's decoding reads.
QVariantMap withTimes(QVariantMap fields)
{
    // CloudInstant counts microseconds and QDateTime milliseconds: 1500000 becomes 1500, and any
    // finer remainder is cut off.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it->metaType() == QMetaType::fromType<cloud::CloudInstant>())
            *it = QDateTime::fromMSecsSinceEpoch(
                it->value<cloud::CloudInstant>().microsSinceEpoch / 1000, Qt::UTC);
    }
    return fields;
}

} // namespace

RestTwoStepResetNoticeSource::RestTwoStepResetNoticeSource(
    CloudDocumentReader &reader, AppLifecycle &lifecycle, Clock &clock)
    : m_reader(reader)
    , m_lifecycle(lifecycle)
    , m_clock(clock)
{
    m_observer = m_lifecycle.addObserver([this] {
        if (m_uid)
            (void)poll(*m_uid);
    });
}

RestTwoStepResetNoticeSource::~RestTwoStepResetNoticeSource()
{
    m_timer.reset();
    m_lifecycle.removeObserver(m_observer);
}

void RestTwoStepResetNoticeSource::watchUid(const std::optional<QString> &uid)
{
    // The same user again keeps the current notice and the running timer.
    if (uid == m_uid)
        return;
    m_uid = uid;
    // Every read still in flight belongs to the previous user.
    m_applied = m_issued;
    m_timer.reset();
    m_notice.set(std::nullopt);
    if (!m_uid)
        return;
    (void)poll(*m_uid);
    armTimer();
}

void RestTwoStepResetNoticeSource::armTimer()
{
    m_timer = m_clock.startTimer(std::chrono::duration_cast<Duration>(kPollPeriod), [this] {
        if (!m_uid)
            return;
        armTimer();
        (void)poll(*m_uid);
    });
}

QCoro::Task<void> RestTwoStepResetNoticeSource::refresh()
{
    if (m_uid)
        co_await poll(*m_uid);
}

QCoro::Task<void> RestTwoStepResetNoticeSource::poll(QString uid)
{
    // A uid is one path segment; anything else reads nothing.
    if (uid.isEmpty() || uid.contains(QLatin1Char('/')))
        co_return;
    const quint64 number = ++m_issued;
    const LifeGuard::Token alive = m_life.token();
    CloudDocumentRead read;
    try {
        read = co_await m_reader.get(twoStepResetNoticePath(uid));
    } catch (...) {
        read = {};
    }
    // alive is tested first, because m_applied belongs to an object that may be gone by now. If
    // polls 4 and 5 overlap and 5 answers first, m_applied is 5 and 4 is dropped. A failed read
    // changes nothing, so the last notice stays.
    if (!alive || m_applied >= number || !read.ok)
        co_return;
    m_applied = number;
    // A successful read without fields is passed on as nullopt, unlike a failed read, which never
    // gets this far.
    m_notice.set(
        decodeTwoStepResetNotice(read.fields ? std::optional(withTimes(*read.fields)) : std::nullopt));
}

} // namespace tl
