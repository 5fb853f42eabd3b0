/*
 * Holds the currency tables, answers questions about a currency code and removes currency marks
 * from text. The constant rows are converted to Qt strings once, on first use, and a hash then
 * maps each code to its position in that list. Lookups trim and upper-case the code first, because
 * the tables hold upper-case codes. A code may be known as ISO without having a row, so being
 * recognised and having a name, symbol and digits are separate questions. The text functions
 * remove a code only if it has a row.
 */
#include "tl_core/money/world_currencies.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <array>

namespace tl {

namespace {

// Plain pointers to UTF-16 literals keep the table constexpr; the literals' terminating zero is
// what lets fromUtf16 find their length. A currency with no sign of its own repeats its code as
// symbol, as CHF does. Symbols are unique across the rows: JPY has "¥" and CNY has "CN¥". A new
// row should keep that, or two currencies would look alike when shown with table symbols.
struct Row {
    const char16_t *code;
    const char16_t *name;
    const char16_t *symbol;
    int minorDigits;
};

// clang-format off
constexpr Row kRows[] = {
        {u"AED", u"UAE Dirham", u"AED", 2},
        {u"AFN", u"Afghani", u"AFN", 2},
        {u"ALL", u"Lek", u"ALL", 2},
        {u"AMD", u"Armenian Dram", u"AMD", 2},
        {u"AOA", u"Kwanza", u"AOA", 2},
        {u"ARS", u"Argentine Peso", u"ARS", 2},
        {u"AUD", u"Australian Dollar", u"A$", 2},
        {u"AWG", u"Aruban Florin", u"AWG", 2},
        {u"AZN", u"Azerbaijan Manat", u"AZN", 2},
        {u"BAM", u"Convertible Mark", u"BAM", 2},
        {u"BBD", u"Barbados Dollar", u"BBD", 2},
        {u"BDT", u"Taka", u"BDT", 2},
        {u"BHD", u"Bahraini Dinar", u"BHD", 3},
        {u"BIF", u"Burundi Franc", u"BIF", 0},
        {u"BMD", u"Bermudian Dollar", u"BMD", 2},
        {u"BND", u"Brunei Dollar", u"BND", 2},
        {u"BOB", u"Boliviano", u"BOB", 2},
        {u"BRL", u"Brazilian Real", u"R$", 2},
        {u"BSD", u"Bahamian Dollar", u"BSD", 2},
        {u"BTN", u"Ngultrum", u"BTN", 2},
        {u"BWP", u"Pula", u"BWP", 2},
        {u"BYN", u"Belarusian Ruble", u"BYN", 2},
        {u"BZD", u"Belize Dollar", u"BZD", 2},
        {u"CAD", u"Canadian Dollar", u"CA$", 2},
        {u"CDF", u"Congolese Franc", u"CDF", 2},
        {u"CHF", u"Swiss Franc", u"CHF", 2},
        {u"CLP", u"Chilean Peso", u"CLP", 0},
        {u"CNY", u"Yuan Renminbi", u"CN¥", 2},
        {u"COP", u"Colombian Peso", u"COP", 2},
        {u"CRC", u"Costa Rican Colon", u"CRC", 2},
        {u"CUP", u"Cuban Peso", u"CUP", 2},
        {u"CVE", u"Cabo Verde Escudo", u"CVE", 2},
        {u"CZK", u"Czech Koruna", u"CZK", 2},
        {u"DJF", u"Djibouti Franc", u"DJF", 0},
        {u"DKK", u"Danish Krone", u"DKK", 2},
        {u"DOP", u"Dominican Peso", u"DOP", 2},
        {u"DZD", u"Algerian Dinar", u"DZD", 2},
        {u"EGP", u"Egyptian Pound", u"EGP", 2},
        {u"ERN", u"Nakfa", u"ERN", 2},
        {u"ETB", u"Ethiopian Birr", u"ETB", 2},
        {u"EUR", u"Euro", u"€", 2},
        {u"FJD", u"Fiji Dollar", u"FJD", 2},
        {u"FKP", u"Falkland Islands Pound", u"FKP", 2},
        {u"GBP", u"Pound Sterling", u"£", 2},
        {u"GEL", u"Lari", u"GEL", 2},
        {u"GHS", u"Ghana Cedi", u"GHS", 2},
        {u"GIP", u"Gibraltar Pound", u"GIP", 2},
        {u"GMD", u"Dalasi", u"GMD", 2},
        {u"GNF", u"Guinean Franc", u"GNF", 0},
        {u"GTQ", u"Quetzal", u"GTQ", 2},
        {u"GYD", u"Guyana Dollar", u"GYD", 2},
        {u"HKD", u"Hong Kong Dollar", u"HK$", 2},
        {u"HNL", u"Lempira", u"HNL", 2},
        {u"HTG", u"Gourde", u"HTG", 2},
        {u"HUF", u"Forint", u"HUF", 2},
        {u"IDR", u"Rupiah", u"IDR", 2},
        {u"ILS", u"New Israeli Sheqel", u"₪", 2},
        {u"INR", u"Indian Rupee", u"₹", 2},
        {u"IQD", u"Iraqi Dinar", u"IQD", 3},
        {u"IRR", u"Iranian Rial", u"IRR", 2},
        {u"ISK", u"Iceland Krona", u"ISK", 0},
        {u"JMD", u"Jamaican Dollar", u"JMD", 2},
        {u"JOD", u"Jordanian Dinar", u"JOD", 3},
        {u"JPY", u"Yen", u"¥", 0},
        {u"KES", u"Kenyan Shilling", u"KES", 2},
        {u"KGS", u"Som", u"KGS", 2},
        {u"KHR", u"Riel", u"KHR", 2},
        {u"KMF", u"Comorian Franc", u"KMF", 0},
        {u"KPW", u"North Korean Won", u"KPW", 2},
        {u"KRW", u"Won", u"₩", 0},
        {u"KWD", u"Kuwaiti Dinar", u"KWD", 3},
        {u"KYD", u"Cayman Islands Dollar", u"KYD", 2},
        {u"KZT", u"Tenge", u"KZT", 2},
        {u"LAK", u"Lao Kip", u"LAK", 2},
        {u"LBP", u"Lebanese Pound", u"LBP", 2},
        {u"LKR", u"Sri Lanka Rupee", u"LKR", 2},
        {u"LRD", u"Liberian Dollar", u"LRD", 2},
        {u"LSL", u"Loti", u"LSL", 2},
        {u"LYD", u"Libyan Dinar", u"LYD", 3},
        {u"MAD", u"Moroccan Dirham", u"MAD", 2},
        {u"MDL", u"Moldovan Leu", u"MDL", 2},
        {u"MGA", u"Malagasy Ariary", u"MGA", 2},
        {u"MKD", u"Denar", u"MKD", 2},
        {u"MMK", u"Kyat", u"MMK", 2},
        {u"MNT", u"Tugrik", u"MNT", 2},
        {u"MOP", u"Pataca", u"MOP", 2},
        {u"MRU", u"Ouguiya", u"MRU", 2},
        {u"MUR", u"Mauritius Rupee", u"MUR", 2},
        {u"MVR", u"Rufiyaa", u"MVR", 2},
        {u"MWK", u"Malawi Kwacha", u"MWK", 2},
        {u"MXN", u"Mexican Peso", u"MX$", 2},
        {u"MYR", u"Malaysian Ringgit", u"MYR", 2},
        {u"MZN", u"Mozambique Metical", u"MZN", 2},
        {u"NAD", u"Namibia Dollar", u"NAD", 2},
        {u"NGN", u"Naira", u"NGN", 2},
        {u"NIO", u"Cordoba Oro", u"NIO", 2},
        {u"NOK", u"Norwegian Krone", u"NOK", 2},
        {u"NPR", u"Nepalese Rupee", u"NPR", 2},
        {u"NZD", u"New Zealand Dollar", u"NZ$", 2},
        {u"OMR", u"Rial Omani", u"OMR", 3},
        {u"PAB", u"Balboa", u"PAB", 2},
        {u"PEN", u"Sol", u"PEN", 2},
        {u"PGK", u"Kina", u"PGK", 2},
        {u"PHP", u"Philippine Peso", u"₱", 2},
        {u"PKR", u"Pakistan Rupee", u"PKR", 2},
        {u"PLN", u"Zloty", u"PLN", 2},
        {u"PYG", u"Guarani", u"PYG", 0},
        {u"QAR", u"Qatari Rial", u"QAR", 2},
        {u"RON", u"Romanian Leu", u"RON", 2},
        {u"RSD", u"Serbian Dinar", u"RSD", 2},
        {u"RUB", u"Russian Ruble", u"RUB", 2},
        {u"RWF", u"Rwanda Franc", u"RWF", 0},
        {u"SAR", u"Saudi Riyal", u"SAR", 2},
        {u"SBD", u"Solomon Islands Dollar", u"SBD", 2},
        {u"SCR", u"Seychelles Rupee", u"SCR", 2},
        {u"SDG", u"Sudanese Pound", u"SDG", 2},
        {u"SEK", u"Swedish Krona", u"SEK", 2},
        {u"SGD", u"Singapore Dollar", u"SGD", 2},
        {u"SHP", u"Saint Helena Pound", u"SHP", 2},
        {u"SLE", u"Leone", u"SLE", 2},
        {u"SOS", u"Somali Shilling", u"SOS", 2},
        {u"SRD", u"Surinam Dollar", u"SRD", 2},
        {u"SSP", u"South Sudanese Pound", u"SSP", 2},
        {u"STN", u"Dobra", u"STN", 2},
        {u"SVC", u"El Salvador Colon", u"SVC", 2},
        {u"SYP", u"Syrian Pound", u"SYP", 2},
        {u"SZL", u"Lilangeni", u"SZL", 2},
        {u"THB", u"Baht", u"THB", 2},
        {u"TJS", u"Somoni", u"TJS", 2},
        {u"TMT", u"Turkmenistan New Manat", u"TMT", 2},
        {u"TND", u"Tunisian Dinar", u"TND", 3},
        {u"TOP", u"Pa’anga", u"TOP", 2},
        {u"TRY", u"Turkish Lira", u"TRY", 2},
        {u"TTD", u"Trinidad and Tobago Dollar", u"TTD", 2},
        {u"TWD", u"New Taiwan Dollar", u"NT$", 2},
        {u"TZS", u"Tanzanian Shilling", u"TZS", 2},
        {u"UAH", u"Hryvnia", u"UAH", 2},
        {u"UGX", u"Uganda Shilling", u"UGX", 0},
        {u"USD", u"US Dollar", u"$", 2},
        {u"UYU", u"Peso Uruguayo", u"UYU", 2},
        {u"UZS", u"Uzbekistan Sum", u"UZS", 2},
        {u"VES", u"Bolívar Soberano", u"VES", 2},
        {u"VND", u"Dong", u"₫", 0},
        {u"VUV", u"Vatu", u"VUV", 0},
        {u"WST", u"Tala", u"WST", 2},
        {u"XAF", u"CFA Franc BEAC", u"FCFA", 0},
        {u"XCD", u"East Caribbean Dollar", u"EC$", 2},
        {u"XCG", u"Caribbean Guilder", u"XCG", 2},
        {u"XOF", u"CFA Franc BCEAO", u"F CFA", 0},
        {u"XPF", u"CFP Franc", u"CFPF", 0},
        {u"YER", u"Yemeni Rial", u"YER", 2},
        {u"ZAR", u"Rand", u"ZAR", 2},
        {u"ZMW", u"Zambian Kwacha", u"ZMW", 2},
        {u"ZWG", u"Zimbabwe Gold", u"ZWG", 2},
};
// clang-format on

constexpr std::array<const char16_t *, 62> kExtraIsoCodes = {
    u"BOV",
    u"CHE",
    u"CHW",
    u"CLF",
    u"COU",
    u"MXV",
    u"USN",
    u"UYI",
    u"UYW",
    u"XAU",
    u"XAG",
    u"XPD",
    u"XPT",
    u"XDR",
    u"XSU",
    u"XUA",
    u"XBA",
    u"XBB",
    u"XBC",
    u"XBD",
    u"XTS",
    u"XXX",
    u"VED",
    u"BGN",
    u"ANG",
    u"ZWL",
    u"SLL",
    u"HRK",
    u"CUC",
    u"MRO",
    u"STD",
    u"VEF",
    u"BYR",
    u"LTL",
    u"LVL",
    u"EEK",
    u"ZMK",
    u"GHC",
    u"SKK",
    u"CYP",
    u"MTL",
    u"SIT",
    u"TMM",
    u"AZM",
    u"MZM",
    u"ROL",
    u"TRL",
    u"VEB",
    u"CSD",
    u"YUM",
    u"DEM",
    u"FRF",
    u"ITL",
    u"ESP",
    u"NLG",
    u"BEF",
    u"ATS",
    u"PTE",
    u"FIM",
    u"IEP",
    u"GRD",
    u"LUF",
};

// Membership does not follow from the symbol column: ARS and SGD are listed though their rows show
// the code, while BBD is a dollar that is not listed. documentMoneyStyles sets up its dollar rule
// only for a base currency in this list, so adding a code changes how a whole document's symbols
// are chosen.
constexpr std::array<const char16_t *, 10> kBareDollarCodes = {
    u"ARS",
    u"AUD",
    u"CAD",
    u"CLP",
    u"COP",
    u"HKD",
    u"MXN",
    u"NZD",
    u"SGD",
    u"USD",
};

// Maps a code to its position in worldCurrencies(), not to a copy of the entry. This holds because
// that list is constant once built. Building the index calls worldCurrencies(), so that function
// must never call back here: a static whose initialiser re-enters itself is undefined behaviour.
const QHash<QString, qsizetype> &indexByCode()
{
    // Initialised on the first call, and the language makes concurrent first calls wait for it. A
    // code listed twice in the rows would keep the later position, since insert replaces.
    static const QHash<QString, qsizetype> index = [] {
        QHash<QString, qsizetype> map;
        const auto &all = worldCurrencies();
        for (qsizetype i = 0; i < qsizetype(all.size()); ++i)
            map.insert(all[size_t(i)].code, i);
        return map;
    }();
    return index;
}

// The length is deduced, so one function serves both code arrays. Callers store the result in a
// function static, so each set is built once.
template<size_t N> QSet<QString> codeSet(const std::array<const char16_t *, N> &codes)
{
    QSet<QString> set;
    for (const char16_t *code : codes)
        set.insert(QString::fromUtf16(code));
    return set;
}

// Makes " usd " match "USD". Only the ends are trimmed, so "U SD" stays unmatched, and an empty
// code simply finds nothing. Every lookup has to use this same form, or the same code could be
// found by one function and missed by another.
QString normalizedCode(QStringView code)
{
    return code.trimmed().toString().toUpper();
}

// Narrower than isIsoCurrencyCode: "DEM" is false here because it has no row.
bool isTableCode(const QString &code)
{
    return worldCurrencyByCode(code).has_value();
}

} // namespace

// Gives, for example, "USD — US Dollar".
QString WorldCurrency::label() const
{
    return code + QStringLiteral(" \u2014 ") + name;
}

// The list lives until the program's statics are destroyed, so callers may keep the reference or
// pointers to its entries while the program runs. The order is that of the rows, and indexByCode
// depends on it.
const std::vector<WorldCurrency> &worldCurrencies()
{
    static const std::vector<WorldCurrency> all = [] {
        std::vector<WorldCurrency> list;
        list.reserve(std::size(kRows));
        for (const Row &row : kRows)
            list.push_back({QString::fromUtf16(row.code), QString::fromUtf16(row.name),
                QString::fromUtf16(row.symbol), row.minorDigits});
        return list;
    }();
    return all;
}

// Accepts any case and outer spaces. The result is a copy of the entry, so changing it does not
// affect the list; an unknown or empty code gives nullopt.
std::optional<WorldCurrency> worldCurrencyByCode(QStringView code)
{
    const auto &index = indexByCode();
    const auto it = index.constFind(normalizedCode(code));
    if (it == index.cend())
        return std::nullopt;
    return worldCurrencies()[size_t(*it)];
}

// JPY gives 0, KWD gives 3, and a code without a row gives 2. A result of 2 therefore does not
// show that the code is known; callers that need to tell must use worldCurrencyByCode.
int minorUnitDigitsOf(QStringView code)
{
    const auto currency = worldCurrencyByCode(code);
    return currency ? currency->minorDigits : 2;
}

// Also accepts codes kept without name, symbol or digits, such as XAU. A true result is thus no
// promise that worldCurrencyByCode finds an entry, and minorUnitDigitsOf then answers with its
// default.
bool isIsoCurrencyCode(QStringView code)
{
    static const QSet<QString> extra = codeSet(kExtraIsoCodes);
    const QString normalized = normalizedCode(code);
    return isTableCode(normalized) || extra.contains(normalized);
}

// Tests the code alone; the symbol shown for the currency plays no part.
bool hasBareDollarSign(QStringView code)
{
    static const QSet<QString> bare = codeSet(kBareDollarCodes);
    return bare.contains(normalizedCode(code));
}

// Works from signs to codes: "CA$12.50" loses "CA$" in the first step, "USD 12.50" loses its
// leading code, and "12.50 eur" its trailing one. Both ends are tried, so "USD 5 EUR" leaves "5",
// and a lone "CHF" leaves an empty string. Three letters that are not a table code stay: "abc 12"
// comes back as it was. The remaining text is not checked to be a number.
QString dropCurrencySigns(const QString &text)
{
    // Takes up to three letters standing directly before the sign along with it, so "US$" goes as
    // a whole instead of leaving "US". The patterns are static so that they are compiled once, not
    // on each call.
    static const QRegularExpression currencySign(
        QStringLiteral("[A-Za-z]{0,3}\\p{Sc}"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression leadingCode(QStringLiteral("^([A-Za-z]{3})\\s*(.*)$"));
    static const QRegularExpression trailingCode(QStringLiteral("^(.*?)\\s*([A-Za-z]{3})$"));

    // Works on a copy, since remove edits in place. Signs are removed wherever they stand, and
    // trimming must come before the next patterns because they are anchored to the ends: "$ USD 5"
    // leaves " USD 5", which would not match with its leading space.
    QString rest = QString(text).remove(currencySign).trimmed();
    if (const auto m = leadingCode.match(rest); m.hasMatch() && isTableCode(m.captured(1)))
        rest = m.captured(2).trimmed();
    // Runs on what the leading step left, not on the original text. The first group is lazy so
    // that the spaces before the code fall outside it.
    if (const auto m = trailingCode.match(rest); m.hasMatch() && isTableCode(m.captured(2)))
        return m.captured(1).trimmed();
    return rest;
}

// Commas are treated as group marks, so "$1,234.50" becomes "1234.50". The text must therefore use
// a point as its decimal mark: "12,50" would come out as "1250". Use dropCurrencySigns where
// commas have to survive.
QString stripCurrencyMarks(const QString &text)
{
    return dropCurrencySigns(QString(text).remove(u','));
}

} // namespace tl
