/*
 * Keeps the document's base currency as two settings, the currency id and the time of the choice
 * in seconds, and exchanges it as one fixed record. A local choice is stamped and queued in
 * pending_changes, and readRow builds the payload from the current base currency. An incoming
 * payload goes through apply, which validates it, compares the stamps and then either adopts it or
 * keeps the local choice. The later stamp wins, and the currency code settles a tie.
 */
#include "tl_data_services/base_currency.h"

#include "tl_core/message_ids.h"
#include "tl_store/store_access.h"
#include "tl_store/currency_store.h"

namespace tl::db {

namespace {
const QString kId = QStringLiteral("document.defaultCurrencyId");
const QString kChosenAt = QStringLiteral("document.defaultCurrencyChosenAt");
} // namespace

FixedRecordMalformed::FixedRecordMalformed(QString field)
    : Failure(FailureReason::format, msg::syncRecordMalformed(),
          QStringLiteral("fixed record malformed in field %1").arg(field))
    , m_field(std::move(field))
{
}

// A missing, unreadable or non-positive stamp means that nobody has chosen explicitly. In that
// state readRow gives no record and apply takes any valid incoming choice.
std::optional<std::int64_t> BaseCurrencyChoice::explicitBaseCurrencyStamp()
{
    const std::optional<qint64> stamp = detail::parseInteger(m_db.getSetting(kChosenAt));
    if (!stamp || *stamp < 1)
        return std::nullopt;
    return *stamp;
}

void BaseCurrencyChoice::chooseBaseCurrency(std::int64_t currencyId)
{
    m_db.transaction([&] {
        const std::int64_t previous = explicitBaseCurrencyStamp().value_or(0);
        const std::int64_t now = m_db.now().toSecsSinceEpoch();
        // Stamps must rise with each choice even when the clock stands still or runs back: after a
        // choice at 1000, one made at 990 is stamped 1001. Otherwise the new choice could lose to
        // the one it replaces.
        const std::int64_t stamp = now > previous ? now : previous + 1;
        m_db.setSetting(kId, QString::number(currencyId));
        m_db.setSetting(kChosenAt, QString::number(stamp));
        queueBaseCurrencyAt(stamp);
    });
}

// Takes the stamp from the caller instead of the clock, so queuing an old choice again does not
// make it look newer.
void BaseCurrencyChoice::queueBaseCurrencyAt(std::int64_t stampSeconds)
{
    detail::execute(m_db,
        QStringLiteral(
            "INSERT OR REPLACE INTO pending_changes (record_uid, record_type, updated_at, deleted_at) VALUES "
            "(?, ?, ?, 0)"),
        {recordUid, recordType, stampSeconds});
}

// Stores the incoming stamp unchanged and queues nothing, so an adopted choice is not sent out as
// a new one. The notification follows the transaction, and a failed write skips it.
void BaseCurrencyChoice::adoptBaseCurrency(std::int64_t currencyId, std::int64_t stampSeconds)
{
    m_db.transaction([&] {
        m_db.setSetting(kId, QString::number(currencyId));
        m_db.setSetting(kChosenAt, QString::number(stampSeconds));
    });
    if (m_changes)
        m_changes->notify();
}

std::int64_t BaseCurrencyChoice::addCurrencyRow(
    const QString &code, int decimals, const QString &name, const QString &symbol)
{
    return CurrencyStore(m_db).insertCurrency(code, name, symbol, decimals);
}

std::optional<QJsonObject> BaseCurrencyChoice::readRow()
{
    if (!explicitBaseCurrencyStamp())
        return std::nullopt;
    const std::optional<Currency> base = CurrencyStore(m_db).baseCurrencyRow();
    if (!base)
        return std::nullopt;
    return QJsonObject {{QStringLiteral("$w"), 2}, {QStringLiteral("code"), base->code},
        {QStringLiteral("name"), base->name}, {QStringLiteral("symbol"), base->symbol},
        {QStringLiteral("decimals"), static_cast<qint64>(base->decimalPlaces)}};
}

ApplyOutcome BaseCurrencyChoice::apply(
    const QString &uid, const QJsonObject &payload, std::int64_t incomingMillis)
{
    Q_UNUSED(uid);
    const QJsonValue code = payload.value(QStringLiteral("code"));
    if (!code.isString() || code.toString().isEmpty() || code.toString().size() > 8)
        throw FixedRecordMalformed(QStringLiteral("code"));
    const QJsonValue name = payload.value(QStringLiteral("name"));
    // The symbol may be missing, and a currency row created from the payload then gets an empty
    // one.
    const QJsonValue symbol = payload.value(QStringLiteral("symbol"));
    if (!name.isString() || !(symbol.isString() || symbol.isUndefined()))
        throw FixedRecordMalformed(QStringLiteral("name"));
    const QJsonValue decimals = payload.value(QStringLiteral("decimals"));
    const double d = decimals.toDouble(-1);
    if (!decimals.isDouble() || d != static_cast<double>(static_cast<int>(d)) || d < 0 || d > 4)
        throw FixedRecordMalformed(QStringLiteral("decimals"));

    // Stored stamps are whole seconds, so the milliseconds are cut off: 5999 becomes 5, and
    // changes within the same second count as a tie.
    const std::int64_t incoming = incomingMillis / 1000;
    if (const std::optional<std::int64_t> local = explicitBaseCurrencyStamp()) {
        if (incoming < *local) {
            // The local choice is newer, so it is queued again under its own stamp to replace the
            // older one elsewhere.
            queueBaseCurrencyAt(*local);
            return {.kind = ApplyOutcome::Kind::noop, .reason = NoopReason::lwwLost};
        }
        if (incoming == *local) {
            const std::optional<Currency> base = CurrencyStore(m_db).baseCurrencyRow();
            if (base && base->code == code.toString())
                return {.kind = ApplyOutcome::Kind::noop, .reason = NoopReason::identical};
            // On a tie the code that sorts first wins, whichever side holds it, so both sides
            // settle on the same currency. Local "EUR" against incoming "USD" stays and is queued;
            // local "USD" against "EUR" falls through and is replaced, as is a local choice whose
            // currency row is not found.
            if (base && base->code < code.toString()) {
                queueBaseCurrencyAt(*local);
                return {.kind = ApplyOutcome::Kind::noop, .reason = NoopReason::tieKeptLocal};
            }
        }
    }
    // A currency that already has the code is reused with its own name, symbol and decimals; the
    // payload's values serve only to create a missing one.
    std::optional<std::int64_t> id = CurrencyStore(m_db).lowestCurrencyIdWithCode(code.toString());
    if (!id)
        id = addCurrencyRow(code.toString(), static_cast<int>(d), name.toString(), symbol.toString());
    adoptBaseCurrency(*id, incoming);
    return {.kind = ApplyOutcome::Kind::applied, .stampSeconds = incoming};
}

} // namespace tl::db
