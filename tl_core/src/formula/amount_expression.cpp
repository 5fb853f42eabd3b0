/*
 * Parses typed amount formulas into a tree of shared nodes, evaluates such trees and prints them
 * back as text. Parser reads the text by recursive descent and leaves number tokens to an
 * AmountTokenReader; Evaluator works in exact fractions and asks an AmountFunctionResolver for
 * account values. Both report trouble by throwing Fault, which parseAmountFormula and
 * evaluateAmountNode catch and turn into result fields. evaluateAmountExpression runs the two
 * stages in order and stops after a failed parse.
 */
#include "tl_core/formula/amount_expression.h"

#include "tl_core/money/fraction.h"
#include "tl_core/message_ids.h"

namespace tl {

namespace {

constexpr char16_t kMinusSign = u'\u2212';

// Raised inside a parse or an evaluation and turned into its result before
// leaving this file.
struct Fault {
    AmountExpressionFault fault;
    // Carries the ambiguity, the refused date text or a resolver's own detail; std::monostate
    // means there is nothing to add.
    AmountFaultDetail detail;
};

[[noreturn]] void notCalculable()
{
    throw Fault {AmountExpressionFault::notCalculable, std::monostate {}};
}

// Accepts ASCII digits only, whereas QChar::isDigit would also take those of other scripts.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isMinus(QChar c)
{
    return c == u'-' || c == kMinusSign;
}

template<typename T> AmountNodePtr make(T value)
{
    return std::make_shared<const AmountNode>(AmountNode {std::move(value)});
}

// Each grammar level calls the next tighter one: expression, term, unary, primary. They share
// m_pos, which every method leaves just past what it consumed, so one instance serves a single
// parse.
class Parser {
public:
    Parser(QString text, const AmountTokenReader &reader, bool commaSeparates, bool refuseAmbiguity,
        const AmountFormulaParseOptions &options)
        : m_text(std::move(text))
        , m_reader(reader)
        , m_commaSeparates(commaSeparates)
        , m_refuseAmbiguity(refuseAmbiguity)
        , m_options(options)
    {
    }

    AmountNodePtr parseAll()
    {
        AmountNodePtr node = expression();
        skipBlanks();
        // Anything left after a full expression is refused, so "1 2" does not quietly become 1.
        if (!atEnd())
            notCalculable();
        return node;
    }

private:
    // Bounds the recursion: every nested expression and unary minus is one level.
    class Level {
    public:
        explicit Level(int &depth)
            : m_depth(depth)
        {
            // Throwing here skips the destructor and leaves the count one too high, which does no
            // harm because the Fault ends the whole parse.
            if (++m_depth > kMaxAmountExpressionDepth)
                notCalculable();
        }
        ~Level() { --m_depth; }
        Level(const Level &) = delete;
        Level &operator=(const Level &) = delete;

    private:
        int &m_depth;
    };

    bool atEnd() const { return m_pos >= m_text.size(); }
    // The null QChar returned at the end matches none of the characters callers look for, so they
    // can compare without testing atEnd first.
    QChar peek() const { return atEnd() ? QChar() : m_text[m_pos]; }

    void skipBlanks()
    {
        // Only the plain space is skipped; a tab between tokens makes the formula fail.
        while (!atEnd() && m_text[m_pos] == u' ')
            ++m_pos;
    }

    void expect(QChar c)
    {
        skipBlanks();
        if (peek() != c)
            notCalculable();
        ++m_pos;
    }

    // The loop folds to the left, so 10-4-3 becomes (10-4)-3 = 3; recursing on the right would
    // give 9.
    AmountNodePtr expression()
    {
        const Level level(m_depth);
        AmountNodePtr left = term();
        for (;;) {
            skipBlanks();
            const QChar c = peek();
            if (c != u'+' && !isMinus(c))
                return left;
            ++m_pos;
            // Both minus characters are stored as the plain hyphen, the only one Evaluator's
            // switch knows.
            left = make(AmountBinary {c == u'+' ? QChar(u'+') : QChar(u'-'), std::move(left), term()});
        }
    }

    // Operands come from unary, so * and / bind tighter than + and -, and 2*-3 is accepted.
    AmountNodePtr term()
    {
        AmountNodePtr left = unary();
        for (;;) {
            skipBlanks();
            const QChar c = peek();
            if (c != u'*' && c != u'/')
                return left;
            ++m_pos;
            left = make(AmountBinary {c, std::move(left), unary()});
        }
    }

