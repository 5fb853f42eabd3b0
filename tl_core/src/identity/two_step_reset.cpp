/*
 * Decodes the stored two-step reset notice from a field map and answers questions about it. A
 * missing map or unknown state gives no notice, while other bad fields fall back to defaults.
 */
#include "tl_core/identity/two_step_reset.h"

#include <QTimeZone>

namespace tl {

// The key changes with the state or the update time. Converting to UTC first gives one instant the
// same key in any time zone.
QString TwoStepResetNotice::shownKey() const
{
    const qint64 micros = updatedAt.toUTC().toMSecsSinceEpoch() * 1000;
    return valueNameText(state) + QLatin1Char('|') + QString::number(micros);
}

// The expiry moment itself counts as expired; a notice without one never expires.
bool TwoStepResetNotice::isExpiredAt(const QDateTime &time) const
{
    return expiresAt && *expiresAt <= time;
}

QString twoStepResetNoticePath(const QString &uid)
{
    return QStringLiteral("users/") + uid + QStringLiteral("/account_notices/two_step_reset");
}

namespace {

// Requires a real date-time, since QVariant would otherwise convert a string.
std::optional<QDateTime> timeField(const QVariantMap &fields, const QString &name)
{
    const QVariant value = fields.value(name);
    if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid())
        return std::nullopt;
    return value.toDateTime().toUTC();
}

} // namespace

std::optional<TwoStepResetNotice> decodeTwoStepResetNotice(const std::optional<QVariantMap> &fields)
{
    if (!fields)
        return std::nullopt;
    const QVariant stateValue = fields->value(QStringLiteral("state"));
    if (stateValue.typeId() != QMetaType::QString)
        return std::nullopt;
    std::optional<TwoStepResetNoticeState> state;
    for (const auto &entry : CodedEnum<TwoStepResetNoticeState>::values) {
        if (stateValue.toString() == valueNameText(entry.value))
            state = entry.value;
    }
    if (!state)
        return std::nullopt;
    TwoStepResetNotice notice;
    notice.state = *state;
    notice.notBefore = timeField(*fields, QStringLiteral("notBefore"));
    // Must precede the reset below: waiting without a start time becomes requested, so notBefore
    // is set exactly when the state is waiting.
    if (notice.state == TwoStepResetNoticeState::waiting && !notice.notBefore)
        notice.state = TwoStepResetNoticeState::requested;
    if (notice.state != TwoStepResetNoticeState::waiting)
        notice.notBefore.reset();
    notice.updatedAt = timeField(*fields, QStringLiteral("updatedAt"))
                           .value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    notice.expiresAt = timeField(*fields, QStringLiteral("expiresAt"));
    const QVariant resumed = fields->value(QStringLiteral("resumed"));
    notice.resumed = resumed.typeId() == QMetaType::Bool && resumed.toBool();
    return notice;
}

} // namespace tl
