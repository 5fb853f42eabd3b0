/*
 * Turns the text of a legacy XML export into the keyed maps and lists that
 * LegacyDocument::fromJson takes. The text is parsed into a flat node tree, with one retry on a
 * repaired copy when the first parse fails, and the root element's name then decides whether the
 * import goes on or throws. A builder walks the finished tree read-only, collecting record
 * elements by name wherever they sit below the root and turning each into one map. The builder
 * holds a reference to the tree, so the tree must be parsed first and outlive it.
 */
#include "tl_models/legacy_import/legacy_xml.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_models/legacy_import/vintra_currencies.h"

#include <QHash>
#include <QSet>
#include <QXmlStreamReader>

namespace tl {

namespace {

// Exports nest a handful of levels; a deeper file is not one, and the bound
// keeps the inner-text joins linear in the text.
constexpr int kMaxXmlDepth = 64;

// One element or one run of text. Nodes refer to each other by index into XmlTree's node list,
// because that list reallocates as it grows and pointers into it would dangle.
struct XmlNode {
    QString name; // the full name, a prefix included
    QString localName;
    QXmlStreamAttributes attributes;
    QString text; // character data of a text node
    // Stays -1 for the root element, which is how parse() tells it from the rest.
    int parent = -1;
    bool isText = false;
    // Carried down from parent to child during the parse, so a test for a Bill at any height above
    // needs no walk up the tree.
    bool underBill = false; // an ancestor's local name is Bill
    QList<int> children; // elements and text, in document order
};

QString localNameOf(const QString &name)
{
    // A colon in first position does not count as a prefix separator, so ":a" is kept whole, while
    // "x:Bill" gives "Bill".
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    return colon > 0 ? name.mid(colon + 1) : name;
}

// Marked noreturn because readLegacyXml goes on to use the tree after the call, which is valid
// only when parsing succeeded.
[[noreturn]] void notValidXml(const QString &description)
{
    throw FormatFailure(msg::importLegacyNotXml(), QStringLiteral("Not valid XML: ") + description);
}

// A document held as one list of nodes in document order, with an index from element name to
// positions. The query methods do no bounds check, so callers pass indices that came from this
// same tree after a successful parse().
class XmlTree {
public:
    // False with the parser's description on an XML error.
    bool parse(QStringView text, QString &error)
    {
        // readLegacyXml may parse twice with the same object. Without clearing, nodes and index
        // entries of the failed first attempt would mix with those of the second.
        m_nodes.clear();
        m_byName.clear();
        QXmlStreamReader reader(text.toString());
        // With namespace processing off, a prefix that was never declared is no error, and
        // prefixes stay part of the element and attribute names.
        reader.setNamespaceProcessing(false);
        // Indices of the elements now open, outermost first; the last one is the parent of
        // whatever comes next.
        QList<int> open;
        int roots = 0;
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::StartElement) {
                // The check runs before the new element is pushed, so 64 nested levels pass and a
                // start tag met with 64 elements open is refused.
                if (open.size() >= kMaxXmlDepth) {
                    error = QStringLiteral("elements nest deeper than %1 levels").arg(kMaxXmlDepth);
                    return false;
                }
                XmlNode node;
                node.name = reader.qualifiedName().toString();
                node.localName = localNameOf(node.name);
                node.attributes = reader.attributes();
                if (open.isEmpty()) {
                    ++roots;
                } else {
                    // This reference points into m_nodes and is valid only until the append below,
                    // which may move the list's storage.
                    const XmlNode &parent = m_nodes[open.last()];
                    node.parent = open.last();
                    // A Bill does not mark itself, only what lies below it: for Bill > Transaction
                    // > SplitList, the last two get the flag and the Bill does not, unless it sits
                    // inside another Bill.
                    node.underBill = parent.underBill || parent.localName == QLatin1StringView("Bill");
                }
                // The position the node will take once appended. It is read first so that the
                // parent and the name index can record it before the node is moved away.
                const int index = int(m_nodes.size());
                if (node.parent >= 0) {
                    m_nodes[node.parent].children.append(index);
                    // The root is left out of the name index, so collect() returns only elements
                    // below it, in document order.
                    m_byName[node.name].append(index);
                }
                m_nodes.append(std::move(node));
                open.append(index);
            } else if (token == QXmlStreamReader::EndElement) {
                // The list cannot be empty here: the reader reports an unmatched end tag as an
                // error instead of an EndElement token.
                open.removeLast();
            } else if (token == QXmlStreamReader::Characters && !open.isEmpty()) {
                // Text outside the root is skipped by the condition above, which keeps the root
                // element at index 0. CDATA sections arrive as the same token and are stored
                // alike, and one element may own several text nodes.
                XmlNode node;
                node.isText = true;
                node.text = reader.text().toString();
                node.parent = open.last();
                m_nodes[open.last()].children.append(int(m_nodes.size()));
                m_nodes.append(std::move(node));
            }
        }
        // The loop also ends when the reader meets an error, so reaching this point does not yet
        // mean that the document was read whole.
        if (reader.hasError()) {
            error = reader.errorString();
            return false;
        }
        // Guarantees that root() has a node to return and that it is the document's single top
        // element.
        if (roots != 1) {
            error = QStringLiteral("the document has %1 root elements").arg(roots);
            return false;
        }
        return true;
    }

