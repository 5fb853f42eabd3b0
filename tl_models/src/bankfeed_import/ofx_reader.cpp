/*
 * Reads an OFX or OFC text into statements with their transactions. parseOfx cuts off the header
 * and picks one of two readers: a tag scanner for SGML bodies, whose values may lack end tags, or
 * a flat element list filled by QXmlStreamReader. Both collect a transaction's raw texts in
 * LineTexts and send them through buildInfo, so the same date and amount rules hold for both. A
 * body that stops early still gives what stood before the cut, with endedEarly set; a missing
 * marker or otherwise broken XML throws OfxFormatException. The methods of the result merge the
 * transactions and turn the counters into messages.
 */
#include "tl_models/bankfeed_import/ofx_reader.h"

#include "statement_text.h"
#include "tl_core/message_ids.h"
#include "tl_core/time/calendar_days.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <numeric>
#include <vector>

namespace tl {

namespace {

// Past this many characters one entity is refused instead of expanded.
constexpr int kEntityExpansionLimit = 4096;

// Since &amp; is replaced first, "&amp;lt;" becomes "&lt;" and then "<" within one call. Entities
// outside these five, numeric ones among them, stay as written.
QString decodeEntities(QString text)
{
    if (!text.contains(u'&'))
        return text;
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    return text;
}

QString stripHeader(const QString &text)
{
    // The markers are tried in this order, not by their place in the text: an "<OFX>" further down
    // wins over an earlier "<OFC>".
    for (const char *marker : {"<OFX>", "<OFX ", "<OFC>", "<OFC "}) {
        const qsizetype at = text.indexOf(QLatin1String(marker), 0, Qt::CaseInsensitive);
        if (at >= 0)
            return text.mid(at);
    }
    // Catches a marker followed by something other than '>' or a space, such as a line break
    // before its attributes.
    const qsizetype at = text.indexOf(QLatin1String("<OFX"), 0, Qt::CaseInsensitive);
    if (at >= 0)
        return text.mid(at);
    throw OfxFormatException(QStringLiteral("No <OFX> or <OFC> marker found in file"));
}

// Needs the whole text, because stripHeader cuts away the very lines that are searched here. Just
// the first 1024 characters count, so the same words deep in a memo do not matter.
bool isSgmlFormat(const QString &text)
{
    const QStringView head = QStringView(text).left(1024);
    return head.contains(QLatin1String("DATA:OFXSGML"), Qt::CaseInsensitive)
        || head.contains(QLatin1String("OFXHEADER:"), Qt::CaseInsensitive);
}

// Trims both parts, leaves out the empty ones and collapses inner white space: "Rent  May" and
// "A1" give "Rent May A1".
QString buildMemo(const QString &memo, const QString &refNum)
{
    QStringList parts;
    for (const QString &part : {memo.trimmed(), refNum.trimmed()}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(u' ').simplified();
}

std::optional<QDate> parseOfxDate(const QString &text)
{
    // The first eight characters carry the date; a time or zone after them is ignored, so
    // "20240315120000" gives 15 March 2024. Anything shorter has no full date.
    if (text.size() < 8)
        return std::nullopt;
    const std::optional<int> year = wholeNumber(QStringView(text).mid(0, 4));
    const std::optional<int> month = wholeNumber(QStringView(text).mid(4, 2));
    const std::optional<int> day = wholeNumber(QStringView(text).mid(6, 2));
    if (!year || !month || !day)
        return std::nullopt;
    return calendarDate(*year, *month, *day);
}

// The raw texts of one transaction, the common ground between the SGML and the XML reader.
// Alternatives such as DTPOSTED or DTAVAIL are already resolved when it is filled.
struct LineTexts {
    QString dateText, amountText, fitId, payee, checkNumber, memo;
};

// Date and amount are required: when either is empty or unreadable the result is nullopt and both
// readers drop the line. The other fields may be empty.
std::optional<TransactionInfo> buildInfo(const LineTexts &texts)
{
    if (texts.dateText.isEmpty() || texts.amountText.isEmpty())
        return std::nullopt;
    const std::optional<QDate> date = parseOfxDate(texts.dateText);
    if (!date)
        return std::nullopt;
    const std::optional<Decimal> amount = Decimal::tryParse(QStringView(texts.amountText));
    if (!amount)
        return std::nullopt;
    TransactionInfo info;
    info.date = *date;
    info.payee = texts.payee;
    info.checkNumber = texts.checkNumber;
    info.memo = texts.memo;
    info.amount = *amount;
    info.fitId = texts.fitId;
    return info;
}

// One tag of an SGML body and the text after it, up to the next tag.
struct SgmlToken {
    QString tag; // upper case; "/STMTTRN" for an end tag
    QStringView value; // untrimmed
};

// Walks the body tag by tag: where the lines break plays no part, so a body
// on one line reads as one on many, and an end tag ends the value before it.
class SgmlTokens {
public:
    explicit SgmlTokens(QStringView body)
        : m_body(body)
    {
    }

    // Gives false once no complete tag is left. The value is a view into the body, so the text
    // behind the body must outlive the token.
    bool next(SgmlToken &token)
    {
        while (true) {
            const qsizetype open = m_body.indexOf(u'<', m_at);
            if (open < 0)
                return false;
            const qsizetype close = m_body.indexOf(u'>', open + 1);
            if (close < 0)
                return false;
            // A '<' before the '>' means the first one opened no tag: the
            // next one may.
            if (const qsizetype inner = m_body.indexOf(u'<', open + 1); inner >= 0 && inner < close) {
                m_at = inner;
                continue;
            }
            // The value runs to the next '<', or to the end of the body without one. m_at stays on
            // that '<', so the next call starts with the following tag.
            const qsizetype after = m_body.indexOf(u'<', close + 1);
            m_at = after < 0 ? m_body.size() : after;
            token.tag = m_body.mid(open + 1, close - open - 1).trimmed().toString().toUpper();
            token.value = m_body.mid(close + 1, m_at - close - 1);
            return true;
        }
    }

private:
    QStringView m_body;
    qsizetype m_at = 0;
};

// True when some element holds a value without its own end tag straight
// after it: the SGML form, whatever the header says.
bool hasOpenLeaves(QStringView body)
{
    // Looks at each tag together with the one after it. In "<NAME>Shop<MEMO>x" the tag after NAME
    // is MEMO, so the leaf is open; in "<NAME>Shop</NAME>" it is "/NAME", so the leaf is closed.
    SgmlTokens tokens(body);
    SgmlToken token, following;
    if (!tokens.next(token))
        return false;
    while (true) {
        const bool more = tokens.next(following);
        // The letter test leaves out end tags, "?xml" and "!--", whose following text is no value
        // of theirs.
        const bool leaf
            = !token.tag.isEmpty() && token.tag.front().isLetter() && !token.value.trimmed().isEmpty();
        if (leaf && (!more || following.tag.mid(1) != token.tag || !following.tag.startsWith(u'/')))
            return true;
        if (!more)
            return false;
        // The following tag becomes the one examined, so no tag is scanned twice; next() then
        // overwrites both fields of the moved-from token.
        token = std::move(following);
    }
}

struct SgmlRead {
    QList<OfxStatement> statements;
    int investments = 0, listed = 0;
    bool endedEarly = false;
};

// One pass driven by flags instead of a tree, since end tags may be missing and nesting cannot be
// relied on. `current` is the statement being filled; it is stored when the next one begins or the
// body ends.
SgmlRead parseSgml(const QString &body)
{
    SgmlRead read;
    QList<OfxStatement> &statements = read.statements;
    OfxStatement current;
    bool inTransaction = false, inInvestment = false, inStatement = false, inTarget = false, closed = false;
    QString posted, available, amount, fitId, name, checkNumber, memo, refNum;
    const auto endTransaction = [&] {
        // value() has decoded NAME once already, so these two calls make three passes: "A
        // &amp;amp;amp; B" in the file ends as "A & B". The posting date wins over DTAVAIL, which
        // steps in when DTPOSTED is empty.
        const LineTexts texts {posted.isEmpty() ? available : posted, amount, fitId,
            decodeEntities(decodeEntities(name)), checkNumber, buildMemo(memo, refNum)};
        if (std::optional<TransactionInfo> info = buildInfo(texts))
            current.transactions.append(std::move(*info));
        inTransaction = false;
    };

    SgmlTokens tokens(body);
    SgmlToken token;
    while (tokens.next(token)) {
        const QString &tag = token.tag;
        if (tag == u"STMTRS" || tag == u"CCSTMTRS") {
            // A statement that begins inside a cut transaction drops it.
            inTransaction = false;
            // Keeps the untouched initial statement from being stored when the first STMTRS
            // arrives. Once one statement is stored, later ones are stored even when empty.
            if (!statements.isEmpty() || !current.transactions.isEmpty() || !current.accountId.isEmpty()) {
                statements.append(current);
                current = OfxStatement {};
            }
            current.isCreditCard = tag == u"CCSTMTRS";
            inStatement = true;
        } else if (tag == u"/STMTRS" || tag == u"/CCSTMTRS") {
            inStatement = false;
        } else if (tag == u"INVSTMTRS") {
            ++read.investments;
            inInvestment = true;
            // A bank transaction still open here is dropped, as its remaining fields would be
            // skipped along with the investment data.
            inTransaction = false;
        } else if (tag == u"/INVSTMTRS") {
            inInvestment = false;
        } else if (tag == u"ACCTINFO") {
            // Besides being reported, this count changes how account tags are read: once it is
            // above zero, ACCTID outside a statement is ignored.
            ++read.listed;
        } else if (tag == u"BANKACCTTO" || tag == u"CCACCTTO") {
            inTarget = true;
        } else if (tag == u"/BANKACCTTO" || tag == u"/CCACCTTO") {
            inTarget = false;
        } else if (tag == u"/OFX" || tag == u"/OFC") {
            closed = true;
        } else if (inInvestment) {
            // The branches above still act inside an investment statement, which is how its end
            // tag is noticed. Transactions and account tags are tested below and so are skipped.
            continue;
        } else if (tag == u"STMTTRN") {
            // A writer that forgot the end tag still wrote a whole line.
            if (inTransaction)
                endTransaction();
            // Emptied at the start of each transaction, so a field that this one lacks cannot
            // carry over from the one before.
            posted.clear(), available.clear(), amount.clear(), fitId.clear();
            name.clear(), checkNumber.clear(), memo.clear(), refNum.clear();
            inTransaction = true;
        } else if (tag == u"/STMTTRN") {
            if (inTransaction)
                endTransaction();
        } else if (!inTransaction) {
            // An account list names accounts outside any statement; a
            // transfer's target is not the statement's account.
            if (inTarget || (!inStatement && read.listed > 0))
                continue;
            if (tag == u"ACCTID")
                current.accountId = decodeEntities(token.value.trimmed().toString());
            else if (tag == u"ACCTTYPE")
                current.accountType = decodeEntities(token.value.trimmed().toString());
        } else {
            // Trimmed before decoding, so the line break that ends an SGML value goes.
            const auto value = [&] { return decodeEntities(token.value.trimmed().toString()); };
            if (tag == u"DTPOSTED")
                posted = value();
            else if (tag == u"DTAVAIL")
                available = value();
            else if (tag == u"TRNAMT")
                amount = value();
            else if (tag == u"FITID")
                fitId = value();
            else if (tag == u"NAME")
                name = value();
            else if (tag == u"CHECKNUM" || tag == u"CHKNUM")
                checkNumber = value();
            else if (tag == u"MEMO")
                memo = value();
            else if (tag == u"REFNUM")
                refNum = value();
        }
    }
    // The cut transaction's last value may itself be cut: it is not kept.
    read.endedEarly = inTransaction || !closed;
    // Appended even when empty: the list then has at least one entry, and transactions found
    // outside any STMTRS are still returned.
    statements.append(current);
    return read;
}

// The XML body as a flat list of elements in document order: a subtree is a
// run of the list, and its text content a run of one text buffer, so no walk
// recurses however deep the file nests.
class XmlElements {
public:
    // The subtree of the element at index i is the run from i + 1 up to `end`, and its text is
    // m_text from textBegin up to textEnd.
    struct Element {
        QString name;
        qsizetype end = 0; // one past the subtree's last element
        qsizetype textBegin = 0, textEnd = 0;
        bool closed = false; // false for an element a cut file left open
    };

    explicit XmlElements(const QString &body)
    {
        QXmlStreamReader reader(body);
        // Names are compared as written, prefix included, and a prefix without a declaration is no
        // error.
        reader.setNamespaceProcessing(false);
        reader.setEntityExpansionLimit(kEntityExpansionLimit);
        // Holds indices rather than pointers, because push_back on m_elements may move the
        // elements.
        std::vector<qsizetype> open;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                open.push_back(static_cast<qsizetype>(m_elements.size()));
                // The end positions are not known yet; the end tag fills them in, or the handling
                // of a cut file below.
                m_elements.push_back({reader.qualifiedName().toString(), 0, m_text.size(), 0, false});
                break;
            case QXmlStreamReader::EndElement:
                if (!open.empty()) {
                    Element &element = m_elements[static_cast<std::size_t>(open.back())];
                    // For "<A><B>x</B></A>" A is 0 and B is 1; both get end 2, and both cover the
                    // text from 0 to 1.
                    element.end = static_cast<qsizetype>(m_elements.size());
                    element.textEnd = m_text.size();
                    element.closed = true;
                    open.pop_back();
                }
                break;
            case QXmlStreamReader::Characters:
                m_text += reader.text();
                break;
            default:
                break;
            }
        }
        if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
            // A cut file: what stands before the cut is read, the open
            // elements end where the text does.
            m_endedEarly = true;
            // `closed` stays false for these, which is how transactionsIn tells a cut transaction
            // from a whole one.
            for (const qsizetype at : open) {
                Element &element = m_elements[static_cast<std::size_t>(at)];
                element.end = static_cast<qsizetype>(m_elements.size());
                element.textEnd = m_text.size();
            }
        } else if (reader.hasError()) {
            throw OfxFormatException(QStringLiteral("XML parse failed: ") + reader.errorString());
        }
    }

