/*
 * Checks short messages to the user and the labels that carry text. Timed messages run on a clock
 * moved by hand, so their limits are tested to the millisecond without waiting. The snack bar
 * tests use hosts alone, with no view, and follow which message is current. The label tests ask
 * for sizes, change what those depend on, and compare the answers with a label made afresh or a
 * plain one, because a remembered size must not outlive its cause.
 */
#include "tl_design/feedback.h"
#include "tl_design/friendly_error_view.h"
#include "tl_design/wrapped_label.h"

#include "tl_core/time/clock.h"

#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>

namespace tl::design {
namespace {

using namespace std::chrono_literals;

TEST(SnackBarHost, ShowsAFailureOncePerHostUntilItCloses)
{
    ManualClock clock;
    SnackBarHost host(clock), dialogHost(clock);
    const QString message = QStringLiteral("The file could not be saved.");
    // The result holds a value when the failure was taken and is empty when the same text is
    // already up in this host.
    EXPECT_TRUE(host.showFailureSnackBarOnce(message).has_value());
    EXPECT_FALSE(host.showFailureSnackBarOnce(message).has_value());
    // Another host, and texts that differ only in case or a trailing space, are new.
    EXPECT_TRUE(dialogHost.showFailureSnackBarOnce(message).has_value());
    EXPECT_TRUE(host.showFailureSnackBarOnce(message.toUpper()).has_value());
    EXPECT_TRUE(host.showFailureSnackBarOnce(message + QLatin1Char(' ')).has_value());

    // Failures stay on screen until closed, however long that takes.
    clock.advance(60s);
    // A minute is far beyond the four seconds a notice gets in the next test.
    ASSERT_TRUE(host.isShowingFailureSnackBar());
    EXPECT_EQ(host.current()->text, message);
    // Only the failure with exactly this text would be closed; another text leaves the current one
    // alone.
    host.hideFailureSnackBar(QStringLiteral("Something else."));
    EXPECT_EQ(host.current()->text, message);
    host.hideCurrent();
    EXPECT_EQ(host.current()->text, message.toUpper()); // the queue moves on
    // Its own bar was closed, so the text counts as new again, even with other failures still
    // open.
    EXPECT_TRUE(host.showFailureSnackBarOnce(message).has_value());
}

TEST(SnackBarHost, NoticesGiveWayAndNeverPushAFailureAway)
{
    ManualClock clock;
    SnackBarHost host(clock);
    host.show(SnackBar::notice(QStringLiteral("Everything is saved automatically — no action needed.")));
    EXPECT_FALSE(host.isShowingFailureSnackBar());
    // Removes a notice at once; the same call further down leaves a failure standing, which goes
    // only when it is closed by its text.
    host.hideCurrentSnackBarUnlessFailure();
    EXPECT_EQ(host.current(), nullptr);

    host.showFailureSnackBarOnce(QStringLiteral("Restore failed."));
    host.hideCurrentSnackBarUnlessFailure();
    EXPECT_TRUE(host.isShowingFailureSnackBar());
    host.hideFailureSnackBar(QStringLiteral("Restore failed."));
    EXPECT_EQ(host.current(), nullptr);

    host.show(SnackBar::notice(QStringLiteral("Copied.")));
    // A notice lasts exactly four seconds: still there at 3999 ms, gone at 4000.
    clock.advance(3999ms);
    EXPECT_NE(host.current(), nullptr);
    clock.advance(1ms);
    EXPECT_EQ(host.current(), nullptr);
}

TEST(InlineConfirmation, ClearsFourSecondsAfterEachNewText)
{
    ManualClock clock;
    InlineConfirmation line(clock);
    line.setMessage(QStringLiteral("Saved."));
    // Three rounds of one second bring the clock to 3 s, and 999 ms more to 3.999 s with the text
    // still shown; the last millisecond clears it. Had the repeats restarted the time, the text
    // would have stayed until 7 s.
    for (int i = 0; i < 3; ++i) {
        clock.advance(1s);
        line.setMessage(QStringLiteral("Saved.")); // the same text does not restart the time
    }
    clock.advance(999ms);
    EXPECT_EQ(line.shownText(), QStringLiteral("Saved."));
    clock.advance(1ms);
    EXPECT_EQ(line.shownText(), std::nullopt);
    // The line still remembers the last text it was given after clearing it, so only a different
    // text shows again.
    line.setMessage(QStringLiteral("Saved.")); // cleared stays cleared
    EXPECT_EQ(line.shownText(), std::nullopt);

    line.setMessage(QStringLiteral("Rate added."));
    clock.advance(3s);
    // A different text gets four seconds of its own. The first one's time would have run out 1 s
    // after this call, yet the text is still shown 3999 ms after it.
    line.setMessage(QStringLiteral("Rate replaced."));
    clock.advance(3999ms);
    EXPECT_EQ(line.shownText(), QStringLiteral("Rate replaced."));
    clock.advance(1ms);
    EXPECT_EQ(line.shownText(), std::nullopt);
}

TEST(InlineFailure, TakesNoSpaceWithoutAMessage)
{
    InlineFailure failure;
    // An empty string counts as no message, just like nullopt below.
    failure.setMessage(QString());
    EXPECT_TRUE(failure.isHidden());
    failure.setMessage(QStringLiteral("Enter a name."));
    EXPECT_FALSE(failure.isHidden());
    failure.setMessage(std::nullopt);
    EXPECT_TRUE(failure.isHidden());
}

// Given the width it asks for, a line shows whole (figures whose advance
// is a fraction short of a pixel among them); narrower, it ends in an
// ellipsis and the whole text is its tooltip and accessible name.
TEST(ElidedLabel, IsWholeInTheWidthItAsksForAndCutBelowIt)
{
    QWidget window;
    ElidedLabel line(&window);
    QFont bold = line.font();
    bold.setWeight(QFont::DemiBold);
    line.setFont(bold);
    // Qt delivers a resize to a visible widget at once but holds it back for a hidden one, so the
    // label has to be on screen for its text to follow each resize below.
    window.show();
    for (const QString &text : {QStringLiteral("+$13.85"), QStringLiteral("\u2212$88.27"),
             QStringLiteral("$39,759.05"), QStringLiteral("1,234,567,890,123,456,789,012,345,678 shares")}) {
        line.setFullText(text);
        // Exactly the width it asks for, with nothing to spare: a hint rounded down by a pixel
        // would already cut the text.
        line.resize(line.sizeHint());
        EXPECT_EQ(line.text(), text);
        EXPECT_FALSE(line.isElided());
        EXPECT_TRUE(line.toolTip().isEmpty()) << text.toStdString();

        line.resize(line.sizeHint().width() / 2, line.height());
        EXPECT_TRUE(line.isElided()) << text.toStdString();
        EXPECT_TRUE(line.text().endsWith(QChar(0x2026))) << line.text().toStdString();
        EXPECT_EQ(line.toolTip(), text);
        EXPECT_EQ(line.accessibleName(), text);
        // The least width has to lie below even this halved one, or a layout could never make the
        // line narrow enough to cut.
        EXPECT_LT(line.minimumSizeHint().width(), line.sizeHint().width() / 2);
    }
}


// The widths a line keeps are those of its text in its font now: after a
// change of either, its hints and its cut are a line's made afresh with it.
TEST(ElidedLabel, HintsAndCutFollowItsTextFontAndStyle)
{
    QWidget window;
    ElidedLabel kept(&window);
    kept.setFullText(QStringLiteral("$1,234.56"));
    window.show();
    // The label keeps this width through all steps. No later resize can refresh it, so each change
    // has to renew the hints and the cut by itself.
    const int width = kept.sizeHint().width();
    kept.resize(width, kept.sizeHint().height());
    (void)kept.minimumSizeHint();
    // Both hints have been asked for by now, so values remembered from the first text exist and
    // could go stale.
    ASSERT_FALSE(kept.isElided());
    struct Step {
        const char *what;
        std::function<void(ElidedLabel &)> change;
    };
    const Step steps[] = {
        {"a longer text", [](ElidedLabel &l) { l.setFullText(QStringLiteral("$1,234,567,890.12")); }},
        {"a shorter one", [](ElidedLabel &l) { l.setFullText(QStringLiteral("$1")); }},
        {"a larger font",
            [](ElidedLabel &l) {
                l.setFullText(QStringLiteral("$1,234.56"));
                QFont f = l.font();
                f.setPointSizeF(f.pointSizeF() * 1.7);
                l.setFont(f);
            }},
        {"a style sheet's font", [](ElidedLabel &l) { l.setStyleSheet(QStringLiteral("font-size: 30px;")); }},
    };
    // The steps add up on the one label: the style sheet, for instance, comes on top of the
    // enlarged font.
    for (const Step &step : steps) {
        step.change(kept);
        // Given its font, style and text before it is ever measured, so it has no older sizes to
        // remember and serves as the reference.
        ElidedLabel fresh(&window);
        fresh.setFont(kept.font());
        fresh.setStyleSheet(kept.styleSheet());
        fresh.setFullText(kept.fullText());
        fresh.resize(kept.size());
        fresh.show();
        EXPECT_EQ(kept.sizeHint(), fresh.sizeHint()) << step.what;
        EXPECT_EQ(kept.minimumSizeHint(), fresh.minimumSizeHint()) << step.what;
        EXPECT_EQ(kept.text(), fresh.text()) << step.what;
        // The cut is also checked against the font itself: the line is elided exactly when the
        // full text, measured in the current font, is wider than the width fixed at the start.
        EXPECT_EQ(kept.isElided(), kept.fontMetrics().horizontalAdvance(kept.fullText()) > width) << step.what;
    }
}
// A wrapped label's remembered heights are a plain label's at every width,
// after each change of what they depend on, asked once or again.
TEST(WrappedLabel, HeightsFollowEveryChangeOfWhatTheyDependOn)
{
    QWidget window;
    WrappedLabel remembered(QStringLiteral("Spending this month"), &window);
    QLabel plain(remembered.text(), &window);
    plain.setWordWrap(true);
    window.show();
    // Changes go through a QLabel reference, and these setters are not virtual. The wrapping label
    // therefore has to notice them without relying on setters of its own.
    const auto both = [&](const std::function<void(QLabel &)> &change) {
        change(remembered);
        change(plain);
    };
    struct Step {
        const char *what;
        std::function<void(QLabel &)> change;
    };
    // Changes accumulate on both labels, so a later step also runs with the earlier font, margins,
    // indent and least width in force.
    const Step steps[] = {
        {"as made", [](QLabel &) {}},
        {"a longer text",
            [](QLabel &l) { l.setText(QStringLiteral("Income this month, converted at the latest rates")); }},
        {"a larger font",
            [](QLabel &l) {
                QFont f = l.font();
                f.setPointSizeF(f.pointSizeF() * 1.7);
                l.setFont(f);
            }},
        {"contents margins", [](QLabel &l) { l.setContentsMargins(10, 4, 30, 4); }},
        {"a margin", [](QLabel &l) { l.setMargin(6); }},
        {"an indent", [](QLabel &l) { l.setIndent(25); }},
        {"a least width", [](QLabel &l) { l.setMinimumWidth(140); }},
        {"rich text", [](QLabel &l) { l.setText(QStringLiteral("<b>Net</b> worth<br>in all currencies")); }},
        {"no wrap", [](QLabel &l) { l.setWordWrap(false); }},
        {"wrap again", [](QLabel &l) { l.setWordWrap(true); }},
    };
    for (const Step &step : steps) {
        both(step.change);
        // The second pass repeats the questions with nothing changed, and 90 comes back after 400
        // within a pass, so both fresh and repeated answers are compared.
        for (int pass = 0; pass < 2; ++pass)
            for (const int width : {40, 90, 160, 400, 90})
                EXPECT_EQ(remembered.heightForWidth(width), plain.heightForWidth(width))
                    << step.what << " at " << width << " (pass " << pass << ")";
    }
}

TEST(FriendlyErrorView, ShowsOnlyTheButtonsItWasGiven)
{
    int retried = 0, quit = 0;
    struct Case {
        bool retry, quit;
    };
    for (const Case c : {Case {false, false}, Case {false, true}, Case {true, false}, Case {true, true}}) {
        // An empty function means no button at all, not a disabled one.
        FriendlyErrorView view({.onRetry = c.retry ? std::function<void()>([&] { ++retried; }) : nullptr,
            .onQuit = c.quit ? std::function<void()>([&] { ++quit; }) : nullptr});
        EXPECT_EQ(view.retryButton() != nullptr, c.retry);
        EXPECT_EQ(view.quitButton() != nullptr, c.quit);
        // The expectations above do not stop the test on failure, and a missing button is a normal
        // case here, so the pointer is checked before the click.
        if (view.retryButton())
            view.retryButton()->click();
        if (view.quitButton())
            view.quitButton()->click();
    }
    // The counters run across all four cases. Each button exists in two of them and is clicked
    // once there, which makes two.
    EXPECT_EQ(retried, 2);
    EXPECT_EQ(quit, 2);

    // The view is created without a parent, so the test has to own it and delete it.
    std::unique_ptr<FriendlyErrorView> framework(FriendlyErrorView::fromFrameworkError());
    EXPECT_EQ(framework->titleText(), QStringLiteral("Something went wrong"));
    EXPECT_EQ(framework->messageText(), QStringLiteral("This part of the screen failed to load."));
    EXPECT_EQ(framework->retryButton(), nullptr);
}

} // namespace
} // namespace tl::design