    AmountNodePtr unary()
    {
        skipBlanks();
        if (!isMinus(peek()))
            return primary();
        ++m_pos;
        // A run such as ----5 recurses here without passing through expression, so it needs its
        // own level count.
        const Level level(m_depth);
        return make(AmountNegation {unary()});
    }

    AmountNodePtr primary()
    {
        skipBlanks();
        if (atEnd())
            notCalculable();
        if (peek() == u'(') {
            ++m_pos;
            AmountNodePtr inner = expression();
            expect(u')');
            // Parentheses stay in the tree as a node. They don't change the value, but the printer
            // writes parentheses only where such a node stands.
            return make(AmountGroup {std::move(inner)});
        }
        if (isLetter(peek()))
            return call();
        return number();
    }

    AmountNodePtr number()
    {
        const qsizetype start = m_pos;
        // Takes the whole run of digits, points and commas, so 1,234.50 reaches the reader as one
        // token and the reader decides what the marks mean. A comma touching a number is therefore
        // never an argument separator here.
        while (!atEnd() && (isDigit(m_text[m_pos]) || m_text[m_pos] == u'.' || m_text[m_pos] == u','))
            ++m_pos;
        if (m_pos == start)
            notCalculable();
        const QString token = m_text.mid(start, m_pos - start);
        if (m_refuseAmbiguity) {
            // Asked before read, so a token with two readings is refused even if the reader would
            // settle on one of them.
            if (auto ambiguity = m_reader.ambiguity(token))
                throw Fault {AmountExpressionFault::ambiguous, std::move(*ambiguity)};
        }
        auto value = m_reader.read(token);
        if (!value)
            notCalculable();
        return make(AmountNumber {std::move(*value)});
    }

    // Returns the text up to the next quote mark. There is no escape, so an account name
    // containing a quote cannot be written.
    QString quoted()
    {
        skipBlanks();
        if (peek() != u'"')
            notCalculable();
        const qsizetype close = m_text.indexOf(u'"', m_pos + 1);
        if (close < 0)
            notCalculable();
        QString inside = m_text.mid(m_pos + 1, close - m_pos - 1);
        m_pos = close + 1;
        return inside;
    }

    // Looks without consuming; the caller steps over the separator. A semicolon is accepted in
    // either mode, a comma only when m_commaSeparates is set.
    bool atSeparator()
    {
        skipBlanks();
        return peek() == u';' || (m_commaSeparates && peek() == u',');
    }

    AmountNodePtr call()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && isLetter(m_text[m_pos]))
            ++m_pos;
        AmountCall call;
        call.function = m_text.mid(start, m_pos - start);
        // Function names are case-sensitive. Only Balance goes on to look for a second argument,
        // so Interest with one fails at the closing parenthesis.
        if (call.function != u"Balance" && call.function != u"Interest")
            notCalculable();
        expect(u'(');
        call.account = quoted();
        if (call.function == u"Balance" && atSeparator()) {
            ++m_pos;
            skipBlanks();
            if (peek() == u'"') {
                call.date = quotedDate();
            } else {
                const qsizetype dayStart = m_pos;
                call.dayExpression = expression();
                // Keeps the day as typed, so that a fault can quote it: in Balance("A"; 30+5) the
                // text is 30+5, not 35.
                call.dayText = m_text.mid(dayStart, m_pos - dayStart).trimmed();
            }
        }
        expect(u')');
        return make(std::move(call));
    }

    // With a canonicalDate hook the node stores the hook's form of the date, and a refused date is
    // reported as typed. Without a hook the text is stored unchecked.
    QString quotedDate()
    {
        QString date = quoted();
        if (!m_options.canonicalDate)
            return date;
        auto canonical = m_options.canonicalDate(date);
        if (!canonical)
            throw Fault {AmountExpressionFault::badDate, std::move(date)};
        return std::move(*canonical);
    }

    const QString m_text;
    // The reader and the options are held by reference, so both must outlive the parser;
    // parseAmountFormula builds and uses it within one call.
    const AmountTokenReader &m_reader;
    const bool m_commaSeparates;
    const bool m_refuseAmbiguity;
    const AmountFormulaParseOptions &m_options;
    qsizetype m_pos = 0;
    int m_depth = 0;
};