    [[nodiscard]] bool endedEarly() const { return m_endedEarly; }

    [[nodiscard]] int count(QStringView name) const
    {
        return int(std::count_if(
            m_elements.begin(), m_elements.end(), [name](const Element &e) { return e.name == name; }));
    }

    [[nodiscard]] qsizetype size() const { return static_cast<qsizetype>(m_elements.size()); }
    [[nodiscard]] const Element &at(qsizetype i) const { return m_elements[static_cast<std::size_t>(i)]; }

    // The first direct child of `parent` with the name; -1 when none.
    [[nodiscard]] qsizetype firstChild(qsizetype parent, QStringView name) const
    {
        // Jumping to the child's `end` passes over its whole subtree, so a grandchild with the
        // same name is not found. `parent` must be a real index here, not -1.
        for (qsizetype child = parent + 1; child < at(parent).end; child = at(child).end) {
            if (at(child).name == name)
                return child;
        }
        return -1;
    }

    // All text below the element, trimmed; empty for -1.
    [[nodiscard]] QString textOf(qsizetype element) const
    {
        if (element < 0)
            return {};
        const Element &e = at(element);
        return QStringView(m_text).mid(e.textBegin, e.textEnd - e.textBegin).trimmed().toString();
    }

    [[nodiscard]] QString childText(qsizetype parent, QStringView name) const
    {
        // A missing child gives -1, which textOf turns into an empty text; callers therefore see
        // no difference between an absent and an empty element.
        return textOf(firstChild(parent, name));
    }

