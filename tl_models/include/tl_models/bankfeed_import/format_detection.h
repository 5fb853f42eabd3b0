#pragma once

#include "tl_models/bankfeed_import/statement.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLocale;

namespace tl {

// The statement vocabulary's guessers: the format from a file name, and a
// date order and a decimal mark from sample texts of a file. Pure.

// A lazily produced sequence of sample texts: each call gives the next one,
// none after the last. A guesser stops calling at the first sample that
// decides, so a sequence over a large file is read only as far as needed.
using SampleSource = std::function<std::optional<QString>()>;

// The samples of a list, in order.
[[nodiscard]] SampleSource samplesOf(QStringList samples);

// From the text after the name's last period, in any case; the contents are
// not looked at.
[[nodiscard]] BankFeedFormat detectBankFeedFormat(const QString &fileName);

// What a file's first characters say it is, before its name is asked.
enum class SniffedContent { unknown, ofx, qif, legacyXml };

// An OFX header or root (OFXHEADER, <OFX, <OFC, <?OFX, also after an XML
// declaration), a QIF header line (!Type, !Account, !Option), or the older
// product's XML export root. Looks at the first few kilobytes only.
[[nodiscard]] SniffedContent sniffContent(QStringView text);

// The statement format by the contents, else by the name.
[[nodiscard]] BankFeedFormat statementFormatOf(const QString &fileName, QStringView text);

// The day with exactly these numbers, or none (29 February of a common year,
// month 13, day 0).
[[nodiscard]] std::optional<QDate> strictCalendarDate(int year, int month, int day);

// comma for a sample ending in a comma and two digits, period for one ending
// in a period and two digits; none when no sample decides.
[[nodiscard]] std::optional<QifDecimalSeparator> detectDecimalSeparator(const SampleSource &samples);
// dayMonthYear when a sample's first number cannot be a month, monthDayYear
// when its second cannot; none when every sample reads either way.
[[nodiscard]] std::optional<QifDateFormat> detectDateFormat(const SampleSource &samples);

// The reading options a person of this locale most likely has: its own
// decimal mark and the order of its short date format. The United States
// keep month-day-year and the period.
[[nodiscard]] QifOptions localeQifOptions(const QLocale &locale);

} // namespace tl
