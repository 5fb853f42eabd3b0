/*
 * Reads, checks and keeps the choices that shape the views. Some live as text in the open
 * document's settings, where text that does not parse falls back to a default; others are user
 * preferences, held in QSettings or in memory. The cells at the end load on the first
 * ensureBuilt() and mark themselves built when a value is set, so that a later load cannot replace
 * a choice already made.
 */
#include "tl_state/view_preferences.h"

#include "tl_core/swallowed.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/app_database.h"

#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <array>

namespace tl {

Q_LOGGING_CATEGORY(lcViewPreferences, "ViewPreferences")

namespace {

constexpr std::array<int, 18> kHorizons {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 18, 24, 36, 48, 60};

int lastDayInCommonYear(int month)
{
    // February has 28 days here, so an accepted month and day exist in every year.
    switch (month) {
    case 2:
        return 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}

} // namespace

FiscalYearStart FiscalYearStart::parse(const std::optional<QString> &text)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{2})-([0-9]{2})$"));
    const auto match = pattern.match(text.value_or(QString()));
    if (!match.hasMatch())
        return {};
    const int month = match.captured(1).toInt();
    const int day = match.captured(2).toInt();
    // The pattern lets through only two digits on each side, so the ranges are checked here:
    // "02-29" and "13-01" both give the default.
    if (month < 1 || month > 12 || day < 1 || day > lastDayInCommonYear(month))
        return {};
    return {month, day};
}

FiscalYearStart FiscalYearStart::clamped(int month, int day)
{
    // The month is settled first because the day's limit depends on it: month 2 with day 31
    // becomes 2 and 28.
    const int m = std::clamp(month, 1, 12);
    return {m, std::clamp(day, 1, lastDayInCommonYear(m))};
}

QString FiscalYearStart::stored() const
{
    // Both numbers are padded to two digits, the only form parse() accepts: month 4 and day 6 give
    // "04-06".
    return QStringLiteral("%1-%2").arg(m_month, 2, 10, QLatin1Char('0')).arg(m_day, 2, 10, QLatin1Char('0'));
}

QString FiscalYearStart::toString() const
{
    return QStringLiteral("FiscalYearStart(") + stored() + QLatin1Char(')');
}

std::span<const int> allowedFutureBillHorizons()
{
    return kHorizons;
}

bool isAllowedFutureBillHorizon(int months)
{
    return std::find(kHorizons.begin(), kHorizons.end(), months) != kHorizons.end();
}

int parseFutureBillHorizon(const std::optional<QString> &text)
{
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]+$"));
    if (!text || !decimal.match(*text).hasMatch())
        return 0;
    bool ok = false;
    const int months = text->toInt(&ok);
    // "13" is a number but not in the list, and a number too large for an int clears ok; both give
    // 0, like missing text.
    return ok && isAllowedFutureBillHorizon(months) ? months : 0;
}

bool duplicateCheckWarningEnabled(db::AppDatabase &database)
{
    // A missing setting counts as on, and so does any text other than "false".
    return database.getSetting(view_keys::duplicateCheckWarning) != QStringLiteral("false");
}

namespace detail {

// The key is taken by value because a reference parameter could dangle once the coroutine has
// suspended.
QCoro::Task<std::optional<QString>> readSetting(DocumentDatabase *database, QString key)
{
    auto task = database->run([key](db::AppDatabase &db) { return db.getSetting(key); });
    co_return co_await task;
}

QCoro::Task<void> writeSetting(DocumentDatabase *database, QString key, QString value)
{
    auto task = database->run([key, value](db::AppDatabase &db) { db.setSetting(key, value); });
    co_await task;
}

} // namespace detail

ActivePortfolio::ActivePortfolio(Cell<DocumentDatabase *> &database)
    : Cell(1)
    , m_database(database)
{
    m_documentChanged = m_database.subscribe([this] {
        // Before the first use there is nothing to refresh, so a change of document costs no read.
        if (m_built)
            reload();
    });
}

void ActivePortfolio::ensureBuilt()
{
    if (m_built)
        return;
    m_built = true;
    reload();
}