    // The STMTTRN elements of the range, made into lines.
    [[nodiscard]] QList<TransactionInfo> transactionsIn(qsizetype first, qsizetype end) const
    {
        QList<TransactionInfo> lines;
        for (qsizetype i = first; i < end; ++i) {
            // An investment statement's cash lines are not the statement's.
            if (at(i).name == u"INVSTMTRS") {
                // Stops on the last element of the subtree, so that the loop's ++i lands just
                // behind it. The max keeps i from moving backwards.
                i = std::max(i, at(i).end - 1);
                continue;
            }
            // An element that a cut left open is passed over, since its last value may be
            // incomplete.
            if (at(i).name != u"STMTTRN" || !at(i).closed)
                continue;
            const QString posted = childText(i, u"DTPOSTED");
            const QString checkNumber = childText(i, u"CHECKNUM");
            // The XML reader has already resolved one level of entities, and NAME gets one more:
            // "A &amp;amp; B" in the file becomes "A & B".
            const LineTexts texts {posted.isEmpty() ? childText(i, u"DTAVAIL") : posted,
                childText(i, u"TRNAMT"), childText(i, u"FITID"), decodeEntities(childText(i, u"NAME")),
                checkNumber.isEmpty() ? childText(i, u"CHKNUM") : checkNumber,
                buildMemo(childText(i, u"MEMO"), childText(i, u"REFNUM"))};
            if (std::optional<TransactionInfo> info = buildInfo(texts))
                lines.append(std::move(*info));
        }
        return lines;
    }

private:
    std::vector<Element> m_elements;
    QString m_text;
    bool m_endedEarly = false;
};