    const XmlNode &node(int index) const { return m_nodes[index]; }
    // Valid only after parse() has returned true; before that the list may be empty.
    const XmlNode &root() const { return m_nodes[0]; }
    // Looks up the full name, prefix included, whereas children() and firstChild() compare local
    // names. An element "x:Payee" is found as a child called Payee but not by collecting "Payee".
    // A name that does not occur gives an empty list.
    QList<int> collect(const QString &name) const { return m_byName.value(name); }

    // Direct child elements by local name, in order.
    QList<int> children(int index, QLatin1StringView localName) const
    {
        QList<int> out;
        for (const int child : m_nodes[index].children) {
            const XmlNode &c = m_nodes[child];
            if (!c.isText && c.localName == localName)
                out.append(child);
        }
        return out;
    }

    int firstChild(int index, QLatin1StringView localName) const
    {
        // Stops at the first match and gives -1 when there is none; callers must test for that
        // before using the result as an index.
        for (const int child : m_nodes[index].children) {
            const XmlNode &c = m_nodes[child];
            if (!c.isText && c.localName == localName)
                return child;
        }
        return -1;
    }

    // The character data of the element and everything below it, joined.
    QString innerText(int index) const
    {
        QString out;
        // An explicit stack replaces recursion. Text nodes are appended as they are popped, and
        // elements are replaced by their children.
        QList<int> stack {index};
        while (!stack.isEmpty()) {
            const XmlNode &n = m_nodes[stack.takeLast()];
            if (n.isText) {
                out.append(n.text);
                continue;
            }
            // Children go on in reverse so that they come off in document order: for children 4
            // and 5, 5 is pushed first and 4 is taken next.
            for (qsizetype i = n.children.size(); i-- > 0;)
                stack.append(n.children[i]);
        }
        return out;
    }

private:
    QList<XmlNode> m_nodes;
    QHash<QString, QList<int>> m_byName;
};

// Decides how far a digit-leading attribute name reaches during the repair. Hyphen, dot and colon
// are not included, so a name containing one of them ends the scan early.
bool isXmlWordChar(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_');
}

// The JSON number grammar, white space around it allowed.
bool isJsonNumber(QStringView t)
{
    qsizetype i = 0;
    const qsizetype n = t.size();
    const auto digit = [&t](qsizetype k) { return t[k] >= QLatin1Char('0') && t[k] <= QLatin1Char('9'); };
    if (i < n && t[i] == QLatin1Char('-'))
        ++i;
    // A leading zero must stand alone before a fraction or exponent. For "007" one zero is
    // consumed, the next character fits no later part, and the final length check fails; "0.7"
    // passes.
    if (i < n && t[i] == QLatin1Char('0')) {
        ++i;
    } else if (i < n && digit(i)) {
        while (i < n && digit(i))
            ++i;
    } else {
        // Reached by an empty string, a lone "-", and forms such as "+5" or ".5", none of which
        // JSON allows.
        return false;
    }
    if (i < n && t[i] == QLatin1Char('.')) {
        ++i;
        // At least one digit must follow the point, so "1." is refused although "1.0" is accepted.
        if (i >= n || !digit(i))
            return false;
        while (i < n && digit(i))
            ++i;
    }
    if (i < n && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
            ++i;
        // The same holds after the exponent mark and its optional sign: "1e5" and "1E-5" pass,
        // "1e" and "1e+" do not.
        if (i >= n || !digit(i))
            return false;
        while (i < n && digit(i))
            ++i;
    }
    // Anything left over after the longest valid number, such as the "x" of "12x", makes the whole
    // text no number.
    return i == n;
}

// Builds the top-level map from a parsed tree. Each record method takes the index of one element
// and returns its map, reading through shared helpers that give a null value for what is absent or
// unreadable, so a malformed field does not stop the import here.
class XmlFormBuilder {
public:
    explicit XmlFormBuilder(const XmlTree &tree)
        : m_tree(tree)
    {
    }

