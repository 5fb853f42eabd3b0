/*
 * Produces the text to keep from an imported document with credential values blanked. A JSON
 * source is returned verbatim when neither its parsed values nor its raw text show a credential;
 * otherwise the parsed document is blanked and written out again. The detecting and blanking walks
 * use the same key and emptiness tests, so they agree on what counts.
 */
#include "tl_models/legacy_import/stash_credentials.h"

#include "tl_core/failure.h"

#include <QSet>

namespace tl {

namespace {

// Entries must be lower case because the key is lower-cased before the lookup. A key longer than
// 18 characters also requires raising kMaxEscapedKeyLength.
bool isCredentialKey(const QString &key)
{
    static const QSet<QString> keys {QStringLiteral("userid"), QStringLiteral("password"),
        QStringLiteral("onlinelogin"), QStringLiteral("onlinepassword"), QStringLiteral("finnhubapikey"),
        QStringLiteral("alphavantageapikey"), QStringLiteral("tloguid"), QStringLiteral("tlolastsynctime"),
        QStringLiteral("tlolastsynchint"), QStringLiteral("tloflags")};
    return keys.contains(key.toLower());
}

// The longest credential key, each character written as a \u escape.
constexpr qsizetype kMaxEscapedKeyLength = 18 * 6;

// Null, false, zero and empty text or containers hold nothing to blank, so they pass through
// unchanged.
bool isEmptyValue(const LegacyValue &v)
{
    switch (v.kind()) {
    case LegacyValue::Kind::null:
        return true;
    case LegacyValue::Kind::boolean:
        return !v.toBool();
    case LegacyValue::Kind::integer:
        return v.toInteger() == 0;
    case LegacyValue::Kind::real:
        return v.toReal() == 0.0;
    case LegacyValue::Kind::text:
        return v.toText().isEmpty();
    case LegacyValue::Kind::list:
        return v.toList().isEmpty();
    case LegacyValue::Kind::map:
        return v.toMap().isEmpty();
    }
    return false;
}

// Keeps the general kind of the value, though a real becomes the integer 0. Each result counts as
// empty for isEmptyValue, so a blanked document no longer triggers holdsCredentialValue.
LegacyValue blankOf(const LegacyValue &v)
{
    switch (v.kind()) {
    case LegacyValue::Kind::text:
        return LegacyValue::text(QString());
    case LegacyValue::Kind::integer:
    case LegacyValue::Kind::real:
        return LegacyValue::integer(0);
    case LegacyValue::Kind::boolean:
        return LegacyValue::boolean(false);
    case LegacyValue::Kind::list:
        return LegacyValue::list({});
    case LegacyValue::Kind::map:
        return LegacyValue::map({});
    case LegacyValue::Kind::null:
        break;
    }
    return {};
}

} // namespace

// Rebuilds the tree recursively. A container under a credential key is emptied as a whole rather
// than searched.
LegacyValue blankCredentialValues(const LegacyValue &value)
{
    if (value.isMap()) {
        LegacyMap out;
        for (const auto &[key, element] : value.toMap().entries()) {
            if (isCredentialKey(key) && !isEmptyValue(element))
                out.insert(key, blankOf(element));
            else
                out.insert(key, blankCredentialValues(element));
        }
        return LegacyValue::map(std::move(out));
    }
    if (value.isList()) {
        LegacyValue::List out;
        out.reserve(value.toList().size());
        for (const LegacyValue &element : value.toList())
            out.append(blankCredentialValues(element));
        return LegacyValue::list(std::move(out));
    }
    return value;
}

bool holdsCredentialValue(const LegacyValue &value)
{
    if (value.isMap()) {
        for (const auto &[key, element] : value.toMap().entries()) {
            if ((isCredentialKey(key) && !isEmptyValue(element)) || holdsCredentialValue(element))
                return true;
        }
        return false;
    }
    if (value.isList()) {
        for (const LegacyValue &element : value.toList()) {
            if (holdsCredentialValue(element))
                return true;
        }
    }
    return false;
}

bool textHasCredentialKey(QStringView text)
{
    // Every double quote may open a key, as a pattern search would try it;
    // where a string that opens at a position closes is worked out once, from
    // the end, so the scan stays linear however the quotes and escapes fall.
    const qsizetype n = text.size();
    // closing[q] is the index of the quote that ends a string whose body starts at q, or -1 if
    // none does. The extra slots past the end stay -1, so looking ahead needs no further bounds
    // check.
    QList<qsizetype> closing(n + 2, -1);
    for (qsizetype q = n - 1; q >= 0; --q) {
        const QChar c = text[q];
        if (c == QLatin1Char('"'))
            closing[q] = q;
        else if (c == QLatin1Char('\\'))
            closing[q] = q + 1 < n ? closing[q + 2] : -1;
        else
            closing[q] = closing[q + 1];
    }
    for (qsizetype open = 0; open < n; ++open) {
        if (text[open] != QLatin1Char('"'))
            continue;
        const qsizetype close = closing[open + 1];
        if (close < 0)
            continue;
        qsizetype after = close + 1;
        while (after < n && text[after].isSpace())
            ++after;
        // Only a string followed by a colon is a key; the same word used as a value does not
        // count.
        if (after >= n || text[after] != QLatin1Char(':'))
            continue;
        const QStringView raw = text.mid(open + 1, close - open - 1);
        // Even with every character escaped, no credential key is longer than this, and the limit
        // also bounds the work of copying and decoding.
        if (raw.size() > kMaxEscapedKeyLength)
            continue;
        QString key = raw.toString();
        if (raw.contains(QLatin1Char('\\'))) {
            try {
                // The quotes are put back because the parser expects a complete JSON string.
                key = parseLegacyJsonText(QString(QLatin1Char('"') + key + QLatin1Char('"'))).toText();
            } catch (const FormatFailure &) {
                continue; // escapes that do not decode name no key
            }
        }
        if (isCredentialKey(key))
            return true;
    }
    return false;
}

QString legacyStashPayload(const LegacyDocument &document, const QString &rawText)
{
    const LegacyValue raw = LegacyValue::map(document.raw);
    // Not a JSON export: its JSON form is kept, and blanked all the same so
    // that no reader of any source can bring a credential into the payload.
    if (!legacyTextBeginsWith(rawText, QLatin1Char('{')))
        return legacyJsonText(blankCredentialValues(raw));
    // The text scan looks at keys alone, so a credential key with an empty value is enough to have
    // the document rewritten.
    if (!holdsCredentialValue(raw) && !textHasCredentialKey(rawText))
        return rawText;
    return legacyJsonText(blankCredentialValues(raw));
}

} // namespace tl