OfxParseResult parseXml(const QString &body)
{
    const XmlElements xml(body);
    OfxParseResult result;
    result.investmentStatements = xml.count(u"INVSTMTRS");
    result.listedAccounts = xml.count(u"ACCTINFO");
    result.endedEarly = xml.endedEarly();
    QList<OfxStatement> &statements = result.statements;
    // Two passes put the bank statements before the card statements, whatever their order in the
    // file.
    for (const bool creditCard : {false, true}) {
        const QStringView aggregate = creditCard ? u"CCSTMTRS" : u"STMTRS";
        for (qsizetype i = 0; i < xml.size(); ++i) {
            if (xml.at(i).name != aggregate)
                continue;
            qsizetype account = xml.firstChild(i, u"BANKACCTFROM");
            if (account < 0)
                account = xml.firstChild(i, u"CCACCTFROM");
            OfxStatement statement;
            // With neither account element present the account fields keep their defaults, and the
            // transactions are still read.
            if (account >= 0) {
                statement.accountId = xml.childText(account, u"ACCTID");
                statement.accountType = xml.childText(account, u"ACCTTYPE");
            }
            statement.isCreditCard = creditCard;
            // The range covers the statement's subtree alone, so transactions of a neighbouring
            // statement stay out.
            statement.transactions = xml.transactionsIn(i + 1, xml.at(i).end);
            statements.append(std::move(statement));
        }
    }
    // Without any statement element the transactions of the whole body go into one statement, so
    // here too the list is not left empty.
    if (statements.isEmpty())
        statements.append(OfxStatement {.transactions = xml.transactionsIn(0, xml.size())});
    return result;
}

} // namespace

