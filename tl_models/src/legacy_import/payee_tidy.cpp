/*
 * Plans how imported payees are merged and renamed, and which transactions change as a result.
 * Each payee gets a target name, from the first matching rule or else from cleaning its own name,
 * and payees whose targets reduce to the same key form one group. Approved clusters then fold
 * several groups into one, after which each group picks the payee it keeps and the transactions
 * are compared with the result. Later steps refer to groups by list index, so the order of these
 * steps matters. The cluster code serves both the plan and the suggestions, which is why a
 * suggested key can be matched again as an approved one.
 */
#include "tl_models/legacy_import/payee_tidy.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QRegularExpression>

namespace tl {

namespace {

// The patterns are written as the old product's regular expressions were:
// \d, \w and \b mean ASCII only (PCRE's default), while \s also takes the
// Unicode spaces, which PCRE leaves out unless told. \s is only ever the
// first member of a bracket class here, so "[\s" widens in place and any
// other \s becomes a class of its own.
const QString kSpaces = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r "
    "\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");

// Expands \s before compiling. The bracketed form has to be replaced first: if the bare form went
// first, "[\s\-]" would end up with one class nested inside another.
QRegularExpression pattern(QString text, bool caseless = false)
{
    text.replace(QStringLiteral("[\\s"), u'[' + kSpaces);
    text.replace(QStringLiteral("\\s"), u'[' + kSpaces + u']');
    QRegularExpression re(
        text, caseless ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
    re.optimize();
    return re;
}

// Compiled together once and reached through patterns(), so cleaning a long list of names does not
// compile expressions for each name.
struct Patterns {
    QRegularExpression spaces = pattern(QStringLiteral("\\s+"));
    QRegularExpression processor = pattern(QStringLiteral("^(?:sq|tst|pp|paypal|gsq|sp)\\s*\\*\\s*"), true);
    // The outer repeat takes a whole run of bank words, so "POS DEBIT - CORNER CAFE" becomes
    // "CORNER CAFE". The \b keeps a word that merely starts the same, such as "Postal", intact.
    QRegularExpression bankPrefix = pattern(
        QStringLiteral(
            "^(?:(?:pos|debit|checkcard|check\\s+card|purchase|recurring|visa|mc|ach|authorized\\s+on)"
            "\\b[\\s\\-:]*)+"),
        true);
    // Applied in list order, each to what the one before left behind. In "CARD 1234 REF 77" the
    // card words go first, and the reference pattern then takes "REF 77".
    QList<QRegularExpression> noise = {
        // card mask
        pattern(QStringLiteral("(?:^|\\s)(?:x{2,}|\\*+)[\\s\\-]*\\d{2,4}\\b"), true),
        // card words
        pattern(QStringLiteral("\\bcard\\s*(?:ending|end|no\\.?|number|#)?\\s*(?:in\\s*)?[x*]*\\d{2,4}\\b"
                               "|\\bending\\s*(?:in\\s*)?\\d{2,4}\\b"),
            true),
        // labelled reference
        pattern(QStringLiteral("\\b(?:ref(?:erence)?|conf(?:irmation)?|trace|auth(?:orization)?|txn|"
                               "trans(?:action)?|id)\\s*(?:no\\.?|number|#|:)?\\s*[\\w\\-]*\\d[\\w\\-]*"),
            true),
        // hash reference
        pattern(QStringLiteral("#\\s*[\\w\\-]*\\d[\\w\\-]*")),
        // numeric date
        pattern(QStringLiteral("\\b\\d{1,2}[/.\\-]\\d{1,2}(?:[/.\\-]\\d{2,4})?\\b"
                               "|\\b\\d{4}[/.\\-]\\d{1,2}[/.\\-]\\d{1,2}\\b")),
        // month-name date
        pattern(
            QStringLiteral("\\b(?:\\d{1,2}\\s*%1\\b|%1\\s*\\d{1,2}\\b)")
                .arg(QStringLiteral("(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|jun(?:e)?|"
                                    "jul(?:y)?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|"
                                    "dec(?:ember)?)")),
            true),
    };
    // Case-sensitive on purpose of the match: "CA" fits, while "Ca" or "ca" stays part of the
    // name.
    QRegularExpression stateCode = pattern(QStringLiteral("^[A-Z]{2}$"));
    QRegularExpression edgePunctuation = pattern(
        QStringLiteral("^[\\s\\-\\x{2013}\\x{2014}_,;:/*#.]+|[\\s\\-\\x{2013}\\x{2014}_,;:/*#.]+$"));
    // Meant for text that is already lower case; capital A to Z would count as separators here.
    QRegularExpression notKeyChars = pattern(QStringLiteral("[^a-z0-9\\x{00C0}-\\x{024F}]+"));
    QRegularExpression keyChar = pattern(QStringLiteral("[a-z0-9\\x{00C0}-\\x{024F}]"));
};

const Patterns &patterns()
{
    static const Patterns built;
    return built;
}

QString collapse(const QString &text)
{
    return QString(text).replace(patterns().spaces, QStringLiteral(" ")).trimmed();
}

QStringList words(const QString &text)
{
    return text.split(patterns().spaces, Qt::SkipEmptyParts);
}

// Store numbers and long references: only digits and four or more, or five
// digits anywhere.
bool isNumberNoise(const QString &token)
{
    int digits = 0;
    for (QChar c : token) {
        if (c >= u'0' && c <= u'9')
            ++digits;
    }
    // "123" and "A1234" stay, while "1234" and "A12345" are dropped.
    return (digits == token.size() && digits >= 4) || digits >= 5;
}

// Lower-cases first because the pattern knows only small ASCII letters. Each run of other
// characters becomes one space, so "Corner Cafe" and "CORNER-CAFE!" share the key "corner cafe".
QString groupKey(const QString &name)
{
    return name.toLower().replace(patterns().notKeyChars, QStringLiteral(" ")).trimmed();
}

// The busiest payee of a group: most transactions, the earliest on ties.
const TidyPayee &busiest(const PayeeTidyGroup &group, const QHash<std::int64_t, const TidyPayee *> &byId)
{
    // Needs a group with at least one payee, each of them present in byId. The strict comparison
    // below is what leaves ties with the earliest.
    const TidyPayee *top = byId.value(group.payeeIds.front());
    for (std::int64_t id : group.payeeIds) {
        const TidyPayee *p = byId.value(id);
        if (p->transactionCount > top->transactionCount)
            top = p;
    }
    return *top;
}

struct Cluster {
    PayeeSuggestion suggestion;
    QList<int> members; // group indexes, in group order
};

// Buckets groups by the first two words of their aggressively cleaned names and returns the
// buckets holding three or more groups. A group has one key at most, so it never sits in two
// clusters, and the map makes the output follow key order.
QList<Cluster> clustersOf(const QList<PayeeTidyGroup> &groups)
{
    QMap<QString, QList<int>> byKey; // keys in UTF-16 code unit order
    QHash<int, QStringList> wordsOf;
    for (int i = 0; i < groups.size(); ++i) {
        // Names set by a rule are left out, so a cluster cannot override them.
        if (groups[i].reason == PayeeTidyReason::rule)
            continue;
        const QStringList w = words(normalizePayeeName(groups[i].name, true));
        if (w.size() < 2)
            continue;
        const QString key = w[0].toLower() + u' ' + w[1].toLower();
        // Skips keys made of punctuation alone, such as "& -".
        if (!key.contains(patterns().keyChar))
            continue;
        byKey[key].append(i);
        wordsOf.insert(i, w);
    }
    QList<Cluster> out;
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
        const QList<int> &members = it.value();
        if (members.size() < 3)
            continue;
        // Tracks the group with the most transactions; a tie stays with the earlier group. Its
        // words supply the spelling of the suggested name, since the key itself is lower case.
        int top = members.front();
        Cluster cluster {{.key = it.key()}, members};
        for (int i : members) {
            if (groups[i].transactionCount > groups[top].transactionCount)
                top = i;
            cluster.suggestion.names.append(groups[i].name);
            cluster.suggestion.transactionCount += groups[i].transactionCount;
        }
        // value() returns a copy, and the const reference keeps that copy alive to the end of this
        // pass.
        const QStringList &w = wordsOf.value(top);
        cluster.suggestion.suggestedName = w[0] + u' ' + w[1];
        out.append(std::move(cluster));
    }
    return out;
}

// The payees already carrying the group's name come first; among equals the
// busiest, the lowest id on ties.
std::int64_t keptPayee(const PayeeTidyGroup &group, const QHash<std::int64_t, const TidyPayee *> &byId)
{
    const TidyPayee *candidate = byId.value(group.payeeIds.front());
    // Tells whether the current candidate carries the group's name. The first carrier displaces a
    // candidate without the name whatever the counts, and from then on only other carriers
    // compete. In a group named "Corner Cafe", a payee of that name with 3 transactions beats
    // "CORNER CAFE #12" with 50.
    bool named = collapse(candidate->name) == group.name;
    for (std::int64_t id : group.payeeIds.sliced(1)) {
        const TidyPayee *p = byId.value(id);
        const bool carries = collapse(p->name) == group.name;
        if (carries && !named) {
            candidate = p;
            named = true;
            continue;
        }
        if (carries != named)
            continue;
        if (p->transactionCount > candidate->transactionCount
            || (p->transactionCount == candidate->transactionCount && p->id < candidate->id))
            candidate = p;
    }
    return candidate->id;
}

// Accepts numbers and booleans as text, so 42 reads as "42". Null, lists and objects give an empty
// string, which fromRaw treats like a missing field.
QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble() || v.isBool())
        return v.toVariant().toString();
    return {};
}

} // namespace

