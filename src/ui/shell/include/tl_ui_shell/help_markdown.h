#pragma once

#include <QList>
#include <QString>

class QTextDocument;

namespace tl::ui {

// The help texts' small Markdown: headings of one or two number signs,
// bullets of one line, paragraphs of consecutive lines, and "**" for bold.
// Everything else is paragraph text.
enum class HelpBlockKind { h1, h2, paragraph, bullet };

struct HelpBlock {
    HelpBlockKind kind;
    QString text;
    friend bool operator==(const HelpBlock &, const HelpBlock &) = default;
};

[[nodiscard]] QList<HelpBlock> parseHelpMarkdown(const QString &text);

// One run of a paragraph or bullet: "**" switches bold on and off, an
// unmatched mark makes the rest bold; empty pieces give no run.
struct HelpRun {
    QString text;
    bool bold = false;
    friend bool operator==(const HelpRun &, const HelpRun &) = default;
};

[[nodiscard]] QList<HelpRun> inlineRuns(const QString &text);

// The blocks written as Markdown that Qt's reader turns into exactly these
// blocks and runs: every character outside the bold marks is escaped, so no
// other Markdown construct comes back.
[[nodiscard]] QString helpBlocksAsMarkdown(const QList<HelpBlock> &blocks);

// Fills the document with the help text (through setMarkdown) and gives each
// block the spacing of its kind.
void renderHelp(QTextDocument &document, const QString &markdown);

} // namespace tl::ui