    LegacyMap build() const
    {
        LegacyMap top;
        const QList<int> currencies = m_tree.collect(QStringLiteral("Currency"));
        top.insert(QStringLiteral("Currencies"),
            currencies.isEmpty() ? referencedCurrencies() : records(currencies, &XmlFormBuilder::currency));
        top.insert(QStringLiteral("AccountGroups"), records(u"AccountGroup", &XmlFormBuilder::accountGroup));
        top.insert(QStringLiteral("Accounts"), records(u"Account", &XmlFormBuilder::account));
        top.insert(QStringLiteral("Payees"), records(u"Payee", &XmlFormBuilder::payee));
        top.insert(QStringLiteral("Categories"), records(u"Category", &XmlFormBuilder::category));
        QList<int> transactions;
        for (const int t : m_tree.collect(QStringLiteral("Transaction"))) {
            // A Transaction anywhere below a Bill is left out of the list of real transactions;
            // bill() reads the one directly under it as that bill's template. Without this test,
            // scheduled payments would also be imported as transactions that took place.
            if (!m_tree.node(t).underBill)
                transactions.append(t);
        }
        top.insert(QStringLiteral("Transactions"), records(transactions, &XmlFormBuilder::transaction));
        top.insert(QStringLiteral("ExchangeRates"), records(u"ExchangeRate", &XmlFormBuilder::exchangeRate));
        top.insert(QStringLiteral("BudgetLimits"), records(u"BudgetLimit", &XmlFormBuilder::budgetLimit));
        top.insert(QStringLiteral("Investments"), records(u"Investment", &XmlFormBuilder::investment));
        top.insert(QStringLiteral("Bills"), records(u"Bill", &XmlFormBuilder::bill));
        top.insert(QStringLiteral("Banks"), records(u"Bank", &XmlFormBuilder::bank));
        top.insert(QStringLiteral("Tags"), records(u"Tag", &XmlFormBuilder::tag));
        top.insert(QStringLiteral("ImportRules"), records(u"ImportRule", &XmlFormBuilder::importRule));
        top.insert(
            QStringLiteral("FavoriteReports"), records(u"FavoriteReport", &XmlFormBuilder::favoriteReport));
        top.insert(QStringLiteral("Zidovudo"), records(u"Receipt", &XmlFormBuilder::receipt));
        top.insert(QStringLiteral("TransactionCategories"),
            records(u"TransactionCategory", &XmlFormBuilder::transactionCategory));
        top.insert(QStringLiteral("UserSettings"), LegacyValue::map(userSettings()));
        return top;
    }

private:
    using Reader = LegacyMap (XmlFormBuilder::*)(int) const;

    // Yields one entry per node in the given order, so a record with missing fields still takes
    // its place in the list.
    LegacyValue records(const QList<int> &nodes, Reader reader) const
    {
        LegacyValue::List out;
        out.reserve(nodes.size());
        for (const int n : nodes)
            out.append(LegacyValue::map((this->*reader)(n)));
        return LegacyValue::list(std::move(out));
    }

    LegacyValue records(const char16_t *name, Reader reader) const
    {
        return records(m_tree.collect(QString::fromUtf16(name)), reader);
    }

    // ---- reading rules ----

    const QXmlStreamAttribute *findAttribute(int n, QLatin1StringView name) const
    {
        for (const QXmlStreamAttribute &a : m_tree.node(n).attributes) {
            if (a.qualifiedName() == name)
                return &a;
        }
        return nullptr;
    }

    LegacyValue attribute(int n, const char *name) const
    {
        const QXmlStreamAttribute *a = findAttribute(n, QLatin1StringView(name));
        // An attribute that is present but empty gives an empty text, which stays distinct from
        // the null value of an absent one.
        return a ? LegacyValue::text(a->value().toString()) : LegacyValue();
    }

    bool hasAttribute(int n, const char *name) const { return findAttribute(n, QLatin1StringView(name)); }

    // The attribute read by the integer text rule; none when absent or not one.
    std::optional<std::int64_t> integerAttribute(int n, const char *name) const
    {
        const QXmlStreamAttribute *a = findAttribute(n, QLatin1StringView(name));
        return a ? legacyIntegerText(a->value()) : std::nullopt;
    }

    static LegacyValue integerOrNull(const std::optional<std::int64_t> &v)
    {
        return v ? LegacyValue::integer(*v) : LegacyValue();
    }

    // Reads one integer attribute from each direct child with the given name. Children whose
    // attribute is missing or not an integer are skipped, so later values move up: ids "x" and "7"
    // give a list holding just 7, and position 0 is then 7. Callers that give meaning to positions
    // depend on this.
    QList<std::int64_t> codeList(int n, const char *child, const char *attr) const
    {
        QList<std::int64_t> out;
        for (const int c : m_tree.children(n, QLatin1StringView(child))) {
            if (const std::optional<std::int64_t> v = integerAttribute(c, attr))
                out.append(*v);
        }
        return out;
    }

    QList<std::int64_t> idList(int n, const char *child) const { return codeList(n, child, "ID"); }

    // An index past the end gives null, which is how an absent second account, state or currency
    // comes out.
    static LegacyValue nth(const QList<std::int64_t> &values, qsizetype i)
    {
        return i < values.size() ? LegacyValue::integer(values[i]) : LegacyValue();
    }

    LegacyValue firstId(int n, const char *child) const { return nth(idList(n, child), 0); }
    LegacyValue firstCode(int n, const char *child, const char *attr) const
    {
        return nth(codeList(n, child, attr), 0);
    }

    static LegacyValue ids(const QList<std::int64_t> &values)
    {
        LegacyValue::List out;
        for (const std::int64_t v : values)
            out.append(LegacyValue::integer(v));
        return LegacyValue::list(std::move(out));
    }

