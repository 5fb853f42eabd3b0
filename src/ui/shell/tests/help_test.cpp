// The help texts' Markdown, its rendering, and the panel opened from the shell.

#include "tl_ui_shell/app_shell.h"
#include "tl_ui_shell/help_markdown.h"
#include "tl_ui_shell/help_panel.h"
#include "tl_ui_shell/page_registry.h"
#include "tl_ui_shell/shell_state.h"

#include "tl_state/app_state.h"
#include "tl_testing/find_widget.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QToolButton>
#include <gtest/gtest.h>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace Qt::StringLiterals;

namespace tl::ui {

// GoogleTest finds PrintTo through the namespace of the argument's type, so both overloads stand
// here and not in the unnamed namespace below. They make a failed comparison show readable blocks
// and runs.
void PrintTo(const HelpBlock &b, std::ostream *os)
{
    *os << static_cast<int>(b.kind) << ":" << b.text.toStdString();
}
void PrintTo(const HelpRun &r, std::ostream *os)
{
    *os << (r.bold ? "bold:" : "plain:") << r.text.toStdString();
}

namespace {

using K = HelpBlockKind;

// One input and the blocks it must give. An empty list of blocks means that the text yields
// nothing at all.
struct ParseCase {
    const char *name;
    const char *text;
    std::vector<std::pair<K, const char *>> blocks;

    [[nodiscard]] QList<HelpBlock> expected() const
    {
        QList<HelpBlock> out;
        for (const auto &[kind, text] : blocks)
            out.append({kind, QString::fromUtf8(text)});
        return out;
    }
};

// The cases fix the rules: lines of a paragraph are trimmed and joined with one space; a heading
// needs one or two signs, then a space and some text; a bullet starts with a minus or a star and
// ends with its line. Anything else stays in a paragraph, signs included.
TEST(HelpMarkdown, ParsesTheSubsetAndLeavesEverythingElseAsText)
{
    const QList<ParseCase> cases = {
        {"empty", "", {}},
        {"blank lines only", "\n  \n\t\n", {}},
        {"lines join into one paragraph", "one\n  two  \nthree", {{K::paragraph, "one two three"}}},
        {"a blank line ends a paragraph", "one\n\ntwo", {{K::paragraph, "one"}, {K::paragraph, "two"}}},
        {"headings", "# Title\n## Part", {{K::h1, "Title"}, {K::h2, "Part"}}},
        {"an indented level-two heading is trimmed", "   ##   Spaced out   ", {{K::h2, "Spaced out"}}},
        {"a sign before a word is text", "#word", {{K::paragraph, "#word"}}},
        {"three signs are text", "### Deep", {{K::paragraph, "### Deep"}}},
        {"signs alone are text", "##", {{K::paragraph, "##"}}},
        {"numbered items are text", "1. first\n2. second", {{K::paragraph, "1. first 2. second"}}},
        {"both bullet marks, indented too", "- one\n  * two", {{K::bullet, "one"}, {K::bullet, "two"}}},
        {"a bullet is one line", "- item\nmore text", {{K::bullet, "item"}, {K::paragraph, "more text"}}},
        {"a bullet between text lines makes two paragraphs", "before\n- item\nafter",
            {{K::paragraph, "before"}, {K::bullet, "item"}, {K::paragraph, "after"}}},
        {"a heading ends a paragraph", "text\n# Head", {{K::paragraph, "text"}, {K::h1, "Head"}}},
    };
    for (const ParseCase &c : cases)
        EXPECT_EQ(parseHelpMarkdown(QString::fromUtf8(c.text)), c.expected()) << c.name;

    const QString plain = QStringLiteral("# Title\nfirst line\nsecond\n\n- bullet\n## Part\n");
    // The same text with Windows line ends must give equal blocks, with no carriage return left at
    // the end of a line.
    QString windows = plain;
    windows.replace(u"\n"_s, u"\r\n"_s);
    EXPECT_EQ(parseHelpMarkdown(windows), parseHelpMarkdown(plain));
}

TEST(HelpMarkdown, BoldMarksSwitchOnAndOff)
{
    // Each pair of stars flips bold, and runs without text are dropped: "****" flips twice around
    // nothing and gives no runs. A pair that is never closed leaves the rest of the text bold.
    const std::vector<std::pair<QString, QList<HelpRun>>> cases = {
        {u"a **bold** word"_s, {{u"a "_s, false}, {u"bold"_s, true}, {u" word"_s, false}}},
        {u"****"_s, {}},
        {u"**"_s, {}},
        {u"text ** rest is bold"_s, {{u"text "_s, false}, {u" rest is bold"_s, true}}},
        {u"**start** end"_s, {{u"start"_s, true}, {u" end"_s, false}}},
    };
    for (const auto &[text, runs] : cases)
        EXPECT_EQ(inlineRuns(text), runs) << text.toStdString();
}

// Each block of the document as "<heading level>|<list>|<text>" with bold runs in brackets.
QStringList rendered(const QString &markdown)
{
    QTextDocument doc;
    renderHelp(doc, markdown);
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QString text;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // Bold is marked only outside headings, so that the weight of a heading as a whole is
            // not taken for a bold run.
            const bool bold = f.charFormat().fontWeight() >= QFont::Bold && b.blockFormat().headingLevel() == 0;
            text += bold ? u'[' + f.text() + u']' : f.text();
        }
        // A bullet "one" comes out as "0|-|one" and a first-level heading "Title" as "1||Title".
        out << QString::number(b.blockFormat().headingLevel()) + u'|' + (b.textList() ? u"-"_s : u""_s) + u'|'
                + text;
    }
    return out;
}

