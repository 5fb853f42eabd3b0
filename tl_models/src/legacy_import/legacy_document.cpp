/*
 * Turns the JSON text of a legacy export into typed records, lenient about single fields and
 * strict about the frame. readLegacyJson parses the text, insists on an object at the top and
 * passes it to LegacyDocument::fromJson, which reads each section and hands most elements to the
 * fromJson of their record type. These share small readers that answer an unusable value with a
 * fallback or an empty optional. A date with readable parts beyond the calendar throws
 * FormatFailure instead. readKeptExport runs the same path for callers that want an empty optional
 * rather than an exception.
 */
#include "tl_models/legacy_import/legacy_document.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"

#include <cmath>
#include <limits>

namespace tl {

namespace {

// ---- value readers ----------------------------------------------------------

LegacyValue field(const LegacyMap &json, const char *key)
{
    // A missing key comes back as a null value, so the readers below treat absent and null alike.
    // Only readUid asks the map itself.
    return json.value(QLatin1StringView(key));
}

QString readStr(const LegacyValue &v)
{
    return legacyTextForm(v);
}

// Reads an integer from whatever kind the field has. Text goes through legacyIntegerText, so "42"
// gives 42 and "2.5" gives nothing. Booleans, lists and maps take the same way and end up empty,
// because their text form is no integer.
std::optional<std::int64_t> readIntN(const LegacyValue &v)
{
    switch (v.kind()) {
    case LegacyValue::Kind::null:
        return std::nullopt;
    case LegacyValue::Kind::integer:
        return v.toInteger();
    case LegacyValue::Kind::real: {
        // The fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2. NaN has to leave
        // before the comparisons, since it is false in both and would reach the cast, which is
        // undefined for it.
        const double d = std::trunc(v.toReal());
        if (std::isnan(d))
            return std::nullopt;
        // Beyond 64 bits the nearest end of the range.
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<std::int64_t>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        return std::int64_t(d);
    }
    default:
        return legacyIntegerText(legacyTextForm(v));
    }
}

std::int64_t readInt(const LegacyValue &v, std::int64_t fallback = 0)
{
    return readIntN(v).value_or(fallback);
}

// For fields that point at another record: 0 means no reference, just like null or unreadable
// text. A record's own ID is read with readIntN instead, which keeps a 0.
LegacyId readRefId(const LegacyValue &v)
{
    const std::optional<std::int64_t> id = readIntN(v);
    if (id && *id == 0)
        return std::nullopt;
    return id;
}

// Only 1 counts as true among numbers, so 2 or -1 is false. Text is compared after trimming and
// lowering, so " TRUE " is true, while "yes" is false.
bool readBool(const LegacyValue &v)
{
    switch (v.kind()) {
    case LegacyValue::Kind::boolean:
        return v.toBool();
    case LegacyValue::Kind::integer:
        return v.toInteger() == 1;
    case LegacyValue::Kind::real:
        return v.toReal() == 1.0;
    case LegacyValue::Kind::text: {
        const QString t = v.toText().trimmed().toLower();
        return t == QLatin1StringView("true") || t == QLatin1StringView("1");
    }
    default:
        return false;
    }
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Plain decimal notation: sign, digits, point, digits, exponent; at least one
// digit before or after the point.
bool isPlainDecimal(QStringView t)
{
    qsizetype i = 0;
    const qsizetype n = t.size();
    if (i < n && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ++i;
    qsizetype digits = 0;
    while (i < n && isDigit(t[i])) {
        ++i;
        ++digits;
    }
    if (i < n && t[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && isDigit(t[i])) {
            ++i;
            ++digits;
        }
    }
    // Counts the digits on both sides of the point together, so "5." and ".5" pass while "." and
    // "-" do not.
    if (digits == 0)
        return false;
    if (i < n && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
            ++i;
        qsizetype expDigits = 0;
        while (i < n && isDigit(t[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    // Anything left over fails the whole text, such as the comma in "1,234.50" or a trailing
    // blank. Callers trim first.
    return i == n;
}

// Numbers pass through their text form, so a JSON 0.1 reaches the decimal parser as "0.1" and not
// as the longer binary expansion of the double. The result is empty for null and for text that is
// not plain decimal.
std::optional<Decimal> readMoneyN(const LegacyValue &v)
{
    if (v.isNull())
        return std::nullopt;
    return legacyDecimalText(legacyTextForm(v).trimmed());
}

Decimal readMoney(const LegacyValue &v)
{
    return readMoneyN(v).value_or(Decimal());
}

// As readMoney, keeping the text of a field that is there but no number.
Decimal readMoney(const LegacyMap &json, const char *name, QList<LegacyUnreadNumber> &unread)
{
    // "1,234.50" gives a zero amount and an entry with the field name and that text in unread.
    // Null, a missing key and blank text also give zero but leave no entry, since there is nothing
    // to keep.
    const LegacyValue &v = field(json, name);
    const std::optional<Decimal> read = readMoneyN(v);
    if (!read && !v.isNull())
        if (const QString text = legacyTextForm(v).trimmed(); !text.isEmpty())
            unread.append({QLatin1String(name), text});
    return read.value_or(Decimal());
}

QDate unixEpochDay()
{
    return QDate(1970, 1, 1);
}

// Takes year, month and day from the first ten characters, so "2024-03-15T10:00:00" is read as
// "2024-03-15". Without exactly three integer parts the result is 1970-01-01, which includes null
// and empty text. Parts that are readable but too large still throw from legacyRolledDate:
// "300000-1-1" is ten characters long and lies past the calendar's end.
QDate readDate(const LegacyValue &v)
{
    QString t = legacyTextForm(v);
    if (t.size() >= 10)
        t.truncate(10);
    const QList<QStringView> pieces = QStringView(t).split(QLatin1Char('-'));
    if (pieces.size() != 3)
        return unixEpochDay();
    std::int64_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const std::optional<std::int64_t> part = legacyIntegerText(pieces[i]);
        if (!part)
            return unixEpochDay();
        parts[i] = *part;
    }
    return legacyRolledDate(parts[0], parts[1], parts[2]);
}

std::optional<QDate> readDateN(const LegacyValue &v)
{
    // Only null and empty text count as no date. Other unreadable text still becomes 1970-01-01
    // through readDate.
    if (v.isNull() || legacyTextForm(v).isEmpty())
        return std::nullopt;
    return readDate(v);
}

QList<LegacyMap> readObjList(const LegacyValue &v)
{
    QList<LegacyMap> out;
    // A value that is not a list yields an empty one from toList, so a missing section simply has
    // no records. Elements that are not objects are dropped without notice.
    for (const LegacyValue &element : v.toList()) {
        if (element.isMap())
            out.append(element.toMap());
    }
    return out;
}

std::optional<QString> readUid(const LegacyMap &json)
{
    // Looks the key up directly, so that absent or null gives an empty optional while an empty
    // string stays a present, empty UID. A numeric UID becomes its text.
    const LegacyValue *v = json.find(QStringLiteral("UID"));
    if (!v || v->isNull())
        return std::nullopt;
    return legacyTextForm(*v);
}

QList<std::int64_t> readTagIds(const LegacyMap &json)
{
    QList<std::int64_t> out;
    for (const LegacyMap &tag : readObjList(field(json, "Tags"))) {
        const LegacyValue v = field(tag, "TagID");
        if (v.isNull())
            continue;
        if (const std::optional<std::int64_t> id = readIntN(v))
            out.append(*id);
    }
    return out;
}

// Needs only a static fromJson that takes a LegacyMap. The order of the list is kept, and an
// exception from one record ends the whole read.
template<class Record> QList<Record> readRecords(const LegacyValue &v)
{
    QList<Record> out;
    for (const LegacyMap &json : readObjList(v))
        out.append(Record::fromJson(json));
    return out;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    // C++ division rounds toward zero, so the quotient goes down by one when there is a remainder
    // and the signs differ: -1 / 12 is 0 in C++ and -1 here. Months before year 0 need this to
    // land in the right year.
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days from 1970-01-01 to the first of a month, proleptic Gregorian with an
// astronomical year (year 0 is 1 BC).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d)
{
    // Counts the year from March, so that the leap day is its last day and needs no special case.
    // January and February therefore belong to the year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    // Days since 1 March, with March as month 0. For 1970-01-01 the year is 1969 and the month 10,
    // so doy is (153 * 10 + 2) / 5 = 306. With era 4 and yoe 369, doe is 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

[[noreturn]] void dateOutOfRange(std::int64_t year, std::int64_t month, std::int64_t day)
{
    throw FormatFailure(msg::importLegacyDateOutOfRange(),
        QStringLiteral("date %1-%2-%3 is beyond the calendar's range").arg(year).arg(month).arg(day));
}

} // namespace

// Reads a whole text as a signed 64-bit integer, decimal or hexadecimal with 0x after the optional
// sign: "0x1F" is 31 and "-0x10" is -16. Blanks around it are ignored. No digits, a stray
// character or a value out of range gives an empty optional, never a shortened or clamped number.
std::optional<std::int64_t> legacyIntegerText(QStringView text)
{
    const QStringView t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    // Asks for the x as well, so that a plain "0" or "007" stays decimal.
    if (i + 1 < t.size() && t[i] == QLatin1Char('0')
        && (t[i + 1] == QLatin1Char('x') || t[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= t.size())
        return std::nullopt;
    // Accumulated as a negative number so that the most negative value fits.
    std::int64_t value = 0;
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // Tests before multiplying, because signed overflow is undefined. For base 10 and digit 8
        // the limit is -922337203685477580, which still leads exactly to the minimum. With digit 9
        // the limit is one closer to zero, and the same prefix is refused.
        if (value < (min + digit) / base)
            return std::nullopt;
        value = value * base - digit;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus is out of
    // range, and negating it would overflow.
    if (value == min)
        return std::nullopt;
    return -value;
}

std::optional<Decimal> legacyDecimalText(QStringView text)
{
    // Checks the notation first, so that what counts as a number is decided here and not by
    // whatever else Decimal::tryParse may accept.
    if (!isPlainDecimal(text))
        return std::nullopt;
    return Decimal::tryParse(text);
}

bool legacyTextBeginsWith(QStringView text, QChar c)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i].isSpace() || text[i] == QChar(0xFEFF)))
        ++i;
    return i < text.size() && text[i] == c;
}

// Months and days outside their usual range roll over into the neighbouring ones instead of
// failing: 2024-02-30 becomes 2024-03-01, and day 0 is the last day of the month before. Throws
// FormatFailure when the result leaves the calendar.
QDate legacyRolledDate(std::int64_t year, std::int64_t month, std::int64_t day)
{
    // The calendar holds 100,000,000 days either side of 1970; these bounds
    // keep the arithmetic below inside 64 bits.
    constexpr std::int64_t kMaxDays = 100'000'000;
    if (std::abs(year) > 1'000'000 || std::abs(month) > 12'000'000 || std::abs(day) > 4 * kMaxDays)
        dateOutOfRange(year, month, day);
    // Puts year and month on one scale counted from zero. For 2023 and month 14 that is 24289,
    // which splits into year 2024 and month 2.
    const std::int64_t months = year * 12 + (month - 1);
    const std::int64_t y = floorDiv(months, 12);
    const std::int64_t m = months - y * 12 + 1;
    // Only the first of the month goes through the calendar formula; the day is then added as a
    // plain offset, which is what lets it run past the month's end.
    const std::int64_t days = daysFromCivil(y, m, 1) + (day - 1);
    // The bounds above are coarse and this one is exact: year 300000 passes there, but lies some
    // 108.9 million days after 1970 and is refused here.
    if (std::abs(days) > kMaxDays)
        dateOutOfRange(year, month, day);
    // 2440588 is the Julian day number of 1970-01-01, the day from which days is counted.
    return QDate::fromJulianDay(days + 2440588);
}

LegacyCurrency LegacyCurrency::fromJson(const LegacyMap &json)
{
    return {readUid(json), readIntN(field(json, "ID")), readStr(field(json, "Name")),
        readStr(field(json, "Symbol"))};
}

LegacyAccount LegacyAccount::fromJson(const LegacyMap &json)
{
    LegacyAccount a;
    a.uid = readUid(json);
    a.id = readIntN(field(json, "ID"));
    a.name = readStr(field(json, "Name"));
    a.number = readStr(field(json, "Number"));
    a.currencyId = readRefId(field(json, "CurrencyID"));
    a.bankId = readRefId(field(json, "BankID"));
    a.groupId = readRefId(field(json, "GroupID"));
    a.closed = readBool(field(json, "Closed"));
    // Text that is no number is kept in unreadNumbers for this field only. In Limit and Apr it
    // turns into zero without an entry.
    a.initialBalance = readMoney(json, "InitialBalance", a.unreadNumbers);
    a.limit = readMoney(field(json, "Limit"));
    a.apr = readMoney(field(json, "Apr"));
    a.comment = readStr(field(json, "Comment"));
    a.hideReconciled = readBool(field(json, "HideReconciled"));
    return a;
}

LegacyAddress LegacyAddress::fromJson(const LegacyMap &json)
{
    LegacyAddress a;
    a.street = readStr(field(json, "Street"));
    a.city = readStr(field(json, "City"));
    a.state = readStr(field(json, "State"));
    a.zip = readStr(field(json, "Zip"));
    a.country = readStr(field(json, "Country"));
    a.homePhone = readStr(field(json, "HomePhone"));
    a.workPhone = readStr(field(json, "WorkPhone"));
    a.mobilePhone = readStr(field(json, "MobilePhone"));
    a.fax = readStr(field(json, "Fax"));
    a.pager = readStr(field(json, "Pager"));
    a.email = readStr(field(json, "Email"));
    a.webSite = readStr(field(json, "WebSite"));
    a.comment = readStr(field(json, "Comment"));
    return a;
}

LegacyPayee LegacyPayee::fromJson(const LegacyMap &json)
{
    LegacyPayee p;
    p.uid = readUid(json);
    p.id = readIntN(field(json, "ID"));
    p.name = readStr(field(json, "Name"));
    p.comment = readStr(field(json, "Comment"));
    p.state = readInt(field(json, "State"));
    // An address that is null, text or a list leaves p.address as it was constructed.
    const LegacyValue address = field(json, "Address");
    if (address.isMap())
        p.address = LegacyAddress::fromJson(address.toMap());
    return p;
}

LegacyCategory LegacyCategory::fromJson(const LegacyMap &json)
{
    LegacyCategory c;
    c.uid = readUid(json);
    c.id = readIntN(field(json, "ID"));
    c.name = readStr(field(json, "Name"));
    c.fullName = readStr(field(json, "FullName"));
    c.comment = readStr(field(json, "Comment"));
    c.budgetLimit = readMoney(field(json, "BudgetLimit"));
    c.budgetPeriod = readIntN(field(json, "BudgetPeriod"));
    c.code = readStr(field(json, "Code"));
    c.vat = readStr(field(json, "VAT"));
    return c;
}

LegacyTag LegacyTag::fromJson(const LegacyMap &json)
{
    return {readUid(json), readIntN(field(json, "ID")), readStr(field(json, "Name")),
        readIntN(field(json, "Color")).value_or(0xFF888888)};
}

LegacyBank LegacyBank::fromJson(const LegacyMap &json)
{
    LegacyBank b;
    b.uid = readUid(json);
    b.id = readIntN(field(json, "ID"));
    b.name = readStr(field(json, "Name"));
    b.address = readStr(field(json, "Address"));
    b.phone = readStr(field(json, "Phone"));
    b.webAddress = readStr(field(json, "WebAddress"));
    b.bankNumber = readStr(field(json, "BankNumber"));
    b.swiftCode = readStr(field(json, "SwiftCode"));
    b.transferCode = readStr(field(json, "TransferCode"));
    b.comment = readStr(field(json, "Comment"));
    return b;
}

LegacySplit LegacySplit::fromJson(const LegacyMap &json)
{
    LegacySplit s;
    s.categoryId = readRefId(field(json, "CategoryID"));
    s.amount = readMoney(json, "Amount", s.unreadNumbers);
    s.comment = readStr(field(json, "Comment"));
    s.transferAccountId = readRefId(field(json, "TransferAccountID"));
    // Stays optional, so that a missing or unreadable transfer amount can be told from a real
    // zero. Amount above falls back to zero instead.
    s.transferAmount = readMoneyN(field(json, "TransferAmount"));
    s.transferStatus = readIntN(field(json, "TransferStatus"));
    s.expression = readStr(field(json, "Expression"));
    s.transferExpression = readStr(field(json, "TransferExpression"));
    return s;
}

LegacyInvestmentTransaction LegacyInvestmentTransaction::fromJson(const LegacyMap &json)
{
    LegacyInvestmentTransaction t;
    // The second argument stands in when the field is missing, null or unreadable. A 0 in the
    // export is a value and is kept.
    t.type = readInt(field(json, "Type"), 1);
    t.investmentId = readRefId(field(json, "InvestmentID"));
    t.count = readMoney(field(json, "Count"));
    t.price = readMoney(field(json, "Price"));
    t.commission = readMoney(field(json, "Commission"));
    t.dividend = readMoney(field(json, "Dividend"));
    return t;
}

LegacyTransaction LegacyTransaction::fromJson(const LegacyMap &json)
{
    LegacyTransaction t;
    t.uid = readUid(json);
    t.id = readIntN(field(json, "ID"));
    // Read as a plain integer, so an account ID of 0 survives here, while the payee, category and
    // transfer account treat 0 as no reference.
    t.accountId = readIntN(field(json, "AccountID"));
    t.date = readDate(field(json, "Date"));
    t.type = readInt(field(json, "Type"), 2);
    t.payeeId = readRefId(field(json, "PayeeID"));
    t.categoryId = readRefId(field(json, "CategoryID"));
    t.amount = readMoney(json, "Amount", t.unreadNumbers);
    t.comment = readStr(field(json, "Comment"));
    t.status = readInt(field(json, "Status"));
    t.number = readStr(field(json, "Number"));
    t.transferNumber = readStr(field(json, "TransferNumber"));
    t.transferAccountId = readRefId(field(json, "TransferAccountID"));
    t.transferAmount = readMoneyN(field(json, "TransferAmount"));
    t.transferStatus = readIntN(field(json, "TransferStatus"));
    t.extType = readInt(field(json, "ExtType"));
    const LegacyValue investment = field(json, "InvestmentTransaction");
    if (investment.isMap())
        t.investmentTransaction = LegacyInvestmentTransaction::fromJson(investment.toMap());
    t.tagIds = readTagIds(json);
    t.splits = readRecords<LegacySplit>(field(json, "Splits"));
    return t;
}

LegacyExchangeRate LegacyExchangeRate::fromJson(const LegacyMap &json)
{
    // The values fill the members by position, so their order must follow the declaration in the
    // header. The rate's date may be absent, whereas the readDate used for transactions and prices
    // always gives a day.
    return {readUid(json), readRefId(field(json, "SourceCurrencyID")),
        readRefId(field(json, "TargetCurrencyID")), readMoney(field(json, "Rate")),
        readDateN(field(json, "Date"))};
}

LegacyInvestmentPrice LegacyInvestmentPrice::fromJson(const LegacyMap &json)
{
    LegacyInvestmentPrice p;
    p.date = readDate(field(json, "Date"));
    p.price = readMoney(field(json, "Price"));
    p.change = readMoney(field(json, "Change"));
    p.open = readMoney(field(json, "Open"));
    p.volume = readMoney(field(json, "Volume"));
    p.pe = readMoney(field(json, "PE"));
    p.eps = readMoney(field(json, "EPS"));
    p.divYield = readMoney(field(json, "DivYield"));
    p.week52Low = readMoney(field(json, "52WeekLow"));
    p.week52High = readMoney(field(json, "52WeekHigh"));
    return p;
}

LegacyInvestment LegacyInvestment::fromJson(const LegacyMap &json)
{
    LegacyInvestment i;
    i.uid = readUid(json);
    i.id = readIntN(field(json, "ID"));
    i.name = readStr(field(json, "Name"));
    i.symbol = readStr(field(json, "Symbol"));
    i.type = readInt(field(json, "Type"));
    i.currencyId = readRefId(field(json, "CurrencyID"));
    i.comment = readStr(field(json, "Comment"));
    i.extractor = readStr(field(json, "Extractor"));
    i.divideBy100 = readBool(field(json, "DivideBy100"));
    i.autoDownloadEnabled = readBool(field(json, "AutoDownloadEnabled"));
    i.prices = readRecords<LegacyInvestmentPrice>(field(json, "Prices"));
    return i;
}

LegacyBill LegacyBill::fromJson(const LegacyMap &json)
{
    // The newer key wins; the older one stands in only when it is absent or null.
    const auto either = [&json](const char *key, const char *older) {
        const LegacyValue v = field(json, key);
        return v.isNull() ? field(json, older) : v;
    };
    LegacyBill b;
    b.id = readIntN(field(json, "ID"));
    b.name = readStr(field(json, "Name"));
    b.accountId = readRefId(field(json, "AccountID"));
    b.payeeId = readRefId(field(json, "PayeeID"));
    b.categoryId = readRefId(field(json, "CategoryID"));
    b.amount = readMoney(field(json, "Amount"));
    // Only null lets the older key in. If TransactionType holds unreadable text, the result is the
    // fallback 2, even when Type has a usable number.
    b.type = readInt(either("TransactionType", "Type"), 2);
    b.frequency = readInt(either("Frequency", "Period"), 4);
    b.nextDate = readDate(field(json, "NextDate"));
    b.automatic = readBool(field(json, "Automatic"));
    b.comment = readStr(field(json, "Comment"));
    b.leadDays = readInt(field(json, "LeadDays"));
    b.transferAccountId = readRefId(field(json, "TransferAccountID"));
    b.transferAmount = readMoneyN(field(json, "TransferAmount"));
    b.numberOfPayments = readInt(field(json, "NumberOfPayments"));
    // Trimmed here, so an expression of blanks only becomes empty. The expressions inside the
    // splits keep their blanks.
    b.expression = readStr(field(json, "Expression")).trimmed();
    b.transferExpression = readStr(field(json, "TransferExpression")).trimmed();
    b.splits = readRecords<LegacySplit>(field(json, "Splits"));
    b.tagIds = readTagIds(json);
    return b;
}

LegacyDocument LegacyDocument::fromJson(const LegacyMap &json)
{
    LegacyDocument d;
    d.currencies = readRecords<LegacyCurrency>(field(json, "Currencies"));
    for (const LegacyMap &group : readObjList(field(json, "AccountGroups")))
        d.accountGroups.append({readUid(group), readIntN(field(group, "ID")), readStr(field(group, "Name"))});
    d.accounts = readRecords<LegacyAccount>(field(json, "Accounts"));
    d.payees = readRecords<LegacyPayee>(field(json, "Payees"));
    d.categories = readRecords<LegacyCategory>(field(json, "Categories"));
    d.transactions = readRecords<LegacyTransaction>(field(json, "Transactions"));
    d.exchangeRates = readRecords<LegacyExchangeRate>(field(json, "ExchangeRates"));
    d.bills = readRecords<LegacyBill>(field(json, "Bills"));
    d.investments = readRecords<LegacyInvestment>(field(json, "Investments"));
    d.banks = readRecords<LegacyBank>(field(json, "Banks"));
    d.tags = readRecords<LegacyTag>(field(json, "Tags"));
    // These four lists stay untyped: their elements are kept as they were parsed, including any
    // that are not objects, and a missing list is empty.
    d.importRules = field(json, "ImportRules").toList();
    d.favoriteReports = field(json, "FavoriteReports").toList();
    d.transactionCategories = field(json, "TransactionCategories").toList();
    d.receipts = field(json, "Zidovudo").toList();
    for (const LegacyMap &limit : readObjList(field(json, "BudgetLimits"))) {
        d.budgetLimits.append({readRefId(field(limit, "CategoryID")), readDate(field(limit, "Month")),
            readMoney(field(limit, "Limit"))});
    }
    const LegacyValue settings = field(json, "UserSettings");
    // Without an object here userSettings stays as constructed, defaultCurrencyId is not set, and
    // the fiscal year functions find no fields to read.
    if (settings.isMap()) {
        d.userSettings = settings.toMap();
        d.defaultCurrencyId = readRefId(field(d.userSettings, "CurrencyID"));
    }
    // Keeps the full tree, including keys that none of the readers asks for. Nested lists and maps
    // are shared with the parsed value and not copied.
    d.raw = json;
    return d;
}

std::optional<std::int64_t> LegacyDocument::fiscalYearMonth() const
{
    const std::optional<std::int64_t> month = readIntN(field(userSettings, "FiscalYearMonth"));
    const std::optional<std::int64_t> day = readIntN(field(userSettings, "FiscalYearDay"));
    // Month and day count only as a pair: month 4 with day 0 gives no month either. fiscalYearDay
    // relies on this by asking for the month first, so both functions are filled or both are
    // empty.
    if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31)
        return std::nullopt;
    return month;
}

std::optional<std::int64_t> LegacyDocument::fiscalYearDay() const
{
    if (!fiscalYearMonth())
        return std::nullopt;
    return readIntN(field(userSettings, "FiscalYearDay"));
}

// Throws FormatFailure when the top value is a list, text or number. Failures from the parser and
// from dates beyond the calendar pass through to the caller.
LegacyDocument readLegacyJson(QStringView text)
{
    const LegacyValue top = parseLegacyJsonText(text);
    if (!top.isMap())
        throw FormatFailure(
            msg::importLegacyNotJsonExport(), QStringLiteral("top-level JSON value is not an object"));
    return LegacyDocument::fromJson(top.toMap());
}

std::optional<LegacyDocument> readKeptExport(QStringView text)
{
    // A byte-order mark passes this test and still breaks the JSON.
    if (!legacyTextBeginsWith(text, QLatin1Char('{')))
        return std::nullopt;
    try {
        return readLegacyJson(text);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace tl