    // Brings a numeric attribute to the uniform text form of its number. Text that is not a JSON
    // number is passed on exactly as written, outer spaces included, so nothing of the original is
    // lost at this stage.
    LegacyValue numberText(int n, const char *name) const
    {
        const QXmlStreamAttribute *a = findAttribute(n, QLatin1StringView(name));
        if (!a)
            return {};
        const QString raw = a->value().toString();
        // Trimming comes first because the grammar check itself steps over no white space; " 12 "
        // would otherwise count as plain text.
        const QString t = raw.trimmed();
        if (!isJsonNumber(t))
            return LegacyValue::text(raw);
        return LegacyValue::text(legacyTextForm(legacyJsonNumber(t)));
    }

    void put(LegacyMap &m, const char *key, LegacyValue v) const
    {
        m.insert(QLatin1StringView(key), std::move(v));
    }
    void putAttributes(LegacyMap &m, int n, std::initializer_list<const char *> names) const
    {
        for (const char *name : names)
            put(m, name, attribute(n, name));
    }

    // ---- records ----

    LegacyValue referencedCurrencies() const
    {
        QSet<std::int64_t> referenced;
        for (const int c : m_tree.collect(QStringLiteral("CurrencyID"))) {
            if (const std::optional<std::int64_t> id = integerAttribute(c, "ID"))
                referenced.insert(*id);
        }
        LegacyValue::List out;
        // Looping over the table rather than the ids gives table order and no repeats however
        // often a currency is referenced. An id without a row in the table, or one that
        // isStableVintraCurrencyId rejects, yields no record.
        for (const VintraCurrency &row : vintraCurrencies()) {
            if (!referenced.contains(row.id) || !isStableVintraCurrencyId(row.id))
                continue;
            LegacyMap m;
            put(m, "ID", LegacyValue::integer(row.id));
            put(m, "Name", LegacyValue::text(row.name.toString()));
            put(m, "Symbol", LegacyValue::text(row.symbol.toString()));
            out.append(LegacyValue::map(std::move(m)));
        }
        return LegacyValue::list(std::move(out));
    }

    // A record of its id child and plain attributes, in that order.
    LegacyMap idAndAttributes(int n, const char *idChild, std::initializer_list<const char *> names) const
    {
        LegacyMap m;
        put(m, "ID", firstId(n, idChild));
        putAttributes(m, n, names);
        return m;
    }

    LegacyMap currency(int n) const { return idAndAttributes(n, "CurrencyID", {"UID", "Name", "Symbol"}); }

    LegacyMap accountGroup(int n) const { return idAndAttributes(n, "AccountGroupID", {"UID", "Name"}); }

    LegacyMap account(int n) const
    {
        LegacyMap m;
        put(m, "ID", firstId(n, "AccountID"));
        putAttributes(m, n, {"UID", "Name", "Number", "Comment"});
        put(m, "InitialBalance", numberText(n, "InitialBalance"));
        put(m, "Limit", numberText(n, "Limit"));
        // Some output keys differ from the attribute they are read from: "Apr" comes from "APR"
        // here, and "Closed" from "IsClosed" below.
        put(m, "Apr", numberText(n, "APR"));
        put(m, "CurrencyID", firstId(n, "CurrencyID"));
        put(m, "GroupID", firstId(n, "AccountGroupID"));
        put(m, "BankID", firstId(n, "BankID"));
        put(m, "Closed", attribute(n, "IsClosed"));
        putAttributes(m, n, {"HideReconciled", "SyncEnabled"});
        return m;
    }

    LegacyMap address(int n) const
    {
        LegacyMap m;
        for (const char *key : {"Street", "City", "State", "Zip", "Country", "HomePhone", "WorkPhone",
                 "MobilePhone", "Fax", "Pager", "Email", "WebSite", "Comment"}) {
            // Each part may be an attribute or a child element. The attribute takes precedence
            // even when empty; otherwise the text of the first such child is used, nested text
            // included.
            if (hasAttribute(n, key)) {
                put(m, key, attribute(n, key));
                continue;
            }
            const int child = m_tree.firstChild(n, QLatin1StringView(key));
            put(m, key, child < 0 ? LegacyValue() : LegacyValue::text(m_tree.innerText(child)));
        }
        return m;
    }

    LegacyMap payee(int n) const
    {
        LegacyMap m;
        put(m, "ID", firstId(n, "PayeeID"));
        putAttributes(m, n, {"UID", "Name", "Comment"});
        put(m, "State", firstCode(n, "PayeeState", "State"));
        const int a = m_tree.firstChild(n, QLatin1StringView("Address"));
        put(m, "Address", a < 0 ? LegacyValue() : LegacyValue::map(address(a)));
        return m;
    }

    // Accepts the period either as a name in any letter case or as an integer. Names map to their
    // place in the table counted from 1, so "one_month" is found at index 2 and gives 3.
    // Reordering the table would change the codes of imported categories.
    LegacyValue budgetPeriod(int n) const
    {
        const QXmlStreamAttribute *a = findAttribute(n, QLatin1StringView("BudgetPeriod"));
        if (!a)
            return {};
        static const char *const kNames[] = {"ONE_WEEK", "TWO_WEEKS", "ONE_MONTH", "TWO_MONTHS",
            "THREE_MONTHS", "FOUR_MONTHS", "SIX_MONTHS", "NINE_MONTHS", "ONE_YEAR", "HALF_MONTH"};
        const QString upper = a->value().toString().toUpper();
        // The bound must equal the number of names in the table above.
        for (int i = 0; i < 10; ++i) {
            if (upper == QLatin1StringView(kNames[i]))
                return LegacyValue::integer(i + 1);
        }
        // Text that is neither a listed name nor an integer ends up as null.
        return integerOrNull(legacyIntegerText(a->value()));
    }

