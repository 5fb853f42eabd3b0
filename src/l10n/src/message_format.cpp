#include "message_format.h"

#include <span>
#include <stdexcept>
#include <string>

namespace tl::l10n_detail {
namespace {

class Formatter {
public:
    Formatter(QStringView pattern, std::span<const MessageArg> args)
        : m_pattern(pattern)
        , m_args(args)
    {
    }

    QString run()
    {
        QString out;
        out.reserve(m_pattern.size() + 16);
        message(&out);
        if (m_pos != m_pattern.size())
            fail("unbalanced '}'");
        return out;
    }

private:
    // Text up to the closing brace of the form it is in (or the end);
    // out is null while a form that is not chosen is skipped.
    void message(QString *out)
    {
        while (m_pos < m_pattern.size()) {
            const QChar c = m_pattern[m_pos];
            if (c == u'}')
                return;
            if (c == u'{') {
                ++m_pos;
                placeholder(out);
                continue;
            }
            if (out)
                out->append(c);
            ++m_pos;
        }
    }

    void placeholder(QString *out)
    {
        const MessageArg &arg = argument();
        skipSpaces();
        if (peek() == u'}') {
            ++m_pos;
            if (out)
                out->append(arg.isCount ? QString::number(arg.count) : arg.text);
            return;
        }
        expect(u',');
        const QStringView kind = word();
        expect(u',');
        if (kind == u"plural") {
            if (!arg.isCount)
                fail("plural on a text value");
            forms(out, [&](QStringView label) {
                return (arg.count == 0 && label == u"0") || (arg.count == 1 && label == u"1");
            });
        } else if (kind == u"select") {
            if (arg.isCount)
                fail("select on a count");
            forms(out, [&](QStringView label) { return label == arg.text; });
        } else {
            fail("unknown choice kind");
        }
    }

    // The forms of a choice up to its closing brace. The first form whose
    // label matches is written, else the "other" form.
    template<typename Matches> void forms(QString *out, Matches matches)
    {
        qsizetype chosen = -1;
        qsizetype other = -1;
        for (;;) {
            skipSpaces();
            if (peek() == u'}') {
                ++m_pos;
                break;
            }
            const QStringView label = word();
            expect(u'{');
            const qsizetype start = m_pos;
            message(nullptr);
            expect(u'}');
            if (label == u"other")
                other = start;
            else if (chosen < 0 && matches(label))
                chosen = start;
        }
        if (other < 0)
            fail("choice without an other form");
        if (!out)
            return;
        const qsizetype end = m_pos;
        m_pos = chosen >= 0 ? chosen : other;
        message(out);
        m_pos = end;
    }

    const MessageArg &argument()
    {
        skipSpaces();
        const QChar c = peek();
        if (c < u'a' || c > u'z')
            fail("expected a value name");
        const auto index = static_cast<std::size_t>(c.unicode() - u'a');
        if (index >= m_args.size())
            fail("names a value it was not given");
        ++m_pos;
        return m_args[index];
    }

    QStringView word()
    {
        skipSpaces();
        const qsizetype start = m_pos;
        while (m_pos < m_pattern.size() && m_pattern[m_pos].isLetterOrNumber())
            ++m_pos;
        if (m_pos == start)
            fail("expected a word");
        return m_pattern.mid(start, m_pos - start);
    }

    void expect(QChar c)
    {
        skipSpaces();
        if (peek() != c)
            fail("expected '" + std::string(1, static_cast<char>(c.unicode())) + "'");
        ++m_pos;
    }

    void skipSpaces()
    {
        while (m_pos < m_pattern.size() && m_pattern[m_pos] == u' ')
            ++m_pos;
    }

    QChar peek() const { return m_pos < m_pattern.size() ? m_pattern[m_pos] : QChar(); }

    [[noreturn]] void fail(const std::string &what) const
    {
        throw std::logic_error("message template: " + what + " at " + std::to_string(m_pos) + " in \""
            + m_pattern.toString().toStdString() + "\"");
    }

    QStringView m_pattern;
    std::span<const MessageArg> m_args;
    qsizetype m_pos = 0;
};

} // namespace

QString formatMessage(QStringView pattern, std::initializer_list<MessageArg> args)
{
    return Formatter(pattern, std::span<const MessageArg>(args.begin(), args.size())).run();
}

} // namespace tl::l10n_detail