// Computes in fractions without rounding on the way, so 1/3*3 is exactly 1. A null resolver is
// allowed: plain arithmetic still works and any call is notCalculable.
class Evaluator {
public:
    explicit Evaluator(AmountFunctionResolver *functions)
        : m_functions(functions)
    {
    }

    Fraction eval(const AmountNode &node)
    {
        return std::visit([this](const auto &n) { return evalKind(n); }, node.kind);
    }

private:
    Fraction evalKind(const AmountNumber &n) { return Fraction(n.value); }
    Fraction evalKind(const AmountGroup &n) { return eval(*n.inner); }
    Fraction evalKind(const AmountNegation &n) { return -eval(*n.operand); }

    Fraction evalKind(const AmountBinary &n)
    {
        // The left side is evaluated first, so its fault is the one reported when both sides would
        // fail.
        const Fraction left = eval(*n.left);
        const Fraction right = eval(*n.right);
        switch (n.op.unicode()) {
        case u'+':
            return left + right;
        case u'-':
            return left - right;
        case u'*':
            return left * right;
        case u'/':
            if (right.isZero())
                notCalculable();
            return left / right;
        }
        notCalculable();
    }

    Fraction evalKind(const AmountCall &call)
    {
        if (!m_functions)
            notCalculable();
        if (call.function == u"Interest")
            return answer(m_functions->interest(call.account));
        if (call.dayExpression) {
            const Fraction day = eval(*call.dayExpression);
            // The day is checked before any conversion, so nothing is rounded into range: 61/2 =
            // 30.5 and 32 are both badDate, while 62/2 = 31 passes.
            if (!day.isInteger() || day < Fraction(1, 1) || day > Fraction(31, 1))
                throw Fault {AmountExpressionFault::badDate,
                    call.dayText.value_or(printAmountNode(*call.dayExpression))};
            // The value is a whole number from 1 to 31 by now, so neither the decimal conversion
            // nor the narrowing to int loses anything.
            const int whole = int(*day.toDecimal(0).toInt64());
            return answer(m_functions->balance(call.account, std::nullopt, whole));
        }
        // Here the date may be empty, which tells the resolver that the call named no day.
        return answer(m_functions->balance(call.account, call.date, std::nullopt));
    }

    // Unwraps a resolver's reply: a value becomes a fraction, and a fault is rethrown as Fault so
    // that it ends the evaluation like a local one.
    static Fraction answer(const FunctionAnswer &answer)
    {
        if (const auto *value = std::get_if<FunctionValue>(&answer))
            return Fraction(value->value);
        const auto &fault = std::get<FunctionFault>(answer);
        AmountFaultDetail detail;
        if (fault.detail)
            detail = *fault.detail;
        throw Fault {fault.fault, std::move(detail)};
    }

    AmountFunctionResolver *m_functions;
};

// Declared ahead because Printer and print call each other for nested nodes.
void print(const AmountNode &node, const AmountPrintOptions &options, QString &out);

struct Printer {
    const AmountPrintOptions &options;
    QString &out;

    void operator()(const AmountNumber &n) const
    {
        QString text = n.value.toString();
        if (options.decimalMark != u".")
            text.replace(u'.', options.decimalMark);
        out += text;
    }
    // Adds no parentheses of its own. A tree built by hand needs an AmountGroup around a sum
    // inside a product, or (1+2)*3 prints as 1+2*3 and parses back differently.
    void operator()(const AmountBinary &n) const
    {
        print(*n.left, options, out);
        out += n.op;
        print(*n.right, options, out);
    }
    void operator()(const AmountNegation &n) const
    {
        out += u'-';
        print(*n.operand, options, out);
    }
    void operator()(const AmountGroup &n) const
    {
        out += u'(';
        print(*n.inner, options, out);
        out += u')';
    }
    void operator()(const AmountCall &n) const
    {
        out += n.function;
        out += QStringLiteral("(\"");
        out += n.account;
        out += u'"';
        // The parser fills at most one of date and dayExpression; with neither, the account is the
        // only argument.
        if (n.date) {
            out += options.argumentSeparator;
            out += u'"';
            out += *n.date;
            out += u'"';
        } else if (n.dayExpression) {
            out += options.argumentSeparator;
            print(*n.dayExpression, options, out);
        }
        out += u')';
    }
};

