#pragma once

// How a fuzz input's first bytes choose a reader's settings, shared by the
// harnesses and the test that replays their corpus, so a saved input means
// the same call in both.

#include "tl_models/bankfeed_import/qif_csv_readers.h"
#include "tl_models/bankfeed_import/statement.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace tl::fuzz {

inline QifOptions optionsFromByte(std::uint8_t byte)
{
    return {static_cast<QifDateFormat>(byte % 3),
        (byte / 3) % 2 ? QifDecimalSeparator::comma : QifDecimalSeparator::period};
}

struct QifInput {
    QifOptions options;
    QString text;
};

// One byte of options, then the file.
inline QifInput qifInput(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    return {optionsFromByte(static_cast<std::uint8_t>(bytes.at(0))), QString::fromUtf8(bytes.mid(1))};
}

struct CsvInput {
    QChar delimiter = u',';
    CsvColumnMap columns;
    QifOptions options;
    QString text;
};

// A delimiter byte, nine column bytes (-1 to 10), an options byte, the file.
// The delimiter byte's top bit takes the layout the file's header names
// instead, its next bit reads amounts in cents, and its bits 2-4 give the
// sign column (-1 to 6); the options byte's upper part gives the header row
// (-1 to 2).
inline CsvInput csvInput(const QByteArray &bytes)
{
    constexpr qsizetype head = 11;
    if (bytes.size() < head)
        return {};
    static constexpr std::array<char16_t, 4> delimiters {u',', u';', u'\t', u'|'};
    const auto at = [&](qsizetype i) { return static_cast<std::uint8_t>(bytes.at(i)); };
    const auto column = [&](qsizetype i) { return static_cast<int>(at(i) % 12) - 1; };
    CsvInput input;
    input.delimiter = QChar(delimiters[at(0) % delimiters.size()]);
    input.columns
        = {column(1), column(2), column(3), column(4), column(5), column(6), column(7), column(8), column(9)};
    input.options = optionsFromByte(at(10));
    input.text = QString::fromUtf8(bytes.mid(head));
    input.columns.sign = static_cast<int>((at(0) >> 2) % 8) - 1;
    input.columns.headerRow = static_cast<int>((at(10) / 6) % 4) - 1;
    if (at(0) & 0x80) {
        const CsvLayoutGuess guess = guessCsvLayout(input.text);
        input.delimiter = guess.delimiter;
        input.columns = guess.columns;
    }
    input.columns.minorUnits = (at(0) & 0x40) != 0;
    return input;
}

} // namespace tl::fuzz
