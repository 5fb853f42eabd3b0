/*
 * Turns the accounts ledger into a flat list of rows and writes those rows as TXT, CSV, QIF, XML
 * or JSON text. accountListRows copies each account, with the facts of its section, into a row;
 * sectionsOf later gathers the rows back into sections for subtotals and the grand total. TXT and
 * CSV share one grid from accountListGrid, XML and JSON walk the sections themselves, and QIF
 * walks the rows alone. accountListText picks the writer from the format name. The sections point
 * into the caller's row list, so that list must stay alive and unchanged while a writer runs.
 */
#include "tl_ui_accounts/account_list_export.h"

#include "tl_core/money/world_currencies.h"
#include "tl_l10n/app_localizations.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace tl::ui {
namespace {

// Files are written in English, whatever the screens' language.
const AppLocalizationsEn &english()
{
    // Built on the first call and then shared, so the returned reference stays good until the
    // program ends.
    static const AppLocalizationsEn texts;
    return texts;
}

// The places stored on the row win; a row without them falls back to the digits known for its
// currency code.
int placesOf(const AccountListRow &row)
{
    return row.places ? *row.places : minorUnitDigitsOf(row.currencyCode);
}

// Lets one sum be shown without cutting off digits its rows have: rows with 0, 2 and 3 places give
// 3. An empty list gives 0.
int maxPlaces(const QList<const AccountListRow *> &rows)
{
    int most = 0;
    for (const AccountListRow *r : rows)
        most = std::max(most, placesOf(*r));
    return most;
}

// A value that rounds to zero, such as -0.004 at 2 places, is swapped for a default Decimal before
// it is formatted, so the text is made from a plain zero and not from the remains of a negative
// amount.
QString plainMoney(const Decimal &value, int places)
{
    const Decimal r = value.rounded(places);
    return (r.isZero() ? Decimal() : r).toFixed(places);
}

using MoneyText = std::function<QString(const Decimal &, int)>;

// Gives the writers one function for amounts, so they need not know whether number marks apply.
// Without marks it is plainMoney.
MoneyText moneyIn(const std::optional<NumberMarks> &marks)
{
    if (!marks)
        return plainMoney;
    // The marks are copied into the function, which may outlive the optional passed in. The symbol
    // is left empty, since the grid gives the currency a column of its own.
    return [m = *marks](const Decimal &value, int places) {
        return formatAmount(value, {.symbol = QString(), .decimalPlaces = places, .marks = m});
    };
}

// One block of rows in the output. A missing name means the rows stand outside any section and get
// no header or subtotal, while an empty name is a real section shown as ungrouped. The list must
// hold at least one row, because subtotalText and currency read the section's facts from the
// first; sectionsOf keeps to this by adding a row right after it makes a section.
struct ExportSection {
    std::optional<QString> name;
    QList<const AccountListRow *> rows;
    // Adds the equivalents and not the balances, as the rows may be in different currencies.
    // Nothing is rounded here.
    [[nodiscard]] Decimal subtotal() const
    {
        Decimal sum;
        for (const AccountListRow *r : rows)
            sum += r->equivalent;
        return sum;
    }
    // A mixed section gets the dash text in place of a sum. Otherwise the section's own places are
    // used, or the largest number of places among its rows when it has none.
    [[nodiscard]] QString subtotalText(const MoneyText &money) const
    {
        const AccountListRow &first = *rows.front();
        if (first.sectionMixed)
            return english().dashMixedCurrencies();
        return money(subtotal(), first.sectionPlaces ? *first.sectionPlaces : maxPlaces(rows));
    }
    // Call only when name is set, since it is dereferenced without a check; the writers test
    // s.name first.
    [[nodiscard]] QString shownName() const
    {
        return name->isEmpty() ? english().accountsUngrouped() : *name;
    }
    // Empty for a mixed section, whose rows have no single currency to state.
    [[nodiscard]] QString currency() const
    {
        const AccountListRow &first = *rows.front();
        return first.sectionMixed ? QString() : first.sectionCurrencyCode.value_or(QString());
    }
};

// Groups by section key, not by name, so two sections with the same name stay apart. Sections come
// out in the order their first rows appear: keys A, B, A give A with rows one and three, then B
// with row two.
QList<ExportSection> sectionsOf(const QList<AccountListRow> &rows)
{
    QList<ExportSection> out;
    // Maps a key to a position in out rather than to a pointer, because growing out can move its
    // elements.
    QHash<QString, qsizetype> named;
    qsizetype unnamed = -1;
    for (const AccountListRow &row : rows) {
        qsizetype at = -1;
        if (row.sectionName) {
            at = named.value(row.sectionKey, -1);
            if (at < 0) {
                at = out.size();
                named.insert(row.sectionKey, at);
                out.push_back({row.sectionName, {}});
            }
        } else {
            // Rows without a section name share a single section, placed where the first of them
            // appeared, even if named rows come between them.
            if (unnamed < 0) {
                unnamed = out.size();
                out.push_back({std::nullopt, {}});
            }
            at = unnamed;
        }
        // Stores the address of the caller's row, not a copy.
        out[at].rows.push_back(&row);
    }
    return out;
}

// Works from unrounded subtotals, so rounding happens once, when the total is turned into text.
Decimal grandTotal(const QList<ExportSection> &sections)
{
    Decimal sum;
    for (const ExportSection &s : sections)
        sum += s.subtotal();
    return sum;
}

// Mixed totals give the dash text, known totals give their own places, and without totals the
// places come from the rows.
QString totalText(const QList<AccountListRow> &rows, const Decimal &grand,
    const std::optional<AccountListTotals> &totals, const MoneyText &money)
{
    if (totals && totals->mixed)
        return english().dashMixedCurrencies();
    if (totals)
        return money(grand, totals->places);
    QList<const AccountListRow *> all;
    for (const AccountListRow &r : rows)
        all.push_back(&r);
    // With no rows maxPlaces would return 0, so an empty list is given 2 places and its total
    // reads as 0.00 in plain form.
    return money(grand, rows.isEmpty() ? 2 : maxPlaces(all));
}

QString totalsCurrency(const std::optional<AccountListTotals> &totals)
{
    return totals && !totals->mixed ? totals->currencyCode : QString();
}

// QIF ends a field at the line break, so a break inside a name would start a false field.
QString oneLine(QString text)
{
    // The pair must go first: replaced one character at a time, "a\r\nb" would end up with two
    // spaces instead of one.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// Characters XML 1.0 allows; the others are dropped.
QString xmlAllowed(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A character above U+FFFF takes two UTF-16 units, which are copied together here; the
        // extra step of i skips the second. A surrogate without its partner falls through to the
        // range test and is dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        const char16_t u = c.unicode();
        // The gap between 0xD7FF and 0xE000 is the surrogate range, reached here only by unpaired
        // halves.
        const bool allowed
            = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD);
        if (allowed)
            out += c;
    }
    return out;
}