// Strips prefixes, then noise, then number tokens, and trims the edges last, because the earlier
// removals can expose punctuation there. "SQ *CORNER CAFE 12345 CA" becomes "CORNER CAFE CA", or
// "CORNER CAFE" when aggressive.
QString normalizePayeeName(const QString &name, bool aggressive)
{
    const Patterns &p = patterns();
    const QString collapsed = collapse(name);
    QString s = collapsed;
    // The processor tag goes before the bank words because both patterns are anchored: only once
    // the tag is gone do words behind it stand at the start.
    s.remove(p.processor);
    s.remove(p.bankPrefix);
    // Replaced by a space rather than removed, so the words on either side do not join up.
    for (const QRegularExpression &noise : p.noise)
        s.replace(noise, QStringLiteral(" "));
    QStringList tokens;
    for (const QString &token : words(s)) {
        if (!isNumberNoise(token))
            tokens.append(token);
    }
    // Requiring three tokens leaves two after the removal, the number a cluster key needs.
    if (aggressive && tokens.size() >= 3 && p.stateCode.match(tokens.back()).hasMatch())
        tokens.removeLast();
    const QString cleaned = collapse(tokens.join(u' ').remove(p.edgePunctuation));
    // A name made up entirely of noise, such as "12345", keeps its collapsed form instead of
    // becoming empty.
    return cleaned.isEmpty() ? collapsed : cleaned;
}

