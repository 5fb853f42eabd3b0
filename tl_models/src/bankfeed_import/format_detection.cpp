/*
 * Decides which kind of statement a text holds and how its dates and decimals are written. Content
 * is sniffed first, and the extension of the file name is consulted just when the content names
 * nothing. The two detectors pull samples one by one from a SampleSource and stop at the first
 * that settles the question, so the source is left advanced to that point. When no sample decides
 * they return nullopt, and localeQifOptions can supply options from a locale without any sample.
 */
#include "tl_models/bankfeed_import/format_detection.h"

#include "statement_text.h"
#include "tl_core/time/calendar_days.h"

#include <QLocale>

#include <memory>

using namespace Qt::StringLiterals;

namespace tl {

// The enumerator's numeric value is the index, so the order of the array must follow the enum's;
// at() throws for a value past the fourth name.
QString textForm(BankFeedFormat format)
{
    static constexpr std::array<const char *, 4> names {"qif", "ofx", "csv", "unknown"};
    return QStringLiteral("BankFeedFormat.") + QLatin1String(names.at(static_cast<std::size_t>(format)));
}

QString textForm(QifDateFormat format)
{
    static constexpr std::array<const char *, 3> names {"monthDayYear", "dayMonthYear", "yearMonthDay"};
    return QStringLiteral("QifDateFormat.") + QLatin1String(names.at(static_cast<std::size_t>(format)));
}

QString textForm(QifDecimalSeparator separator)
{
    return QStringLiteral("QifDecimalSeparator.")
        + (separator == QifDecimalSeparator::period ? QStringLiteral("period") : QStringLiteral("comma"));
}

SampleSource samplesOf(QStringList samples)
{
    // List and position sit behind one shared pointer, so copies of the returned source advance
    // together instead of starting over.
    auto state = std::make_shared<std::pair<QStringList, qsizetype>>(std::move(samples), 0);
    return [state]() -> std::optional<QString> {
        if (state->second >= state->first.size())
            return std::nullopt;
        return state->first.at(state->second++);
    };
}

BankFeedFormat detectBankFeedFormat(const QString &fileName)
{
    // Without a dot lastIndexOf gives -1, the cut starts at 0 and the whole name is taken as the
    // extension: a file called just "qif" counts as QIF.
    const QString extension = fileName.mid(fileName.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    if (extension == u"qif")
        return BankFeedFormat::qif;
    if (extension == u"ofx" || extension == u"qfx" || extension == u"ofc")
        return BankFeedFormat::ofx;
    if (extension == u"csv")
        return BankFeedFormat::csv;
    return BankFeedFormat::unknown;
}

SniffedContent sniffContent(QStringView text)
{
    // No more than the first 4096 characters are looked at, so a longer prologue ends as unknown.
    QStringView head = text.left(4096);
    const auto starts
        = [&head](QLatin1StringView word) { return head.startsWith(word, Qt::CaseInsensitive); };
    const auto skipPast = [&head](QLatin1StringView end) {
        const qsizetype at = head.indexOf(end);
        head = at < 0 ? QStringView() : head.mid(at + end.size());
    };
    // Each pass returns or shortens head, so the loop ends; a prologue part without its end mark
    // empties head, and the next pass returns unknown.
    while (true) {
        head = head.trimmed();
        if (head.startsWith(QChar(0xFEFF))) {
            // trimmed() does not take a byte order mark for white space, so it is cut here and the
            // loop trims again behind it.
            head = head.mid(1);
            continue;
        }
        if (head.isEmpty())
            return SniffedContent::unknown;
        // This test must stand before the general "<?" below, which would skip "<?OFX" as if it
        // were an XML prologue.
        if (starts("OFXHEADER"_L1) || starts("<?OFX"_L1) || starts("<OFX"_L1) || starts("<OFC"_L1))
            return SniffedContent::ofx;
        if (starts("!Type"_L1) || starts("!Account"_L1) || starts("!Option"_L1))
            return SniffedContent::qif;
        if (head.startsWith("<TilloraDocument"_L1))
            return SniffedContent::legacyXml;
        // The prologue of an XML file names nothing yet.
        if (starts("<?"_L1))
            skipPast("?>"_L1);
        else if (starts("<!--"_L1))
            skipPast("-->"_L1);
        else if (starts("<!"_L1))
            skipPast(">"_L1);
        else
            return SniffedContent::unknown;
    }
}

BankFeedFormat statementFormatOf(const QString &fileName, QStringView text)
{
    switch (sniffContent(text)) {
    case SniffedContent::ofx:
        return BankFeedFormat::ofx;
    case SniffedContent::qif:
        return BankFeedFormat::qif;
    case SniffedContent::legacyXml:
        // Returned directly, not left to the extension: such a document named "x.csv" must not be
        // read as CSV.
        return BankFeedFormat::unknown;
    case SniffedContent::unknown:
        break;
    }
    return detectBankFeedFormat(fileName);
}

std::optional<QDate> strictCalendarDate(int year, int month, int day)
{
    const QDate date = calendarDate(year, month, day);
    // Besides validity, each field is compared with the request, so a date that came back
    // different from the one asked for is refused.
    if (!date.isValid() || calendarYear(date) != year || date.month() != month || date.day() != day)
        return std::nullopt;
    return date;
}

namespace {

// The text ends with `mark` and exactly two ASCII digits.
bool endsWithMarkAndTwoDigits(const QString &text, QChar mark)
{
    const qsizetype n = text.size();
    if (n < 3 || text.at(n - 3) != mark)
        return false;
    return isAsciiDigit(text.at(n - 2)) && isAsciiDigit(text.at(n - 1));
}

} // namespace

// "1.234,56" gives comma and "1,234.56" gives period; "1,234" ends in three digits, says nothing,
// and the next sample is read.
std::optional<QifDecimalSeparator> detectDecimalSeparator(const SampleSource &samples)
{
    while (const std::optional<QString> sample = samples()) {
        const QString text = sample->trimmed();
        if (text.isEmpty())
            continue;
        if (endsWithMarkAndTwoDigits(text, QLatin1Char(',')))
            return QifDecimalSeparator::comma;
        if (endsWithMarkAndTwoDigits(text, QLatin1Char('.')))
            return QifDecimalSeparator::period;
    }
    return std::nullopt;
}

std::optional<QifDateFormat> detectDateFormat(const SampleSource &samples)
{
    while (const std::optional<QString> sample = samples()) {
        const QStringList parts = dateParts(*sample);
        // A date that begins with a four-digit year tells nothing about the order of day and month
        // in the other form.
        if (parts.size() < 3 || parts.first().size() == 4)
            continue;
        const std::optional<int> first = wholeNumber(parts.first());
        const std::optional<int> second = wholeNumber(parts.at(1));
        // One number above 12 must be the day: 25/03 is day first, 03/25 is month first, and 03/04
        // leaves the question to the next sample.
        if (first && second && *first > 12 && *second <= 12)
            return QifDateFormat::dayMonthYear;
        if (first && second && *second > 12 && *first <= 12)
            return QifDateFormat::monthDayYear;
    }
    return std::nullopt;
}

QifOptions localeQifOptions(const QLocale &locale)
{
    if (locale.territory() == QLocale::UnitedStates)
        return {QifDateFormat::monthDayYear, QifDecimalSeparator::period};
    QifOptions options;
    options.decimalSeparator
        = locale.decimalPoint() == u"," ? QifDecimalSeparator::comma : QifDecimalSeparator::period;
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype day = format.indexOf(QLatin1Char('d'));
    const qsizetype month = format.indexOf(QLatin1Char('M'));
    const qsizetype year = format.indexOf(QLatin1Char('y'));
    // The order of the pattern letters decides: "yyyy-MM-dd" has y first, "dd.MM.yy" has d before
    // M. A pattern lacking d or M, and not starting with the year, falls to monthDayYear.
    if (year >= 0 && (day < 0 || year < day) && (month < 0 || year < month))
        options.dateFormat = QifDateFormat::yearMonthDay;
    else if (day >= 0 && month >= 0 && day < month)
        options.dateFormat = QifDateFormat::dayMonthYear;
    else
        options.dateFormat = QifDateFormat::monthDayYear;
    return options;
}

} // namespace tl