void print(const AmountNode &node, const AmountPrintOptions &options, QString &out)
{
    std::visit(Printer {options, out}, node.kind);
}

} // namespace

TextArgs AmountAmbiguity::args() const
{
    return {{QStringLiteral("typed"), typed}, {QStringLiteral("decimalReading"), decimalReading},
        {QStringLiteral("wholeReading"), wholeReading}};
}

Message AmountAmbiguity::message() const
{
    return msg::amountTwoReadingsMessage(typed, decimalReading, wholeReading);
}

const CanonicalAmountReader &CanonicalAmountReader::instance()
{
    static const CanonicalAmountReader reader;
    return reader;
}

// Accepts digits with at most one point, so .5 and 5. pass on to Decimal::tryParse, which has the
// last word. Commas and signs are refused; the parser handles a minus itself.
std::optional<Decimal> CanonicalAmountReader::read(const QString &token) const
{
    int digits = 0;
    int points = 0;
    for (const QChar c : token) {
        if (isDigit(c))
            ++digits;
        else if (c == u'.')
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0 || points > 1)
        return std::nullopt;
    return Decimal::tryParse(token);
}

AmountFormulaParse parseAmountFormula(const QString &text, const AmountTokenReader &reader,
    bool commaSeparatesArguments, bool refuseAmbiguity, const AmountFormulaParseOptions &options)
{
    QString trimmed = text.trimmed();
    // The length limit applies after trimming, so surrounding blanks don't count towards it.
    if (trimmed.isEmpty() || trimmed.size() > kMaxAmountExpressionLength)
        return {nullptr, AmountExpressionFault::notCalculable, std::monostate {}};
    try {
        Parser parser(std::move(trimmed), reader, commaSeparatesArguments, refuseAmbiguity, options);
        return {parser.parseAll(), std::nullopt, std::monostate {}};
    } catch (Fault &fault) {
        return {nullptr, fault.fault, std::move(fault.detail)};
    }
}

QString printAmountNode(const AmountNode &node, const AmountPrintOptions &options)
{
    QString out;
    print(node, options, out);
    return out;
}

bool amountNodeHasCall(const AmountNode &node)
{
    struct Visitor {
        bool operator()(const AmountNumber &) const { return false; }
        bool operator()(const AmountBinary &n) const
        {
            return amountNodeHasCall(*n.left) || amountNodeHasCall(*n.right);
        }
        bool operator()(const AmountNegation &n) const { return amountNodeHasCall(*n.operand); }
        bool operator()(const AmountGroup &n) const { return amountNodeHasCall(*n.inner); }
        bool operator()(const AmountCall &) const { return true; }
    };
    return std::visit(Visitor {}, node.kind);
}

// Judges by characters alone and parses nothing, so a true result may still fail to parse. A
// leading minus doesn't count: -5 is a plain number, 5-3 an expression.
bool looksLikeAmountExpression(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed[i];
        if (c == u'+' || c == u'*' || c == u'/' || c == u'(' || c == u')')
            return true;
        if (i > 0 && isMinus(c))
            return true;
    }
    return false;
}

AmountExpressionResult evaluateAmountNode(
    const AmountNode &node, std::optional<int> scale, AmountFunctionResolver *functions)
{
    try {
        const Fraction value = Evaluator(functions).eval(node);
        // The only rounding, done once on the final value: to two places, 10/3*3 gives 10.00,
        // where rounding each step would give 9.99.
        return {
            value.rounded(scale.value_or(kDefaultAmountExpressionScale)), std::nullopt, std::monostate {}};
    } catch (Fault &fault) {
        return {std::nullopt, fault.fault, std::move(fault.detail)};
    }
}

AmountExpressionResult evaluateAmountExpression(const QString &text, const AmountTokenReader &reader,
    bool commaSeparatesArguments, std::optional<int> scale, AmountFunctionResolver *functions,
    bool refuseAmbiguity)
{
    AmountFormulaParse parse = parseAmountFormula(text, reader, commaSeparatesArguments, refuseAmbiguity);
    if (!parse.ok())
        return {std::nullopt, parse.fault, std::move(parse.detail)};
    return evaluateAmountNode(*parse.node, scale, functions);
}

} // namespace tl