void ActivePortfolio::reload()
{
    // Portfolio 1 stands until the read answers, and stays if there is no document, no stored id,
    // or text that is not a number.
    publish(1);
    LifeGuard::Token current = m_reads.newRound();
    DocumentDatabase *db = m_database.value();
    if (!db)
        return;
    // The lambda captures nothing and gets its values as parameters: those live in the coroutine's
    // frame, while captures would go with the temporary lambda.
    [](DocumentDatabase *db, LifeGuard::Token current, ActivePortfolio *self) -> QCoro::Task<void> {
        std::optional<QString> text;
        try {
            auto read = detail::readSetting(db, view_keys::activePortfolio);
            text = co_await read;
        } catch (...) {
            co_return;
        }
        // Tested after the wait and before self is used, so a read overtaken by reload() or set()
        // does not publish its old id.
        if (!text || !current)
            co_return;
        bool ok = false;
        const qlonglong id = text->toLongLong(&ok);
        if (ok)
            self->publish(id);
    }(db, std::move(current), this);
}

void ActivePortfolio::set(std::int64_t id)
{
    m_built = true;
    // Ends the round of a read still under way, whose answer would otherwise replace the id chosen
    // here.
    m_reads.endRound();
    publish(id);
    if (DocumentDatabase *db = m_database.value()) {
        // Not awaited: the choice holds for this run even if the write fails.
        [](DocumentDatabase *db, QString text) -> QCoro::Task<void> {
            try {
                auto write = detail::writeSetting(db, view_keys::activePortfolio, text);
                co_await write;
            } catch (...) {
                logSwallowed(lcViewPreferences(), "saving the active portfolio");
            }
        }(db, QString::number(id));
    }
}

std::optional<bool> MemoryUserPreferences::boolValue(const QString &key)
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

void MemoryUserPreferences::setBool(const QString &key, bool value)
{
    m_values[key] = value;
}

std::optional<bool> PlatformUserPreferences::boolValue(const QString &key)
{
    // Settings files hand back text; anything but a boolean is no value.
    const QVariant value = QSettings().value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        if (value.toString() == QStringLiteral("true"))
            return true;
        if (value.toString() == QStringLiteral("false"))
            return false;
    }
    return std::nullopt;
}

void PlatformUserPreferences::setBool(const QString &key, bool value)
{
    QSettings().setValue(key, value);
}

std::optional<QString> PlatformUserPreferences::textValue(const QString &key)
{
    const QVariant value = QSettings().value(key);
    // A stored value of another type is not converted to text but counts as missing.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void PlatformUserPreferences::setText(const QString &key, const QString &value)
{
    QSettings().setValue(key, value);
}

std::optional<QString> MemoryUserPreferences::textValue(const QString &key)
{
    const auto it = m_texts.find(key);
    if (it == m_texts.end())
        return std::nullopt;
    return it->second;
}

void MemoryUserPreferences::setText(const QString &key, const QString &value)
{
    m_texts[key] = value;
}

UserFlagCell::UserFlagCell(UserPreferences &preferences, QString key)
    : m_preferences(preferences)
    , m_key(std::move(key))
{
}

void UserFlagCell::ensureBuilt()
{
    if (m_built)
        return;
    m_built = true;
    bool value = false;
    // If the read throws, value is still false and that is what gets published.
    bestEffort(lcViewPreferences(), "reading a flag",
        [&] { value = m_preferences.boolValue(m_key).value_or(false); });
    publish(AsyncValue<bool>::data(value));
}

void UserFlagCell::set(bool value)
{
    m_built = true;
    // Published before the save, so the flag holds for this run even when saving fails.
    publish(AsyncValue<bool>::data(value));
    bestEffort(lcViewPreferences(), "saving a flag", [&] { m_preferences.setBool(m_key, value); });
}

DisclosureSeenCell::DisclosureSeenCell(UserPreferences &preferences, QString key, Cell<bool> &capturePending)
    : m_flag(preferences, std::move(key))
    , m_capturePending(capturePending)
{
}

void DisclosureSeenCell::ensureBuilt()
{
    if (m_built)
        return;
    m_built = true;
    // While a capture is pending the disclosure counts as seen, without a look at the stored flag.
    publish(m_capturePending.value() ? AsyncValue<bool>::data(true) : m_flag.value());
}

void DisclosureSeenCell::markSeen()
{
    // Nothing is published or saved during a pending capture, so the stored flag stays as it was.
    if (m_capturePending.value())
        return;
    m_built = true;
    publish(AsyncValue<bool>::data(true));
    m_flag.set(true);
}

} // namespace tl