// Preserves the old payee name in the memo: "lunch" with old name "CAFE #12" and new name "CAFE"
// becomes "lunch | CAFE #12". Running it again on that result changes nothing, because the memo
// already contains the old name.
QString tidyMemo(const QString &memo, const QString &oldName, const QString &newName)
{
    const QString old = oldName.trimmed();
    if (old.isEmpty() || old == newName)
        return memo;
    const QString trimmed = memo.trimmed();
    if (trimmed.isEmpty())
        return old;
    if (trimmed.contains(old))
        return memo;
    return trimmed + QStringLiteral(" | ") + old;
}

PayeeTidyPlan planPayeeTidy(
    const QList<TidyPayee> &payees, const QList<TidyRule> &rules, const PayeeTidyOptions &options)
{
    // Runs parallel to rules, index for index, so each search string is lower-cased once rather
    // than once per payee.
    QList<QString> searches;
    for (const TidyRule &rule : rules)
        searches.append(rule.searchString.toLower());

    PayeeTidyPlan plan;
    QList<PayeeTidyGroup> &groups = plan.groups;
    QHash<QString, int> groupOfKey;
    QHash<std::int64_t, const TidyPayee *> byId;
    for (const TidyPayee &payee : payees) {
        // Stores a pointer into the caller's list, so the map is valid only while payees is
        // unchanged, which holds for this call.
        byId.insert(payee.id, &payee);
        const QString lower = payee.name.toLower();
        const TidyRule *rule = nullptr;
        // The first matching rule wins, so rule order is significant. Empty searches are skipped
        // because every string contains the empty string.
        for (int r = 0; r < rules.size() && !rule; ++r) {
            if (!searches[r].isEmpty() && lower.contains(searches[r]))
                rule = &rules[r];
        }
        QString target;
        PayeeTidyReason reason = PayeeTidyReason::rule;
        if (rule) {
            target = rule->payee;
        } else {
            const QString normalized = normalizePayeeName(payee.name, false);
            const QString collapsed = collapse(payee.name);
            // Compared with the collapsed name, so a difference in spacing alone still counts as
            // unchanged.
            reason = normalized == collapsed ? PayeeTidyReason::unchanged : PayeeTidyReason::normalized;
            target = reason == PayeeTidyReason::unchanged ? collapsed : normalized;
        }
        const QString key = groupKey(target);
        auto found = groupOfKey.constFind(key);
        if (found == groupOfKey.cend()) {
            found = groupOfKey.insert(key, static_cast<int>(groups.size()));
            groups.append({.name = target, .reason = reason});
        }
        // Looked up after the append, which may move the list's storage. The reference must not be
        // carried into the next pass.
        PayeeTidyGroup &group = groups[*found];
        // A group's reason only rises, from unchanged to normalized to rule, whatever order its
        // payees arrive in. The first non-empty category among its rules is kept.
        if (rule) {
            group.reason = PayeeTidyReason::rule;
            if (group.category.isEmpty())
                group.category = rule->category;
        } else if (reason == PayeeTidyReason::normalized && group.reason == PayeeTidyReason::unchanged) {
            group.reason = PayeeTidyReason::normalized;
        }
        group.payeeIds.append(payee.id);
        group.transactionCount += payee.transactionCount;
    }

    // With several payees the first one's spelling gives way to that of the busiest. A single
    // payee already supplied the name, and a rule's name is not recomputed.
    for (PayeeTidyGroup &group : groups) {
        if (group.reason != PayeeTidyReason::rule && group.payeeIds.size() >= 2)
            group.name = normalizePayeeName(busiest(group, byId).name, false);
    }

    if (!options.approvedClusters.isEmpty()) {
        // A copy with the same indexes as groups. Cluster members are indexes into groups, so that
        // list has to stay intact until every cluster is merged.
        QList<std::optional<PayeeTidyGroup>> kept(groups.cbegin(), groups.cend());
        for (const Cluster &cluster : clustersOf(groups)) {
            if (!options.approvedClusters.contains(cluster.suggestion.key))
                continue;
            // No category is carried over: only rules set one, and rule groups are never
            // clustered.
            PayeeTidyGroup merged {.name = cluster.suggestion.suggestedName,
                .reason = PayeeTidyReason::normalized,
                .transactionCount = cluster.suggestion.transactionCount};
            for (int i : cluster.members) {
                merged.payeeIds.append(groups[i].payeeIds);
                kept[i].reset();
            }
            // The merged group takes the first member's slot after the loop has emptied it. With
            // members 1, 4 and 6 it lands at 1, and slots 4 and 6 drop out below.
            kept[cluster.members.front()] = std::move(merged);
        }
        groups.clear();
        for (std::optional<PayeeTidyGroup> &group : kept) {
            if (group)
                groups.append(std::move(*group));
        }
    }

    // Built only now because merging shifts indexes, and because keptPayee compares against the
    // final group names.
    QHash<std::int64_t, int> groupOfPayee;
    for (int i = 0; i < groups.size(); ++i) {
        groups[i].keepPayeeId = keptPayee(groups[i], byId);
        for (std::int64_t id : groups[i].payeeIds)
            groupOfPayee.insert(id, i);
    }

    for (const TidyTransaction &tx : options.transactions) {
        const auto found = groupOfPayee.constFind(tx.payeeId);
        if (found == groupOfPayee.cend())
            continue;
        const PayeeTidyGroup &group = groups[*found];
        const QString memo = tidyMemo(tx.comment, byId.value(tx.payeeId)->name, group.name);
        // The kept payee's transactions still need a change when their memo gains the old name, as
        // happens when that payee is itself renamed.
        if (tx.payeeId == group.keepPayeeId && memo == tx.comment)
            continue;
        plan.changes.append({tx.id, *found, memo});
    }

    plan.stats = {static_cast<int>(payees.size()), static_cast<int>(groups.size())};
    return plan;
}

