/*
 * Carries a transaction's split lines and tags inside the transaction's own wire row. For a push,
 * readChildrenForPush loads them from the database and toJson writes them; for a pull,
 * parseWireChildren checks the received JSON and decideChildren picks a side for lines and for
 * tags separately. The comparison works on canonical texts, in which order does not count.
 * Throughout, an unset list means that nothing is said about that kind, while a set but empty list
 * means that there are none.
 */
#include "tl_sync_engine/wire_children.h"

#include "wire_values.h"

#include "tl_core/message_ids.h"
#include "tl_core/money/decimal.h"
#include "tl_core/validation.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"

#include <QJsonArray>
#include <QStringEncoder>

#include <algorithm>
#include <vector>

namespace tl::sync {

namespace {

// kField separates the fields of one line, and kItem separates whole lines or tags.
const QChar kField(0x0001);
const QChar kItem(0x0002);
// A memo may hold the two separators; escaping them (and the escape itself)
// keeps different children from joining to the same text. Texts without
// them are left exactly as they are.
const QChar kEscape(0x0003);

// Afterwards the text holds neither separator: U+0001 becomes U+0003 and "1", U+0002 becomes
// U+0003 and "2", and U+0003 is doubled. So "a", U+0002, "b" turns into "a", U+0003, "2", "b".
QString escaped(const QString &text)
{
    if (!text.contains(kField) && !text.contains(kItem) && !text.contains(kEscape))
        return text;
    QString out;
    out.reserve(text.size() + 4);
    for (const QChar ch : text) {
        if (ch == kEscape || ch == kField || ch == kItem) {
            out += kEscape;
            out += ch == kEscape ? kEscape : QLatin1Char(ch == kField ? '1' : '2');
        } else {
            out += ch;
        }
    }
    return out;
}

// Sorting makes the result independent of the order in which a device stored the items; duplicates
// stay and count.
QString sortedJoin(QStringList parts)
{
    // QString's operator< compares UTF-16 code units.
    std::sort(parts.begin(), parts.end());
    return parts.join(kItem);
}

// A lone surrogate is stored and sent again as U+FFFD; reading it as that
// keeps a pulled text equal to the copy the store and the next push hold.
QString storedForm(QString text)
{
    // Without surrogates there is nothing to repair. Valid pairs take the slower way below and
    // come back unchanged.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar ch) { return ch.isSurrogate(); }))
        return text;
    // Stateless makes the encoder treat this text as complete, so a high surrogate at its very end
    // is replaced now and not held back for a next call.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    return QString::fromUtf8(encoder(text));
}

// A missing or null member is simply absent. A member of another type clears `ok` but still
// returns a value, so the caller must check `ok` before using the result. `ok` is never set back
// to true, which lets one flag cover several calls.
std::optional<QString> optionalText(const json::Object &object, QByteArrayView key, bool &ok)
{
    const json::Value *value = object.find(key);
    if (!value || value->isNull())
        return std::nullopt;
    if (!value->isText())
        ok = false;
    return storedForm(value->toString());
}

// Tells whether the lines add up to their own transaction's amount. An empty list and an amount
// that does not parse both count as not fitting.
bool consistent(const QList<WireLine> &lines, const QString &amount)
{
    if (lines.isEmpty())
        return false;
    const std::optional<Decimal> parent = Decimal::tryParse(amount);
    if (!parent)
        return false;
    std::vector<Decimal> amounts;
    amounts.reserve(lines.size());
    for (const WireLine &line : lines) {
        const std::optional<Decimal> value = Decimal::tryParse(line.a);
        if (!value)
            return false;
        amounts.push_back(*value);
    }
    return Validate::splitsSumToParent(*parent, amounts).isValid();
}

// A line without a time counts as 0, and so does an empty list.
std::int64_t newestLineSeconds(const QList<WireLine> &lines)
{
    std::int64_t newest = 0;
    for (const WireLine &line : lines)
        newest = std::max(newest, line.uSeconds.value_or(0));
    return newest;
}

// Breaks a tie the same way on both devices. With "b" incoming and "a" local the incoming side
// wins; on the other device "a" is incoming and loses to "b", so both end with "b". Callers have
// already ruled out equal texts.
ChildDecision byText(const QString &incoming, const QString &local)
{
    return incoming > local ? ChildDecision::incomingWins : ChildDecision::localWins;
}

} // namespace

// The base class is initialised before the members, so the message is built while `table` and
// `column` still hold their text; the moves come after.
WireParentUnavailable::WireParentUnavailable(QString table, QString column)
    : Failure(FailureReason::conflict, msg::syncParentNotReady(),
        QStringLiteral("WireParentUnavailable: %1.%2 points at a row with no uid yet").arg(table, column))
    , m_table(std::move(table))
    , m_column(std::move(column))
{
}

// Absent and empty values are left out rather than written as null. parseWireChildren reads a
// missing `c` back as an empty string, so nothing is lost by that.
QJsonObject WireLine::toJson() const
{
    QJsonObject out {{QStringLiteral("a"), a}};
    if (k)
        out.insert(QStringLiteral("k"), *k);
    if (x)
        out.insert(QStringLiteral("x"), *x);
    if (!c.isEmpty())
        out.insert(QStringLiteral("c"), c);
    if (uSeconds)
        out.insert(QStringLiteral("u"), static_cast<qint64>(*uSeconds));
    if (f && !f->isEmpty())
        out.insert(QStringLiteral("f"), *f);
    if (g && !g->isEmpty())
        out.insert(QStringLiteral("g"), *g);
    return out;
}

// A set but empty list is written as `[]`, so that the receiver can tell it from a kind that was
// not sent.
std::optional<QJsonObject> WireChildren::toJson() const
{
    if (isEmpty())
        return std::nullopt;
    QJsonObject out;
    if (lines) {
        QJsonArray array;
        for (const WireLine &line : *lines)
            array.append(line.toJson());
        out.insert(QStringLiteral("s"), array);
    }
    if (tags)
        out.insert(QStringLiteral("t"), QJsonArray::fromStringList(*tags));
    return out;
}

// All or nothing: one bad line or tag refuses the whole value, so a partial list is never taken
// for the full one. A missing "s" or "t" leaves that list unset, but a null there is not an array
// and is refused.
std::optional<WireChildren> parseWireChildren(const json::Value &value)
{
    if (!value.isObject())
        return std::nullopt;
    const json::Object &object = value.object();
    WireChildren children;
    if (const json::Value *s = object.find("s")) {
        if (!s->isArray())
            return std::nullopt;
        QList<WireLine> lines;
        for (const json::Value &element : s->array()) {
            if (!element.isObject())
                return std::nullopt;
            const json::Object &line = element.object();
            const json::Value *a = line.find("a");
            // The amount has to be text that parses as a decimal; a JSON number is refused.
            if (!a || !a->isText() || !Decimal::tryParse(a->toString()))
                return std::nullopt;
            bool ok = true;
            WireLine parsed;
            parsed.a = a->toString();
            parsed.k = optionalText(line, "k", ok);
            parsed.x = optionalText(line, "x", ok);
            parsed.c = optionalText(line, "c", ok).value_or(QString());
            parsed.f = optionalText(line, "f", ok);
            parsed.g = optionalText(line, "g", ok);
            // A null time is the same as none, but a time that is not a whole number refuses the
            // value.
            if (const json::Value *u = line.find("u"); u && !u->isNull()) {
                parsed.uSeconds = integerOf(*u);
                if (!parsed.uSeconds)
                    return std::nullopt;
            }
            // Checked once, after the five optional texts have been read.
            if (!ok)
                return std::nullopt;
            lines.append(std::move(parsed));
        }
        children.lines = std::move(lines);
    }
    if (const json::Value *t = object.find("t")) {
        if (!t->isArray())
            return std::nullopt;
        QStringList tags;
        for (const json::Value &element : t->array()) {
            // An empty uid names no tag, and its list's text would equal no tags at all.
            if (!element.isText() || element.utf8().isEmpty())
                return std::nullopt;
            tags.append(storedForm(element.toString()));
        }
        children.tags = std::move(tags);
    }
    return children;
}

// Both lists are always set here, even when empty. With `strict`, a parent that has no uid throws;
// without it, the line is kept with that reference empty, while a tag without a uid is dropped.
WireChildren readLocalChildren(db::AppDatabase &db, std::int64_t transactionId, bool strict)
{
    WireChildren children;
    children.lines.emplace();
    children.tags.emplace();
    // The left joins keep a split whose category or account is missing or has no uid. An inner
    // join would drop the line, and the remaining lines would no longer add up.
    db::Statement lines = db.connection().prepare(
        "SELECT s.amount, s.category_id, c.uid, s.transfer_account_id, a.uid, s.comment, s.updated_at "
        "FROM transaction_splits s LEFT JOIN categories c ON c.id = s.category_id "
        "LEFT JOIN accounts a ON a.id = s.transfer_account_id WHERE s.transaction_id = ?1 ORDER BY s.id");
    lines.bindInt64(1, transactionId);
    while (lines.step()) {
        WireLine line;
        line.a = lines.columnText(0);
        // Tests the stored id and not the joined uid, which tells a line without a category from
        // one whose category cannot be named yet.
        if (!lines.isNull(1)) {
            line.k = lines.columnOptionalText(2);
            if (!line.k && strict)
                throw WireParentUnavailable(
                    QStringLiteral("transaction_splits"), QStringLiteral("category_id"));
        }
        if (!lines.isNull(3)) {
            line.x = lines.columnOptionalText(4);
            if (!line.x && strict)
                throw WireParentUnavailable(
                    QStringLiteral("transaction_splits"), QStringLiteral("transfer_account_id"));
        }
        line.c = lines.columnOptionalText(5).value_or(QString());
        line.uSeconds = lines.columnOptionalInt64(6);
        children.lines->append(std::move(line));
    }
    db::Statement tags
        = db.connection().prepare("SELECT g.uid FROM transaction_tags t LEFT JOIN tags g ON "
                                  "g.id = t.tag_id WHERE t.transaction_id = ?1 ORDER BY t.rowid");
    tags.bindInt64(1, transactionId);
    while (tags.step()) {
        std::optional<QString> uid = tags.columnOptionalText(0);
        if (!uid) {
            if (strict)
                throw WireParentUnavailable(QStringLiteral("transaction_tags"), QStringLiteral("tag_id"));
            continue;
        }
        children.tags->append(std::move(*uid));
    }
    return children;
}

// An empty list is sent only when the transaction carries a cleared mark for that kind. Otherwise
// the kind is left out, so a device that merely has no lines or tags does not claim that they were
// removed.
std::optional<WireChildren> readChildrenForPush(
    db::AppDatabase &db, std::int64_t transactionId, const QString &transactionUid)
{
    WireChildren local = readLocalChildren(db, transactionId, true);
    const auto marks = db.childrenClearedMarks();
    const auto mark = marks.constFind(transactionUid);
    // `kind` is the same letter as the wire key, "s" for lines and "t" for tags. A transaction
    // without an entry has cleared nothing.
    const auto cleared = [&](const char *kind) {
        return mark != marks.constEnd() && mark->count(QString::fromLatin1(kind)) > 0;
    };
    WireChildren out;
    if (!local.lines->isEmpty() || cleared("s"))
        out.lines = std::move(local.lines);
    if (!local.tags->isEmpty() || cleared("t"))
        out.tags = std::move(local.tags);
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// Two lists with the same text count as the same lines. Only `a`, `k`, `x` and `c` take part, so a
// difference in time, `f` or `g` alone does not start a conflict. Each line has at least three
// field separators, so no list of lines can match the empty text of an empty list.
QString canonicalLines(const QList<WireLine> &lines)
{
    QStringList texts;
    texts.reserve(lines.size());
    for (const WireLine &line : lines) {
        const std::optional<Decimal> amount = Decimal::tryParse(line.a);
        // The amount goes through Decimal, so spellings that it prints alike compare equal. A
        // missing reference and an empty one give the same text.
        texts.append(QStringList {escaped(amount ? amount->toString() : line.a),
            escaped(line.k.value_or(QString())), escaped(line.x.value_or(QString())), escaped(line.c)}
                         .join(kField));
    }
    return sortedJoin(std::move(texts));
}

QString canonicalTags(const QStringList &tags)
{
    QStringList texts;
    texts.reserve(tags.size());
    for (const QString &tag : tags)
        texts.append(escaped(tag));
    return sortedJoin(std::move(texts));
}

// A kind that is not in `incoming`, or that already matches, keeps the default decision. A local
// list that is unset is treated as empty.
ChildDecisions decideChildren(const WireChildren &incoming, const QString &incomingAmount,
    const WireChildren &local, const QString &localAmount)
{
    ChildDecisions decisions;
    if (incoming.lines) {
        const QList<WireLine> localLines = local.lines.value_or(QList<WireLine>());
        const QString incomingText = canonicalLines(*incoming.lines);
        const QString localText = canonicalLines(localLines);
        if (incomingText != localText) {
            const bool incomingFits = consistent(*incoming.lines, incomingAmount);
            const bool localFits = consistent(localLines, localAmount);
            // Lines that fit their own amount beat lines that do not, even when they are older. An
            // empty list never fits, so an empty incoming list loses to local lines that do.
            if (incomingFits != localFits) {
                decisions.lines = incomingFits ? ChildDecision::incomingWins : ChildDecision::localWins;
            } else {
                const std::int64_t incomingNewest = newestLineSeconds(*incoming.lines);
                const std::int64_t localNewest = newestLineSeconds(localLines);
                // Both fit or neither does, so the newest line time decides: 200 incoming against
                // 150 local wins. Equal times fall back to the text.
                decisions.lines = incomingNewest != localNewest
                    ? (incomingNewest > localNewest ? ChildDecision::incomingWins : ChildDecision::localWins)
                    : byText(incomingText, localText);
            }
        }
    }
    if (incoming.tags) {
        const QString incomingText = canonicalTags(*incoming.tags);
        const QString localText = canonicalTags(local.tags.value_or(QStringList()));
        // Tags have no times here, so the text alone decides. An empty text is smaller than any
        // other, so an empty incoming list loses to local tags.
        if (incomingText != localText)
            decisions.tags = byText(incomingText, localText);
    }
    return decisions;
}

} // namespace tl::sync
