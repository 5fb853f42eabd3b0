// Writes a PNG of each stage of the two-step page and of the reset notice's
// banner in each state, in the light and the dark theme, offscreen:
// two_step_pictures <output folder>. The set-up key is a fixed fake.
#include "picture_tool.h"
#include "tl_testing/find_widget.h"
#include "tl_ui_account/two_step_page.h"
#include "tl_ui_account/two_step_reset_banner.h"
#include "two_step_fakes.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <deque>

namespace tl::gallery {
namespace {

using test_support::child;
using test_support::TwoStepWorld;
using namespace Qt::StringLiterals;

// The worlds outlive every picture: the tool ends after the last.
TwoStepWorld &newWorld()
{
    // A deque keeps earlier worlds at their addresses as it grows. That matters here because a
    // world's identity holds pointers to the fakes inside the same world.
    static std::deque<TwoStepWorld> worlds;
    TwoStepWorld &world = worlds.emplace_back();
    // Signs in with the defaults: user uid-1, a verified address and the password provider.
    world.signIn();
    return world;
}

// Makes the widget that stands for the shell's window. It needs a layout before the door is used,
// because the door adds pushed pages to the layout of its window.
QWidget *holder(TwoStepWorld &world)
{
    auto *h = new QWidget;
    (void)new QVBoxLayout(h);
    world.door.window = h;
    return h;
}

// Builds the page over a fresh, signed-in world. arrange has to run before make() and context(),
// because those read the world's switches, such as withSecondFactor and offered, when they are
// called.
QWidget *page(std::function<void(TwoStepWorld &)> arrange = {})
{
    TwoStepWorld &world = newWorld();
    if (arrange)
        arrange(world);
    // Replaces the identity the world made while it was constructed, which knows nothing of what
    // arrange has changed since.
    world.identity = world.make();
    QWidget *h = holder(world);
    h->layout()->addWidget(new ui::TwoStepPage(world.context(), h));
    return h;
}

// Waits after the click, so the stage it leads to can appear before the caller looks up the next
// child by name.
void press(QWidget &under, const char *name)
{
    child<QPushButton>(&under, name)->click();
    settle(50);
}

// Through Turn on and the password to the set-up stage.
void toScan(QWidget &piece)
{
    // Lets the first list of factors arrive before Turn on is looked for.
    settle(50);
    press(piece, "two-step-turn-on");
    // The text doesn't matter: the fake accepts any password unless passwordRefusal is set.
    child<QLineEdit>(&piece, "two-step-password")->setText(u"pw"_s);
    press(piece, "two-step-password-continue");
}

// The notice is set before the banner is built. The door gets no window here, so nothing in a
// banner picture may push a page.
QWidget *banner(std::optional<TwoStepResetNotice> notice)
{
    TwoStepWorld &world = newWorld();
    world.notices.cell.set(notice);
    auto *h = new QWidget;
    auto *column = new QVBoxLayout(h);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(new ui::TwoStepResetNoticeBanner(world.context(), h));
    column->addStretch(1);
    return h;
}

std::vector<Entry> twoStepPictures()
{
    using S = TwoStepResetNoticeState;
    std::vector<Entry> out;
    const QSize size(640, 560);
    out.push_back({u"two_step_page_off"_s, size, [] { return page(); }});
    out.push_back({u"two_step_page_off_shipped"_s, size,
        [] { return page([](TwoStepWorld &w) { w.offered = false; }); }});
    out.push_back({u"two_step_page_password"_s, size, [] { return page(); },
        [](QWidget &piece) {
            settle(50);
            press(piece, "two-step-turn-on");
        }});
    out.push_back({u"two_step_page_scan"_s, {640, 980}, [] { return page(); }, toScan});
    out.push_back({u"two_step_page_wrong_code"_s, {640, 980},
        [] {
            // The fake refuses any code with wrongCode and, for this one refusal, keeps the set-up
            // key, so the user can try again from the same stage.
            return page([](TwoStepWorld &w) {
                w.secondFactor.finishRefusal = SecondFactorEnrollmentFailure::wrongCode;
            });
        },
        [](QWidget &piece) {
            toScan(piece);
            child<QLineEdit>(&piece, "two-step-code")->setText(u"123456"_s);
            press(piece, "two-step-finish");
        }});
    out.push_back({u"two_step_page_done"_s, size, [] { return page(); },
        [](QWidget &piece) {
            // These are the steps of the wrong-code picture, but without a refusal set the fake
            // accepts the code and adds a factor.
            toScan(piece);
            child<QLineEdit>(&piece, "two-step-code")->setText(u"123456"_s);
            press(piece, "two-step-finish");
        }});
    out.push_back({u"two_step_page_on"_s, size, [] {
                       // The first factor has a name and a date, the second has neither, so the
                       // list is drawn with both kinds of row.
                       return page([](TwoStepWorld &w) {
                           w.secondFactor.factors
                               = {{u"f1"_s, u"Phone"_s, QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC)},
                                   {u"f2"_s, QString(), std::nullopt}};
                       });
                   }});
    out.push_back({u"two_step_page_failed"_s, size, [] {
                       // Makes the listing itself throw, so the page never learns whether two-step
                       // sign-in is on.
                       return page([](TwoStepWorld &w) {
                           w.secondFactor.listRefusal = SecondFactorEnrollmentFailure::network;
                       });
                   }});
    // Fixed times keep the pictures the same from run to run. The waiting notice's notBefore, 9
    // March 10:00, is 7 days after this one and still ahead of the world's clock, which starts at
    // 5 March 09:00.
    const QDateTime updated(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    const QSize strip(640, 140);
    // The builders run after this function has returned, so they capture the time by value.
    out.push_back({u"two_step_reset_banner_requested"_s, strip,
        [updated] { return banner(TwoStepResetNotice {.state = S::requested, .updatedAt = updated}); }});
    out.push_back({u"two_step_reset_banner_resumed"_s, strip, [updated] {
                       return banner(
                           TwoStepResetNotice {.state = S::requested, .updatedAt = updated, .resumed = true});
                   }});
    out.push_back({u"two_step_reset_banner_waiting"_s, strip, [updated] {
                       return banner(TwoStepResetNotice {.state = S::waiting,
                           .updatedAt = updated,
                           .notBefore = QDateTime(QDate(2026, 3, 9), QTime(10, 0), Qt::UTC)});
                   }});
    out.push_back({u"two_step_reset_banner_paused"_s, strip,
        [updated] { return banner(TwoStepResetNotice {.state = S::paused, .updatedAt = updated}); }});
    out.push_back({u"two_step_reset_banner_done"_s, strip,
        [updated] { return banner(TwoStepResetNotice {.state = S::done, .updatedAt = updated}); }});
    return out;
}

} // namespace
} // namespace tl::gallery

int main(int argc, char **argv)
{
    return tl::gallery::runPictureTool(argc, argv, QStringLiteral("two_step"),
        [](const QString &out) { return tl::gallery::drawPieces(out, tl::gallery::twoStepPictures()); });
}