// Returns the clusters the plan's groups form; a suggestion takes effect when its key is listed in
// approvedClusters for planPayeeTidy.
QList<PayeeSuggestion> suggestPayeeClusters(const PayeeTidyPlan &plan)
{
    QList<PayeeSuggestion> out;
    for (Cluster &cluster : clustersOf(plan.groups))
        out.append(std::move(cluster.suggestion));
    return out;
}

std::optional<TidyRule> TidyRule::fromRaw(const QJsonValue &raw)
{
    if (!raw.isObject())
        return std::nullopt;
    const QJsonObject o = raw.toObject();
    TidyRule rule {textOf(o.value(QStringLiteral("SearchString"))).trimmed(),
        textOf(o.value(QStringLiteral("Payee"))).trimmed(),
        textOf(o.value(QStringLiteral("Category"))).trimmed()};
    // Search text and payee are both required, while the category may be empty.
    if (rule.searchString.isEmpty() || rule.payee.isEmpty())
        return std::nullopt;
    return rule;
}

// Text that does not parse, or has no ImportRules list, yields no rules. Unusable entries are
// skipped one by one, and the rest keep their order, which decides which rule matches first.
QList<TidyRule> tidyRulesFromPayload(const QString &payload)
{
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8());
    if (!doc.isObject())
        return {};
    const QJsonValue list = doc.object().value(QStringLiteral("ImportRules"));
    if (!list.isArray())
        return {};
    QList<TidyRule> out;
    for (const QJsonValue &raw : list.toArray()) {
        if (std::optional<TidyRule> rule = TidyRule::fromRaw(raw))
            out.append(std::move(*rule));
    }
    return out;
}

} // namespace tl