TEST(HelpMarkdown, RendersOnlyWhatTheSubsetMeans)
{
    // The stars in the heading stay as they are, since bold applies only to the other blocks. The
    // last three lines are nothing special to the parser, so they join into one paragraph.
    EXPECT_EQ(rendered(u"# Title with **marks** kept\n## Part\nSome **bold** text\n- a *star* and _line_\n"
                       u"1. not a list\n> not a quote\n[not](a link)"_s),
        (QStringList {u"1||Title with **marks** kept"_s, u"2||Part"_s, u"0||Some [bold] text"_s,
            u"0|-|a *star* and _line_"_s, u"0||1. not a list > not a quote [not](a link)"_s}));
    // A QTextDocument has at least one block even when empty, so the result is "0||" and not an
    // empty list. Taking out the bars and the zero shows that there is no text.
    EXPECT_TRUE(rendered(QString()).join(QString()).remove(u'|').remove(u'0').isEmpty());
}

TEST(HelpText, EveryPageHasItsShippedText)
{
    for (const AppDestination &d : buildAppDestinations(true)) {
        // A destination without a key has no help to look up. One with a key must have a text that
        // parses and opens with a first-level heading.
        if (d.helpKey.isEmpty())
            continue;
        const std::optional<QString> text = bundledHelpText(d.helpKey);
        ASSERT_TRUE(text.has_value()) << d.helpKey.toStdString();
        const QList<HelpBlock> blocks = parseHelpMarkdown(*text);
        ASSERT_FALSE(blocks.isEmpty()) << d.helpKey.toStdString();
        EXPECT_EQ(blocks.first().kind, HelpBlockKind::h1) << d.helpKey.toStdString();
    }
    // A key that climbs out of the folder must find nothing, just like a name that does not exist.
    EXPECT_FALSE(bundledHelpText(u"../catalog/banks"_s).has_value());
    EXPECT_FALSE(bundledHelpText(u"nosuchpage"_s).has_value());
}

// Opens a shell over an empty temporary folder. Members are destroyed in reverse order, so the
// window goes first and takes the shell, its child, with it while the pages, the state and the app
// still exist. The folder goes last.
struct HelpPanelTest : ::testing::Test {
    QTemporaryDir dir;
    AppState app {{.supportBase = dir.path()}};
    ShellState state {app};
    PageRegistry pages;
    QWidget window;
    AppShell *shell = nullptr;