    LegacyMap category(int n) const
    {
        LegacyMap m;
        put(m, "ID", firstId(n, "CategoryID"));
        put(m, "UID", attribute(n, "UID"));
        put(m, "Name", attribute(n, "Name"));
        // Both "Name" and "FullName" are filled from the one Name attribute.
        put(m, "FullName", attribute(n, "Name"));
        put(m, "Comment", attribute(n, "Comment"));
        put(m, "BudgetLimit", numberText(n, "BudgetLimit"));
        putAttributes(m, n, {"BudgetForSubcategories", "Code", "VAT"});
        put(m, "BudgetPeriod", budgetPeriod(n));
        return m;
    }

    LegacyValue receiptUrls(int n) const
    {
        LegacyValue::List out;
        if (const QXmlStreamAttribute *a = findAttribute(n, QLatin1StringView("ReceiptUrls"))) {
            // Empty pieces are dropped, so "a,,b" gives two entries, but spaces around a piece are
            // kept.
            for (const QStringView piece : a->value().split(QLatin1Char(','), Qt::SkipEmptyParts))
                out.append(LegacyValue::text(piece.toString()));
        }
        return LegacyValue::list(std::move(out));
    }

    LegacyValue splits(int n) const
    {
        LegacyValue::List out;
        const int list = m_tree.firstChild(n, QLatin1StringView("SplitList"));
        if (list >= 0) {
            for (const int s : m_tree.children(list, QLatin1StringView("SplitItem")))
                out.append(LegacyValue::map(split(s)));
        }
        return LegacyValue::list(std::move(out));
    }

    LegacyMap split(int n) const
    {
        LegacyMap m;
        put(m, "CategoryID", firstId(n, "CategoryID"));
        put(m, "Amount", numberText(n, "Amount"));
        putAttributes(m, n, {"Comment", "Expression", "TransferExpression"});
        // A split's AccountID child names the other side of a transfer, not the account that owns
        // the split. Likewise its first TransactionState becomes the transfer status, while in
        // transaction() the first state is the transaction's own.
        put(m, "TransferAccountID", firstId(n, "AccountID"));
        put(m, "TransferAmount", numberText(n, "TransferAmount"));
        put(m, "TransferStatus", firstCode(n, "TransactionState", "State"));
        return m;
    }

    LegacyValue tags(int n) const
    {
        LegacyValue::List out;
        int list = m_tree.firstChild(n, QLatin1StringView("TagIDList"));
        // TagList is consulted only when there is no TagIDList element; an empty TagIDList still
        // wins and gives no tags.
        if (list < 0)
            list = m_tree.firstChild(n, QLatin1StringView("TagList"));
        if (list >= 0) {
            for (const int t : m_tree.children(list, QLatin1StringView("TagID"))) {
                LegacyMap m;
                // Each TagID child produces an entry, with a null id when its ID is unreadable.
                // This differs from idList(), which would skip it.
                put(m, "TagID", integerOrNull(integerAttribute(t, "ID")));
                out.append(LegacyValue::map(std::move(m)));
            }
        }
        return LegacyValue::list(std::move(out));
    }

    LegacyValue links(int n) const
    {
        LegacyValue::List out;
        const int list = m_tree.firstChild(n, QLatin1StringView("LinkList"));
        if (list >= 0) {
            for (const int l : m_tree.children(list, QLatin1StringView("Link"))) {
                LegacyMap m;
                put(m, "Link", attribute(l, "Link"));
                out.append(LegacyValue::map(std::move(m)));
            }
        }
        return LegacyValue::list(std::move(out));
    }

    LegacyValue investmentTransaction(int n) const
    {
        const int i = m_tree.firstChild(n, QLatin1StringView("InvestmentTransaction"));
        if (i < 0)
            return {};
        LegacyMap m;
        put(m, "Type", firstCode(i, "InvestmentTransactionType", "Type"));
        put(m, "InvestmentID", firstId(i, "InvestmentID"));
        for (const char *key : {"Dividend", "Count", "Price", "Commission"})
            put(m, key, numberText(i, key));
        return LegacyValue::map(std::move(m));
    }