OfxFormatException::OfxFormatException(const QString &ofxMessage)
    : Failure(FailureReason::format, msg::importStatementUnreadable(), ofxMessage)
    , m_ofxMessage(ofxMessage)
{
}

QString OfxFormatException::text() const
{
    return QStringLiteral("OfxFormatException: ") + m_ofxMessage;
}

// Joins the statements in list order. With a single statement its list is returned as it is,
// without building a new one.
QList<TransactionInfo> OfxParseResult::allTransactions() const
{
    if (statements.size() == 1)
        return statements.front().transactions;
    QList<TransactionInfo> all;
    qsizetype total = 0;
    for (const OfxStatement &statement : statements)
        total += statement.transactions.size();
    all.reserve(total);
    for (const OfxStatement &statement : statements)
        all += statement.transactions;
    return all;
}

// The note about a cut comes first. An investment statement replaces the notes about an empty
// result, and a cut file without transactions gets just the cut note, because the missing lines
// may have stood behind the cut.
QList<Message> OfxParseResult::notes() const
{
    QList<Message> out;
    const qsizetype lines = std::accumulate(statements.begin(), statements.end(), qsizetype(0),
        [](qsizetype sum, const OfxStatement &s) { return sum + s.transactions.size(); });
    if (endedEarly)
        out << msg::importOfxEndedEarly(lines);
    if (investmentStatements > 0)
        out << msg::importOfxInvestment();
    else if (lines == 0 && !endedEarly)
        out << (listedAccounts > 0 ? msg::importOfxAccountList(listedAccounts)
                                   : msg::importOfxNoTransactions());
    return out;
}

OfxParseResult parseOfx(const QString &text)
{
    // Comes first so that a text with no marker throws before either reader runs. The header test
    // below still gets the uncut text.
    const QString body = stripHeader(text);
    // A header of either form may stand over a body of the other: an SGML
    // header is believed, otherwise the body tells.
    if (!isSgmlFormat(text) && !hasOpenLeaves(body))
        return parseXml(body);
    SgmlRead read = parseSgml(body);
    return {.statements = std::move(read.statements),
        .investmentStatements = read.investments,
        .listedAccounts = read.listed,
        .endedEarly = read.endedEarly};
}

} // namespace tl