    HelpPanelTest()
    {
        window.resize(900, 640);
        shell = new AppShell(state, pages, &window);
        shell->resize(window.size());
        // The shell only asks for help; opening the panel is left to whoever listens, and here
        // that is the test.
        QObject::connect(shell, &AppShell::helpRequested, shell,
            [this](const QString &key, const QString &title) { openHelp(shell, key, title); });
        window.show();
        window.activateWindow();
        // The window must be active, because the Escape step sends its key to the focus widget,
        // and there is none without an active window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Looked up afresh on each call, so null means that no panel is there any more.
    HelpPanel *panel() const { return window.findChild<HelpPanel *>(); }
    QToolButton *helpButton() const
    {
        // The button is recognised by the start of its tooltip, because the rest of the tooltip
        // differs from page to page.
        for (auto *b : shell->findChildren<QToolButton *>())
            if (b->toolTip().startsWith(u"Help: "_s))
                return b;
        return nullptr;
    }
};

TEST_F(HelpPanelTest, OpensFromTheTopBarAndClosesByButtonBarrierOrEscape)
{
    ASSERT_NE(helpButton(), nullptr);
    ASSERT_TRUE(helpButton()->isEnabled());
    QTest::mouseClick(helpButton(), Qt::LeftButton);
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(panel()->title(), u"Home"_s);
    EXPECT_TRUE(child<QTextBrowser>(panel(), "body")->toPlainText().startsWith(u"Home"_s));
    EXPECT_EQ(child<QWidget>(panel(), "helpPanel")->width(), 380);
    // The panel is 380 wide and sits flush with the right edge of the window.
    EXPECT_EQ(child<QWidget>(panel(), "helpPanel")->geometry().right(), window.rect().right());
    EXPECT_EQ(child<QToolButton>(panel(), "closeButton")->accessibleName(), u"Close help"_s);
    EXPECT_EQ(panel()->accessibleName(), u"Dismiss help"_s);
    QTest::mouseClick(child<QToolButton>(panel(), "closeButton"), Qt::LeftButton);
    // Lets the event loop run once, so that a deletion put off until later is done before the
    // panel is looked for again.
    QTest::qWait(0);
    EXPECT_EQ(panel(), nullptr);

    // The barrier closes it; a press on the panel itself does not.
    openHelp(shell, u"register"_s, u"Register"_s);
    // QTest sends the click to the outer widget itself, although the point lies over the inner
    // panel. The outer widget therefore has to tell by the position that this is no press on the
    // barrier.
    QTest::mouseClick(panel(), Qt::LeftButton, {},
        child<QWidget>(panel(), "helpPanel")->geometry().center() + QPoint(0, 200));
    ASSERT_NE(panel(), nullptr);
    // In a window 900 wide the panel covers the 380 pixels on the right, so x = 20 is well out on
    // the barrier.
    QTest::mouseClick(panel(), Qt::LeftButton, {}, QPoint(20, 20));
    QTest::qWait(0);
    EXPECT_EQ(panel(), nullptr);

    openHelp(shell, u"register"_s, u"Register"_s);
    // The key goes to whatever has the focus, so this also checks that opening the panel leaves
    // the focus where Escape can close it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::qWait(0);
    EXPECT_EQ(panel(), nullptr);
}

// The key "devices" has no bundled text, so the panel falls back to the title and one fixed
// sentence and does not stay empty.
TEST_F(HelpPanelTest, APageWithoutTextSaysHelpIsComing)
{
    HelpPanel *open = openHelp(shell, u"devices"_s, u"Devices & Access"_s);
    EXPECT_EQ(child<QTextBrowser>(open, "body")->toPlainText(),
        u"Devices & Access\nHelp for this screen is coming soon."_s);
    // A narrow window gives the panel its whole width.
    window.resize(500, 600);
    // At 500 the panel gives up its usual 380 and fills the window. It was open before the resize,
    // so it must also follow the window without being opened again.
    EXPECT_EQ(child<QWidget>(open, "helpPanel")->width(), 500);
}

} // namespace
} // namespace tl::ui