    LegacyMap transaction(int n) const
    {
        LegacyMap m;
        // Account and state children carry no role of their own; order tells them apart. With
        // AccountID children 3 and 8, the account is 3 and the transfer account 8, and with a
        // single child the transfer account is null. The two TransactionState children are split
        // the same way.
        const QList<std::int64_t> accounts = idList(n, "AccountID");
        const QList<std::int64_t> states = codeList(n, "TransactionState", "State");
        put(m, "ID", firstId(n, "TransactionID"));
        put(m, "UID", attribute(n, "UID"));
        put(m, "AccountID", nth(accounts, 0));
        put(m, "TransferAccountID", nth(accounts, 1));
        put(m, "Date", attribute(n, "Date"));
        put(m, "Type", firstCode(n, "TransactionType", "Type"));
        put(m, "PayeeID", firstId(n, "PayeeID"));
        put(m, "CategoryID", firstId(n, "CategoryID"));
        put(m, "Amount", numberText(n, "Amount"));
        put(m, "TransferAmount", numberText(n, "TransferAmount"));
        put(m, "Status", nth(states, 0));
        put(m, "TransferStatus", nth(states, 1));
        putAttributes(m, n,
            {"Number", "TransferNumber", "Comment", "Expression", "TransferExpression", "ExtType", "FITID",
                "ReceiptID"});
        put(m, "ReceiptUrls", receiptUrls(n));
        put(m, "Splits", splits(n));
        put(m, "Tags", tags(n));
        put(m, "Links", links(n));
        put(m, "InvestmentTransaction", investmentTransaction(n));
        return m;
    }

    LegacyMap exchangeRate(int n) const
    {
        LegacyMap m;
        // The first CurrencyID is the source and the second the target, so swapping the positions
        // would invert the meaning of the rate.
        const QList<std::int64_t> currencies = idList(n, "CurrencyID");
        put(m, "SourceCurrencyID", nth(currencies, 0));
        put(m, "TargetCurrencyID", nth(currencies, 1));
        put(m, "Rate", numberText(n, "Rate"));
        put(m, "Date", attribute(n, "UpdateDate"));
        return m;
    }

    LegacyMap budgetLimit(int n) const
    {
        LegacyMap m;
        put(m, "CategoryID", firstId(n, "CategoryID"));
        const std::optional<std::int64_t> mo = integerAttribute(n, "Month");
        const std::optional<std::int64_t> yr = integerAttribute(n, "Year");
        // Month and year combine into the first day of that month as text: 3 and 2024 give
        // "2024-03-01", the month padded to two digits. If either is missing or not an integer,
        // the value is null.
        put(m, "Month",
            mo && yr ? LegacyValue::text(
                QStringLiteral("%1-%2-01").arg(*yr).arg(QString::number(*mo), 2, QLatin1Char('0')))
                     : LegacyValue());
        put(m, "Limit", numberText(n, "Limit"));
        return m;
    }

    LegacyMap price(int n) const
    {
        LegacyMap m;
        put(m, "Date", attribute(n, "Date"));
        for (const char *key : {"Price", "Change", "Open", "Volume", "PE", "EPS", "DivYield"})
            put(m, key, numberText(n, key));
        // An XML name cannot begin with a digit, so the output key "52WeekLow" has no attribute of
        // the same spelling. The underscore form is what repairDigitLeadingAttributes produces;
        // the "my" form is read when that one is absent.
        put(m, "52WeekLow",
            hasAttribute(n, "_52WeekLow") ? numberText(n, "_52WeekLow") : numberText(n, "my52WeekLow"));
        put(m, "52WeekHigh",
            hasAttribute(n, "_52WeekHigh") ? numberText(n, "_52WeekHigh") : numberText(n, "my52WeekHigh"));
        return m;
    }

    LegacyMap investment(int n) const
    {
        LegacyMap m;
        put(m, "ID", firstId(n, "InvestmentID"));
        putAttributes(m, n, {"UID", "Name", "Symbol"});
        put(m, "Type", firstCode(n, "InvestmentType", "Type"));
        put(m, "CurrencyID", firstId(n, "CurrencyID"));
        putAttributes(m, n, {"Comment", "Extractor", "DivideBy100", "AutoDownloadEnabled"});
        LegacyValue::List prices;
        const int list = m_tree.firstChild(n, QLatin1StringView("PriceList"));
        if (list >= 0) {
            for (const int p : m_tree.children(list, QLatin1StringView("InvestmentPrice")))
                prices.append(LegacyValue::map(price(p)));
        }
        // Added even when there is no PriceList, in which case it is an empty list.
        put(m, "Prices", LegacyValue::list(std::move(prices)));
        return m;
    }

