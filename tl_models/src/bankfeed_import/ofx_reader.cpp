#include "tl_models/bankfeed_import/ofx_reader.h"

#include "statement_text.h"
#include "tl_core/message_ids.h"
#include "tl_core/time/calendar_days.h"

#include <QXmlStreamReader>

#include <vector>

namespace tl {

namespace {

// Past this many characters one entity is refused instead of expanded.
constexpr int kEntityExpansionLimit = 4096;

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
    for (const char *marker : {"<OFX>", "<OFX ", "<OFC>", "<OFC "}) {
        const qsizetype at = text.indexOf(QLatin1String(marker), 0, Qt::CaseInsensitive);
        if (at >= 0)
            return text.mid(at);
    }
    const qsizetype at = text.indexOf(QLatin1String("<OFX"), 0, Qt::CaseInsensitive);
    if (at >= 0)
        return text.mid(at);
    throw OfxFormatException(QStringLiteral("No <OFX> or <OFC> marker found in file"));
}

bool isSgmlFormat(const QString &text)
{
    const QStringView head = QStringView(text).left(1024);
    return head.contains(QLatin1String("DATA:OFXSGML"), Qt::CaseInsensitive)
        || head.contains(QLatin1String("OFXHEADER:"), Qt::CaseInsensitive);
}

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
    if (text.size() < 8)
        return std::nullopt;
    const std::optional<int> year = wholeNumber(QStringView(text).mid(0, 4));
    const std::optional<int> month = wholeNumber(QStringView(text).mid(4, 2));
    const std::optional<int> day = wholeNumber(QStringView(text).mid(6, 2));
    if (!year || !month || !day)
        return std::nullopt;
    return calendarDate(*year, *month, *day);
}

struct LineTexts {
    QString dateText, amountText, fitId, payee, checkNumber, memo;
};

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

QList<OfxStatement> parseSgml(const QString &body)
{
    QList<OfxStatement> statements;
    OfxStatement current;
    bool inTransaction = false;
    QString posted, available, amount, fitId, name, checkNumber, memo, refNum;

    for (const QStringView rawLine : QStringView(body).split(u'\n')) {
        const QStringView line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        const auto is = [&line](QLatin1String tag) { return line.compare(tag, Qt::CaseInsensitive) == 0; };
        const bool creditCard = is(QLatin1String("<CCSTMTRS>"));
        if (creditCard || is(QLatin1String("<STMTRS>"))) {
            if (!statements.isEmpty() || !current.transactions.isEmpty() || !current.accountId.isEmpty()) {
                statements.append(current);
                current = OfxStatement {};
            }
            current.isCreditCard = creditCard;
            continue;
        }
        if (is(QLatin1String("<STMTTRN>"))) {
            posted.clear(), available.clear(), amount.clear(), fitId.clear();
            name.clear(), checkNumber.clear(), memo.clear(), refNum.clear();
            inTransaction = true;
            continue;
        }
        if (is(QLatin1String("</STMTTRN>"))) {
            if (inTransaction) {
                const LineTexts texts {posted.isEmpty() ? available : posted, amount, fitId,
                    decodeEntities(decodeEntities(name)), checkNumber, buildMemo(memo, refNum)};
                if (std::optional<TransactionInfo> info = buildInfo(texts))
                    current.transactions.append(std::move(*info));
            }
            inTransaction = false;
            continue;
        }
        const qsizetype close = line.indexOf(u'>', 1);
        if (!line.startsWith(u'<') || close < 0)
            continue;
        const QString tag = line.mid(1, close - 1).toString().toUpper();
        const auto value = [&] { return decodeEntities(line.mid(close + 1).trimmed().toString()); };
        if (!inTransaction) {
            if (tag == u"ACCTID")
                current.accountId = value();
            else if (tag == u"ACCTTYPE")
                current.accountType = value();
            continue;
        }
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
    statements.append(current);
    return statements;
}

// The XML body as a flat list of elements in document order: a subtree is a
// run of the list, and its text content a run of one text buffer, so no walk
// recurses however deep the file nests.
class XmlElements {
public:
    struct Element {
        QString name;
        qsizetype end = 0; // one past the subtree's last element
        qsizetype textBegin = 0, textEnd = 0;
    };

    explicit XmlElements(const QString &body)
    {
        QXmlStreamReader reader(body);
        reader.setNamespaceProcessing(false);
        reader.setEntityExpansionLimit(kEntityExpansionLimit);
        std::vector<qsizetype> open;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                open.push_back(static_cast<qsizetype>(m_elements.size()));
                m_elements.push_back({reader.qualifiedName().toString(), 0, m_text.size(), 0});
                break;
            case QXmlStreamReader::EndElement:
                if (!open.empty()) {
                    Element &element = m_elements[static_cast<std::size_t>(open.back())];
                    element.end = static_cast<qsizetype>(m_elements.size());
                    element.textEnd = m_text.size();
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
        if (reader.hasError())
            throw OfxFormatException(QStringLiteral("XML parse failed: ") + reader.errorString());
    }

    [[nodiscard]] qsizetype size() const { return static_cast<qsizetype>(m_elements.size()); }
    [[nodiscard]] const Element &at(qsizetype i) const { return m_elements[static_cast<std::size_t>(i)]; }

    // The first direct child of `parent` with the name; -1 when none.
    [[nodiscard]] qsizetype firstChild(qsizetype parent, QStringView name) const
    {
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
        return textOf(firstChild(parent, name));
    }

    // The STMTTRN elements of the range, made into lines.
    [[nodiscard]] QList<TransactionInfo> transactionsIn(qsizetype first, qsizetype end) const
    {
        QList<TransactionInfo> lines;
        for (qsizetype i = first; i < end; ++i) {
            if (at(i).name != u"STMTTRN")
                continue;
            const QString posted = childText(i, u"DTPOSTED");
            const QString checkNumber = childText(i, u"CHECKNUM");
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
};

QList<OfxStatement> parseXml(const QString &body)
{
    const XmlElements xml(body);
    QList<OfxStatement> statements;
    for (const bool creditCard : {false, true}) {
        const QStringView aggregate = creditCard ? u"CCSTMTRS" : u"STMTRS";
        for (qsizetype i = 0; i < xml.size(); ++i) {
            if (xml.at(i).name != aggregate)
                continue;
            qsizetype account = xml.firstChild(i, u"BANKACCTFROM");
            if (account < 0)
                account = xml.firstChild(i, u"CCACCTFROM");
            OfxStatement statement;
            if (account >= 0) {
                statement.accountId = xml.childText(account, u"ACCTID");
                statement.accountType = xml.childText(account, u"ACCTTYPE");
            }
            statement.isCreditCard = creditCard;
            statement.transactions = xml.transactionsIn(i + 1, xml.at(i).end);
            statements.append(std::move(statement));
        }
    }
    if (statements.isEmpty())
        statements.append(OfxStatement {.transactions = xml.transactionsIn(0, xml.size())});
    return statements;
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

OfxParseResult parseOfx(const QString &text)
{
    const QString body = stripHeader(text);
    return {isSgmlFormat(text) ? parseSgml(body) : parseXml(body)};
}

} // namespace tl
