/*
 * Reads a small subset of Markdown (two heading levels, one-line bullets, paragraphs and bold) and
 * renders it into a QTextDocument. renderHelp parses the text into blocks, writes them out again
 * as escaped CommonMark so that nothing beyond the subset takes effect, and lets Qt read that. It
 * then walks the blocks and Qt's text blocks side by side to set the margins.
 */
#include "tl_ui_shell/help_markdown.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

namespace tl::ui {

// Works line by line, without nesting. A line such as "### Title" matches no prefix and becomes
// paragraph text.
QList<HelpBlock> parseHelpMarkdown(const QString &text)
{
    QList<HelpBlock> blocks;
    QStringList buffer;
    // Ends the paragraph being gathered: the lines "a" and "b" become "a b". It has to run before
    // another block is added, or the paragraph would land after it, and once more at the end of
    // the text.
    const auto flush = [&] {
        if (buffer.isEmpty())
            return;
        const QString joined = buffer.join(u' ').trimmed();
        buffer.clear();
        if (!joined.isEmpty())
            blocks.append({HelpBlockKind::paragraph, joined});
    };
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) {
            flush();
        } else if (line.startsWith(QLatin1String("## "))) {
            flush();
            blocks.append({HelpBlockKind::h2, line.mid(3).trimmed()});
        } else if (line.startsWith(QLatin1String("# "))) {
            flush();
            blocks.append({HelpBlockKind::h1, line.mid(2).trimmed()});
        } else if (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* "))) {
            flush();
            blocks.append({HelpBlockKind::bullet, line.mid(2).trimmed()});
        } else {
            buffer.append(line);
        }
    }
    flush();
    return blocks;
}

// Splitting at the marks puts bold text at odd positions: "a **b** c" gives "a ", bold "b" and "
// c". Empty pieces are dropped but still counted, so text that starts with a mark comes out right.
// An unclosed mark makes the rest bold.
QList<HelpRun> inlineRuns(const QString &text)
{
    QList<HelpRun> runs;
    const QStringList pieces = text.split(QStringLiteral("**"));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].isEmpty())
            runs.append({pieces[i], i % 2 == 1});
    }
    return runs;
}

namespace {

// Every ASCII punctuation character may be backslash-escaped in CommonMark,
// which leaves it as a literal character.
QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        // Both tests are needed, since Unicode classes characters such as + < = ` and | as
        // symbols, not punctuation. "3*4" becomes "3\*4".
        if (c.unicode() < 128 && (c.isPunct() || c.isSymbol()))
            out.append(u'\\');
        out.append(c);
    }
    return out;
}

QString withRuns(const QString &text)
{
    QString out;
    for (const HelpRun &run : inlineRuns(text)) {
        // Marks must touch their text, so the spaces at a run's ends stay outside.
        const QString inner = run.text.trimmed();
        if (!run.bold || inner.isEmpty()) {
            out += escaped(run.text);
            continue;
        }
        // A bold run " note " has lead 1 and comes out as " **note** ", with its spaces outside
        // the marks.
        const qsizetype lead = run.text.indexOf(inner);
        out += run.text.left(lead) + QStringLiteral("**") + escaped(inner) + QStringLiteral("**")
            + run.text.mid(lead + inner.size());
    }
    return out;
}

} // namespace

// Headings are escaped whole, so ** inside one shows as typed; paragraphs and bullets keep their
// bold runs.
QString helpBlocksAsMarkdown(const QList<HelpBlock> &blocks)
{
    QStringList parts;
    for (const HelpBlock &block : blocks) {
        switch (block.kind) {
        case HelpBlockKind::h1:
            parts.append(QStringLiteral("# ") + escaped(block.text));
            break;
        case HelpBlockKind::h2:
            parts.append(QStringLiteral("## ") + escaped(block.text));
            break;
        case HelpBlockKind::paragraph:
            parts.append(withRuns(block.text));
            break;
        case HelpBlockKind::bullet:
            parts.append(QStringLiteral("- ") + withRuns(block.text));
            break;
        }
    }
    // The blank line between parts keeps neighbouring paragraphs from merging into one block.
    return parts.join(QStringLiteral("\n\n"));
}

void renderHelp(QTextDocument &document, const QString &markdown)
{
    const QList<HelpBlock> blocks = parseHelpMarkdown(markdown);
    document.setMarkdown(helpBlocksAsMarkdown(blocks), QTextDocument::MarkdownDialectCommonMark);
    // Qt's reader makes one text block per help block, in order.
    QTextBlock block = document.begin();
    for (const HelpBlock &help : blocks) {
        // Stops early if Qt made fewer blocks than were parsed.
        if (!block.isValid())
            break;
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        switch (help.kind) {
        case HelpBlockKind::h1:
            format.setTopMargin(12);
            format.setBottomMargin(6);
            break;
        case HelpBlockKind::h2:
            format.setTopMargin(14);
            format.setBottomMargin(4);
            break;
        case HelpBlockKind::paragraph:
            format.setTopMargin(0);
            format.setBottomMargin(8);
            break;
        case HelpBlockKind::bullet:
            format.setTopMargin(0);
            format.setBottomMargin(6);
            break;
        }
        // setBlockFormat replaces the whole format, which is why the changes start from the
        // block's own; a fresh one would lose what the reader set, such as the heading level.
        cursor.setBlockFormat(format);
        block = block.next();
    }
}

} // namespace tl::ui