    // Merges a bill with its optional template, the first Transaction directly below it. Depending
    // on the field, the value comes from the bill, from the template, or from one with the other
    // as fallback, so the order of lookups matters.
    LegacyMap bill(int n) const
    {
        const int t = m_tree.firstChild(n, QLatin1StringView("Transaction"));
        // Fields read through source have no fallback per field: once a template exists, an Amount
        // missing from it is null even if the bill carries one.
        const int source = t >= 0 ? t : n; // the template, else the bill itself
        LegacyMap m;
        put(m, "ID", firstId(n, "BillID"));
        put(m, "Name", attribute(n, "Name"));
        // The bill's own account comes first and the template's fills in when it is missing.
        LegacyValue account = firstId(n, "AccountID");
        if (account.isNull() && t >= 0)
            account = firstId(t, "AccountID");
        put(m, "AccountID", account);
        // The payee goes the other way round: the template's is preferred and the bill's is the
        // fallback.
        LegacyValue payee = t >= 0 ? firstId(t, "PayeeID") : LegacyValue();
        if (payee.isNull())
            payee = firstId(n, "PayeeID");
        put(m, "PayeeID", payee);
        put(m, "CategoryID", firstId(source, "CategoryID"));
        put(m, "Amount", numberText(source, "Amount"));
        put(m, "Type", firstCode(source, "TransactionType", "Type"));
        put(m, "Frequency", firstCode(n, "Frequency", "FrequencyType"));
        putAttributes(m, n, {"Period", "NumberOfPayments"});
        put(m, "NextDate", hasAttribute(n, "NextDate") ? attribute(n, "NextDate") : attribute(n, "Date"));
        put(m, "Automatic",
            hasAttribute(n, "Automatic") ? attribute(n, "Automatic") : attribute(n, "AutoPost"));
        put(m, "Comment", attribute(source, "Comment"));
        put(m, "LeadDays", attribute(n, "LeadDays"));
        // The second AccountID of the template is the transfer target, as in transaction().
        // Without a template there is no transfer side to read.
        put(m, "TransferAccountID", t >= 0 ? nth(idList(t, "AccountID"), 1) : LegacyValue());
        put(m, "TransferAmount", t >= 0 ? numberText(t, "TransferAmount") : LegacyValue());
        put(m, "UID", attribute(n, "UID"));
        // The keys below describe the template, so for a bill without one they are absent from the
        // map altogether rather than present with null values.
        if (t < 0)
            return m;
        putAttributes(
            m, t, {"Number", "TransferNumber", "Expression", "TransferExpression", "ExtType", "ReceiptID"});
        put(m, "ReceiptUrls", receiptUrls(t));
        put(m, "Date", attribute(t, "Date"));
        put(m, "Status", firstCode(t, "TransactionState", "State"));
        put(m, "Splits", splits(t));
        put(m, "Tags", tags(t));
        put(m, "Links", links(t));
        put(m, "InvestmentTransaction", investmentTransaction(t));
        return m;
    }

    LegacyMap bank(int n) const
    {
        return idAndAttributes(n, "BankID",
            {"Name", "UID", "Address", "Phone", "WebAddress", "BankNumber", "SwiftCode", "TransferCode",
                "Comment", "FipID"});
    }

    LegacyMap tag(int n) const { return idAndAttributes(n, "TagID", {"UID", "Name", "Color"}); }

    LegacyMap importRule(int n) const
    {
        return idAndAttributes(n, "ImportRuleID", {"Name", "UID", "SearchString", "Payee", "Category"});
    }

    LegacyMap receipt(int n) const { return idAndAttributes(n, "ReceiptID", {"Name", "UID"}); }

    LegacyMap transactionCategory(int n) const
    {
        LegacyMap m;
        // The id is an attribute of the element itself here, where the other record kinds with an
        // "ID" key read it from a child element.
        put(m, "ID", integerOrNull(integerAttribute(n, "ID")));
        putAttributes(m, n, {"Name", "UID"});
        return m;
    }

    LegacyMap favoriteReport(int n) const
    {
        LegacyMap m;
        put(m, "ID", firstId(n, "FavoriteReportID"));
        putAttributes(m, n, {"Name", "UID", "Comment", "ReportType"});
        const int criteria = m_tree.firstChild(n, QLatin1StringView("ReportFilterCriteria"));
        // A report without criteria gets no "ReportFilterCriteria" key at all.
        if (criteria < 0)
            return m;
        LegacyMap c;
        putAttributes(c, criteria,
            {"HideZeroRows", "IncludeClosedAccounts", "IncludeTransfers", "SearchText", "ShowSubTotals"});
        const std::pair<const char *, const char *> lists[]
            = {{"AccountIDList", "AccountID"}, {"CategoryIDList", "CategoryID"},
                {"InvestmentIDList", "InvestmentID"}, {"PayeeIDList", "PayeeID"}, {"TagIDList", "TagID"}};
        for (const auto &[list, item] : lists) {
            const int l = m_tree.firstChild(criteria, QLatin1StringView(list));
            // Keeps two cases apart: a list element that is missing gives null, while one that is
            // present without readable ids gives an empty list.
            put(c, list, l < 0 ? LegacyValue() : ids(idList(l, item)));
        }
        const int period = m_tree.firstChild(criteria, QLatin1StringView("Period"));
        // The "Period" key is left out when the element is missing, unlike the id lists above,
        // which are then null.
        if (period >= 0) {
            LegacyMap p;
            putAttributes(p, period, {"Type", "StartDate", "EndDate"});
            put(c, "Period", LegacyValue::map(std::move(p)));
        }
        put(m, "ReportFilterCriteria", LegacyValue::map(std::move(c)));
        return m;
    }