QString xmlText(const QString &text)
{
    QString out = xmlAllowed(text);
    // The ampersand has to be replaced before the others. Done last, it would turn the "&lt;" made
    // from "<" into "&amp;lt;".
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out;
}

QString xmlAttribute(const QString &text)
{
    // Text escaping comes first for the same reason: the ampersands of the entities added below
    // must not be escaped again.
    QString out = xmlText(text);
    out.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    // A parser would turn these into spaces inside an attribute.
    out.replace(QLatin1Char('\t'), QStringLiteral("&#9;"));
    out.replace(QLatin1Char('\n'), QStringLiteral("&#10;"));
    out.replace(QLatin1Char('\r'), QStringLiteral("&#13;"));
    return out;
}

QString jsonString(const QString &text)
{
    // A JSON document has an array or object at its top, so the string is wrapped in a one-element
    // array and the brackets are cut off. For the text a"b the array is ["a\"b"], and dropping its
    // first and last characters leaves the quoted, escaped string.
    const QString array = QString::fromUtf8(QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact));
    return array.mid(1, array.size() - 2);
}

} // namespace

// Makes one row per account per section, in the order of the sections, and repeats the section's
// facts on each row so that the writers need no ledger.
QList<AccountListRow> accountListRows(
    const AccountsLedger &ledger, const QList<AccountSection> &sections, bool includeNumbers)
{
    QHash<std::int64_t, QString> groupNames;
    for (const LedgerGroup &g : ledger.groups)
        groupNames.insert(g.id, g.name);
    QList<AccountListRow> rows;
    for (const AccountSection &section : sections) {
        const MoneyStyle style = ledger.sectionStyle(section);
        for (const LedgerAccount &a : section.accounts) {
            AccountListRow row;
            row.name = a.name;
            row.number = includeNumbers ? a.number : QString();
            row.closed = a.isClosed;
            // An account without a group, or with a group id the ledger does not list, gets an
            // empty group name.
            row.groupName = a.groupId ? groupNames.value(*a.groupId) : QString();
            row.balance = ledger.balanceOf(a);
            // No currency id means USD, with the places left for placesOf to work out. An id the
            // ledger does not know sets neither code nor places.
            if (!a.currencyId) {
                row.currencyCode = QStringLiteral("USD");
            } else if (const auto c = ledger.currencies.constFind(*a.currencyId);
                       c != ledger.currencies.cend()) {
                row.currencyCode = c->code;
                row.places = c->decimalPlaces;
            }
            // The section with the key "all" holds the ungrouped view, so its rows get no section
            // name and are written without header or subtotal.
            if (section.key != QLatin1String("all"))
                row.sectionName = section.name;
            // Falls back to the account's own balance when the summary holds no value for it.
            row.equivalent = ledger.summary.valueByAccount.value(a.id, row.balance);
            row.sectionKey = section.key;
            row.sectionMixed = section.mixed;
            // A mixed section has no single currency, so code and places are set only for the
            // others.
            if (!section.mixed) {
                row.sectionCurrencyCode = style.code;
                row.sectionPlaces = style.decimalPlaces;
            }
            row.available = availableBalance(row.balance, a.balanceLimit);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// A summary without a total counts as mixed, which makes the writers show the dash text instead of
// a number.
AccountListTotals accountListTotals(const AccountsLedger &ledger)
{
    const MoneyStyle style = ledger.figureStyle();
    return {.currencyCode = style.code,
        .places = style.decimalPlaces,
        .mixed = !ledger.summary.total.has_value()};
}

// Builds the table that TXT and CSV share. Each line must have as many cells as there are columns,
// in the same order, and numeric must match columns entry for entry: five without the available
// balance, six with it.
reports::ReportGrid accountListGrid(const QList<AccountListRow> &rows,
    const std::optional<AccountListTotals> &totals, const std::optional<NumberMarks> &marks,
    bool showAvailable)
{
    const AppLocalizationsEn &t = english();
    const MoneyText money = moneyIn(marks);
    reports::ReportGrid grid;
    grid.columns = {t.accountsColumnAccount(), t.accountsColumnNumber(), t.accountsColumnStatus(),
        t.accountsColumnBalance()};
    grid.numeric = {false, false, false, true};
    // The optional column sits between balance and currency. Account, subtotal and total lines
    // each add their cell at this same point, or the currency would slide under the wrong heading.
    if (showAvailable) {
        grid.columns << t.accountsColumnAvailable();
        grid.numeric.push_back(true);
    }
    grid.columns << t.accountsColumnCurrency();
    grid.numeric.push_back(false);

    const QList<ExportSection> sections = sectionsOf(rows);
    for (const ExportSection &s : sections) {
        for (const AccountListRow *r : s.rows) {
            QStringList line {r->name, r->number, r->closed ? t.accountsStatusClosed() : QString(),
                money(r->balance, placesOf(*r))};
            // An account with no available balance still gets an empty cell, which keeps the
            // line's length right.
            if (showAvailable)
                line << (r->available ? money(*r->available, placesOf(*r)) : QString());
            line << r->currencyCode;
            grid.rows.push_back(line);
        }
        if (s.name) {
            QStringList line {t.accountsSubtotal(s.shownName()), QString(), QString(), s.subtotalText(money)};
            if (showAvailable)
                line << QString();
            line << s.currency();
            grid.rows.push_back(line);
        }
    }
    QStringList total {
        t.accountsGrandTotal(), QString(), QString(), totalText(rows, grandTotal(sections), totals, money)};
    if (showAvailable)
        total << QString();
    total << totalsCurrency(totals);
    grid.totals = total;
    return grid;
}

QString accountListToTxt(const QList<AccountListRow> &rows, bool showAvailable,
    const std::optional<NumberMarks> &marks, const std::optional<AccountListTotals> &totals)
{
    return reports::gridToTxt(accountListGrid(rows, totals, marks, showAvailable));
}

QString accountListToCsv(
    const QList<AccountListRow> &rows, bool showAvailable, const std::optional<AccountListTotals> &totals)
{
    // Passes no marks, so amounts are written by plainMoney and do not change with the user's
    // number format.
    return reports::gridToCsv(accountListGrid(rows, totals, std::nullopt, showAvailable));
}

// Writes one account record per row and leaves out sections, totals and currencies. Each record is
// typed as Bank and closed by the caret line.
QString accountListToQif(const QList<AccountListRow> &rows)
{
    QString out;
    for (const AccountListRow &r : rows) {
        out += QStringLiteral("!Account\nN") + oneLine(r.name) + QStringLiteral("\nTBank\n$")
            + plainMoney(r.balance, placesOf(r)) + QStringLiteral("\n^\n");
    }
    return out;
}

QString accountListToXml(const QList<AccountListRow> &rows, const std::optional<AccountListTotals> &totals)
{
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Accounts>\n");
    const QList<ExportSection> sections = sectionsOf(rows);
    for (const ExportSection &s : sections) {
        // Accounts inside a Section element sit one level deeper than those placed directly under
        // Accounts.
        const QString indent = s.name ? QStringLiteral("    ") : QStringLiteral("  ");
        if (s.name)
            out += QStringLiteral("  <Section name=\"") + xmlAttribute(s.shownName())
                + QStringLiteral("\" total=\"") + xmlAttribute(s.subtotalText(plainMoney))
                + QStringLiteral("\" currency=\"") + xmlAttribute(s.currency()) + QStringLiteral("\">\n");
        for (const AccountListRow *r : s.rows) {
            // The text is inserted as it stands, so callers escape it first; the balance and the
            // closed flag hold no characters that need it.
            const auto element = [&](const char *tag, const QString &text) {
                const QString name = QString::fromLatin1(tag);
                out += indent + QStringLiteral("  <") + name + QLatin1Char('>') + text + QStringLiteral("</")
                    + name + QStringLiteral(">\n");
            };
            out += indent + QStringLiteral("<Account>\n");
            element("Name", xmlText(r->name));
            element("Number", xmlText(r->number));
            element("Group", xmlText(r->groupName));
            element("Balance", plainMoney(r->balance, placesOf(*r)));
            element("Currency", xmlText(r->currencyCode));
            element("Closed", r->closed ? QStringLiteral("true") : QStringLiteral("false"));
            out += indent + QStringLiteral("</Account>\n");
        }
        if (s.name)
            out += QStringLiteral("  </Section>\n");
    }
    out += QStringLiteral("  <Total>") + xmlText(totalText(rows, grandTotal(sections), totals, plainMoney))
        + QStringLiteral("</Total>\n</Accounts>\n");
    return out;
}

QString accountListToJson(const QList<AccountListRow> &rows, const std::optional<AccountListTotals> &totals)
{
    const QList<ExportSection> sections = sectionsOf(rows);
    // Writes one "name": value line at two spaces per depth, so depth 3 gives six. The value goes
    // in raw and must already be valid JSON; last leaves off the comma, which JSON forbids after
    // the final member.
    const auto member = [](int depth, const char *name, const QString &value, bool last) {
        return QString(depth * 2, QLatin1Char(' ')) + jsonString(QString::fromLatin1(name))
            + QStringLiteral(": ") + value + (last ? QStringLiteral("\n") : QStringLiteral(",\n"));
    };
    QString out = QStringLiteral("{\n");
    if (sections.isEmpty()) {
        out += QStringLiteral("  \"sections\": [],\n");
    } else {
        out += QStringLiteral("  \"sections\": [\n");
        for (qsizetype i = 0; i < sections.size(); ++i) {
            const ExportSection &s = sections[i];
            const AccountListRow &first = *s.rows.front();
            out += QStringLiteral("    {\n");
            out += member(3, "name", s.name ? jsonString(s.shownName()) : QStringLiteral("null"), false);
            // Amounts are written as strings from the unrounded Decimal, which keeps digits that a
            // reader's floating-point number could lose.
            out += member(3, "total",
                jsonString(first.sectionMixed ? english().dashMixedCurrencies() : s.subtotal().toString()),
                false);
            out += member(3, "currency", jsonString(s.currency()), false);
            out += QStringLiteral("      \"accounts\": [\n");
            for (qsizetype j = 0; j < s.rows.size(); ++j) {
                const AccountListRow &r = *s.rows[j];
                out += QStringLiteral("        {\n");
                out += member(5, "name", jsonString(r.name), false);
                out += member(5, "number", jsonString(r.number), false);
                out += member(5, "group", jsonString(r.groupName), false);
                out += member(5, "balance", jsonString(r.balance.toString()), false);
                out += member(5, "currency", jsonString(r.currencyCode), false);
                out += member(5, "closed", r.closed ? QStringLiteral("true") : QStringLiteral("false"), true);
                out += j + 1 < s.rows.size() ? QStringLiteral("        },\n") : QStringLiteral("        }\n");
            }
            out += QStringLiteral("      ]\n");
            out += i + 1 < sections.size() ? QStringLiteral("    },\n") : QStringLiteral("    }\n");
        }
        out += QStringLiteral("  ],\n");
    }
    const QString total
        = totals && totals->mixed ? english().dashMixedCurrencies() : grandTotal(sections).toString();
    out += member(1, "total", jsonString(total), false);
    out += QStringLiteral("  \"currency\": ") + jsonString(totalsCurrency(totals)) + QStringLiteral("\n}");
    return out;
}

// Names are compared exactly, so "CSV" in capitals does not match. An unknown format gives nullopt
// rather than empty text. The marks reach only TXT, and showAvailable only TXT and CSV.
std::optional<QString> accountListText(const QString &format, const QList<AccountListRow> &rows,
    const std::optional<AccountListTotals> &totals, bool showAvailable, const NumberMarks &marks)
{
    if (format == QLatin1String("csv"))
        return accountListToCsv(rows, showAvailable, totals);
    if (format == QLatin1String("txt"))
        return accountListToTxt(rows, showAvailable, marks, totals);
    if (format == QLatin1String("qif"))
        return accountListToQif(rows);
    if (format == QLatin1String("xml"))
        return accountListToXml(rows, totals);
    if (format == QLatin1String("json"))
        return accountListToJson(rows, totals);
    return std::nullopt;
}

} // namespace tl::ui