    // Returns the settings from the first candidate that has a readable currency id, or an empty
    // map when none has. UserSettings elements are tried before UserOptions, wherever they stand
    // in the document.
    LegacyMap userSettings() const
    {
        QList<int> candidates = m_tree.collect(QStringLiteral("UserSettings"));
        candidates.append(m_tree.collect(QStringLiteral("UserOptions")));
        for (const int n : candidates) {
            const LegacyValue currency = firstId(n, "CurrencyID");
            // An element without a usable currency is passed over entirely, even if it names a
            // home screen or account.
            if (currency.isNull())
                continue;
            LegacyMap m;
            put(m, "CurrencyID", currency);
            // The two optional settings are added only when present, so their keys are missing
            // rather than null otherwise.
            if (hasAttribute(n, "HomeScreenID"))
                put(m, "HomeScreen", attribute(n, "HomeScreenID"));
            const LegacyValue home = firstId(n, "AccountID");
            if (!home.isNull())
                put(m, "HomeAccountID", home);
            return m;
        }
        return {};
    }

    const XmlTree &m_tree;
};

} // namespace

// Puts an underscore before attribute names that begin with a digit, which XML forbids: a tag
// holding 52WeekLow="1" comes out with _52WeekLow="1". Text, comments, CDATA, processing
// instructions, declarations and quoted values are copied unchanged.
QString repairDigitLeadingAttributes(QStringView text)
{
    QString out;
    // Leaves room for sixteen added underscores; with more, the string simply grows.
    out.reserve(text.size() + 16);
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Copies up to and including `end`, or the rest when it is absent.
    const auto copyThrough = [&](QLatin1StringView end) {
        const qsizetype at = text.indexOf(end, i);
        // An unterminated section is copied to the end of the text, which also ends the main loop,
        // and the XML parser is left to report it.
        const qsizetype stop = at < 0 ? n : at + end.size();
        out.append(text.mid(i, stop - i));
        i = stop;
    };
    while (i < n) {
        const QChar c = text[i];
        if (c != QLatin1Char('<')) {
            out.append(c);
            ++i;
            continue;
        }
        const QStringView rest = text.mid(i);
        // The longer openings must be tested before the plain "<!". Otherwise a comment or CDATA
        // section would end at its first ">", and the rest of its content could be taken for tags
        // and altered.
        if (rest.startsWith(QLatin1StringView("<!--"))) {
            copyThrough(QLatin1StringView("-->"));
        } else if (rest.startsWith(QLatin1StringView("<![CDATA["))) {
            copyThrough(QLatin1StringView("]]>"));
        } else if (rest.startsWith(QLatin1StringView("<?"))) {
            copyThrough(QLatin1StringView("?>"));
        } else if (rest.startsWith(QLatin1StringView("<!"))) {
            copyThrough(QLatin1StringView(">"));
        } else {
            // A tag: names outside quoted values get the repair.
            QChar quote;
            // Shares i with the outer loop, which resumes after the closing ">". The first pass
            // copies the "<" itself.
            for (; i < n; ++i) {
                const QChar t = text[i];
                // A null quote means the scan is outside a value. Inside one, only the same kind
                // of quote ends it, so a ">" or a digit after a space within a value has no
                // effect.
                if (!quote.isNull()) {
                    if (t == quote)
                        quote = QChar();
                    out.append(t);
                    continue;
                }
                if (t == QLatin1Char('"') || t == QLatin1Char('\'')) {
                    quote = t;
                    out.append(t);
                    continue;
                }
                out.append(t);
                if (t == QLatin1Char('>')) {
                    ++i;
                    break;
                }
                // A name can start only after white space, so digits within a name, as in "Line2",
                // never trigger the repair.
                if (!t.isSpace() || i + 1 >= n || !text[i + 1].isDigit())
                    continue;
                qsizetype end = i + 1;
                // Looks ahead without moving i: the name itself is copied by the following passes
                // of the loop.
                while (end < n && isXmlWordChar(text[end]))
                    ++end;
                // The word counts as an attribute name only if "=" follows directly; with a space
                // before the "=" the text is left as it is.
                if (end < n && text[end] == QLatin1Char('='))
                    out.append(QLatin1Char('_'));
            }
        }
    }
    return out;
}

// Entry point: parses, checks the root, then builds. Throws FormatFailure when the text is not
// usable XML or its root is not the expected one.
LegacyDocument readLegacyXml(QStringView text)
{
    XmlTree tree;
    QString error;
    if (!tree.parse(text, error)) {
        // The repair runs only after the text has failed as it stands, so a file that parses is
        // read unchanged. If the second attempt fails too, its error is the one reported, since
        // parse() overwrites the first description.
        const QString repaired = repairDigitLeadingAttributes(text);
        if (!tree.parse(repaired, error))
            notValidXml(error);
    }
    // The local name is compared, so a prefix on the root element does not matter.
    const QString rootName = tree.root().localName;
    // Tested ahead of the general check so that this kind of file gets its own message instead of
    // the one for an unknown root.
    if (rootName == QLatin1StringView("MoneyReport"))
        throw FormatFailure(msg::importLegacyMoneyReport(), QStringLiteral("root <MoneyReport>"));
    if (rootName != QLatin1StringView("TilloraDocument")) {
        throw FormatFailure(msg::importLegacyNotXmlExport(),
            QStringLiteral("Not an Tillora XML export (root <%1>, expected <TilloraDocument>).")
                .arg(rootName));
    }
    return LegacyDocument::fromJson(XmlFormBuilder(tree).build());
}

} // namespace tl
