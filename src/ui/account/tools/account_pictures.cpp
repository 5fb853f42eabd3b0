// Writes a PNG of the Account tab in each state of the session, of the
// sign-in dialog in each of its views (also with the identity provider's
// button) and of the provider's waiting dialog, in the light and the dark theme,
// offscreen: account_pictures <output folder>.
#include "identity_fakes.h"
#include "picture_tool.h"
#include "tl_testing/find_widget.h"
#include "tl_ui_account/account_tab.h"
#include "tl_ui_account/identity_sign_in.h"
#include "tl_ui_account/second_factor_dialog.h"
#include "tl_ui_account/sign_in_dialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <deque>

namespace tl::gallery {
namespace {

using test_support::child;
using test_support::IdentityWorld;
using namespace Qt::StringLiterals;
using View = ui::SignInDialog::View;

// The worlds outlive every picture: the tool ends after the last.
IdentityWorld &newWorld()
{
    // Growing a deque at its end leaves the existing elements where they are, so references handed
    // out for earlier pictures stay valid. A vector would move its worlds and break them.
    static std::deque<IdentityWorld> worlds;
    return worlds.emplace_back();
}

// The tab sits at the top of a plain holder with a 24-pixel margin. The holder has no parent and
// goes to the caller, and the world behind it stays in newWorld()'s store.
QWidget *tab(std::optional<AuthSession> session)
{
    IdentityWorld &world = newWorld();
    // Telling the fake nothing differs from telling it signedOut(): the first is used for the
    // loading picture, the second for the signed-out one.
    if (session)
        world.auth.give(*session);
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(new ui::AccountTab(world.context(), holder));
    // The stretch takes the spare height, so the tab keeps its own height at the top of the page.
    column->addStretch(1);
    return holder;
}

// Builds the dialog in the asked view and then lets fill work on it. The switch comes first so
// that fill finds the asked view already chosen when it types into fields.
QWidget *dialog(View view, std::function<void(ui::SignInDialog &)> fill = {})
{
    IdentityWorld &world = newWorld();
    auto *holder = new QWidget;
    auto *d = new ui::SignInDialog(world.context(), holder);
    // Clears the window flag, so the dialog is laid out and drawn inside the holder and does not
    // open as a top-level window of its own.
    d->setWindowFlags(Qt::Widget);
    d->switchTo(view);
    if (fill)
        fill(*d);
    (new QVBoxLayout(holder))->addWidget(d);
    return holder;
}

// Signed in, with the privacy-policy row a build may switch on.
QWidget *tabWithPrivacyRow()
{
    IdentityWorld &world = newWorld();
    world.auth.give(AuthSession {.userId = u"uid-1"_s, .email = u"ana@example.test"_s});
    // A local context is changed here, so the extra row stays limited to this one picture.
    ui::AccountContext context = world.context();
    context.privacyPolicy = QUrl(u"https://maker.example/privacy-policy/"_s);
    // Reports success without opening anything, so no browser can start from this picture.
    context.openPage = [](QString) -> QCoro::Task<bool> { co_return true; };
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(new ui::AccountTab(context, holder));
    column->addStretch(1);
    return holder;
}

// The sign-in dialog in the view it starts with; unlike dialog(), this calls no switchTo().
QWidget *providerDialog()
{
    IdentityWorld &world = newWorld();
    // The identity is replaced before the context is taken for the dialog. A context taken earlier
    // could still describe the old identity.
    world.identity = world.make(true, false, true);
    auto *holder = new QWidget;
    auto *d = new ui::SignInDialog(world.context(), holder);
    d->setWindowFlags(Qt::Widget);
    (new QVBoxLayout(holder))->addWidget(d);
    return holder;
}

// The waiting dialog over an attempt of the world's provider, whose browser
// opened or not.
QWidget *waitingDialog(bool browserOpened)
{
    // The dialog is given a plain reference to its attempt, so the attempt has to outlive this
    // function. The static store keeps it until the program ends.
    static std::deque<std::unique_ptr<ProviderSignInAttempt>> attempts;
    IdentityWorld &world = newWorld();
    ProviderSignInAttempt &attempt = *attempts.emplace_back(world.provider.begin(std::nullopt));
    auto *holder = new QWidget;
    auto *d = new ui::IdentityWaitingDialog(attempt, world.provider.providerName(), holder);
    d->setWindowFlags(Qt::Widget);
    (new QVBoxLayout(holder))->addWidget(d);
    // Reported after the dialog is built, so the outcome arrives with the dialog already in place.
    // True serves identity_waiting_dialog and false serves identity_waiting_no_browser.
    world.provider.openBrowser(browserOpened);
    return holder;
}

// Replaces the whole text of the named field in one go. QLineEdit::setText emits textChanged but
// not textEdited, so code that listens for real typing hears nothing.
void type(QWidget &under, const char *name, const QString &text)
{
    child<QLineEdit>(&under, name)->setText(text);
}

// Each entry holds a name, a size and a function that builds the piece. Where the wanted state
// needs input after building, a further function works on the finished piece. No widget is made
// here; the functions are merely stored.
std::vector<Entry> accountPictures()
{
    std::vector<Entry> out;
    const QSize page(640, 360);
    out.push_back({u"account_tab_loading"_s, page, [] { return tab(std::nullopt); }});
    out.push_back({u"account_tab_signed_out"_s, page, [] { return tab(AuthSession::signedOut()); }});
    out.push_back({u"account_tab_signed_in"_s, page,
        [] { return tab(AuthSession {.userId = u"uid-1"_s, .email = u"ana@example.test"_s}); }});
    // This session has no user id but does carry a reason for its end, which sets it apart from
    // the plain signed-out entry.
    out.push_back({u"account_tab_refused"_s, page,
        [] { return tab(AuthSession {.endedBecause = u"refreshRefused"_s}); }});
    out.push_back({u"account_tab_privacy_row"_s, page, [] { return tabWithPrivacyRow(); }});
    const QSize box(420, 420);
    out.push_back({u"sign_in_dialog_sign_in"_s, box, [] { return dialog(View::signIn); }});
    out.push_back({u"sign_in_dialog_provider"_s, {420, 480}, [] { return providerDialog(); }});
    out.push_back({u"identity_waiting_dialog"_s, {420, 160}, [] { return waitingDialog(true); }});
    out.push_back({u"identity_waiting_no_browser"_s, {420, 260}, [] { return waitingDialog(false); }});
    out.push_back({u"sign_in_dialog_sign_up"_s, box, [] {
                       return dialog(View::signUp, [](ui::SignInDialog &d) {
                           type(d, "sign-in-email", u"ana@example.test"_s);
                           type(d, "sign-in-password", u"Password1!"_s);
                           type(d, "sign-in-confirm-password", u"Password1!"_s);
                       });
                   }});
    // The input matches the sign-up picture except for the address, which has no dot after the @.
    // The passwords are equal, and the follow-up step submits the form.
    out.push_back({u"sign_in_dialog_error"_s, box,
        [] {
            return dialog(View::signUp, [](ui::SignInDialog &d) {
                type(d, "sign-in-email", u"ana@example"_s);
                type(d, "sign-in-password", u"Password1!"_s);
                type(d, "sign-in-confirm-password", u"Password1!"_s);
            });
        },
        [](QWidget &piece) { child<QPushButton>(&piece, "sign-in-submit")->click(); }});
    out.push_back({u"sign_in_dialog_reset"_s, box, [] { return dialog(View::reset); }});
    out.push_back({u"sign_in_dialog_reset_sent"_s, box,
        [] {
            return dialog(
                View::reset, [](ui::SignInDialog &d) { type(d, "reset-email", u"ana@example.test"_s); });
        },
        [](QWidget &piece) {
            child<QPushButton>(&piece, "reset-send")->click();
            // Gives the work started by the click time to finish, so the picture shows the state
            // after sending.
            settle();
        }});
    out.push_back({u"sign_in_dialog_confirm"_s, box,
        [] {
            return dialog(View::signUp, [](ui::SignInDialog &d) {
                type(d, "sign-in-email", u"ana@example.test"_s);
                type(d, "sign-in-password", u"Kitchen-Table-42"_s);
                type(d, "sign-in-confirm-password", u"Kitchen-Table-42"_s);
            });
        },
        [](QWidget &piece) {
            child<QPushButton>(&piece, "sign-in-submit")->click();
            settle();
        }});
    // Returns a builder for a code dialog that gives the same answer to whatever code is entered.
    // The answer is captured by value because the builder runs after this call has returned.
    const auto codeDialog = [](SecondFactorAnswer answer) {
        return [answer]() -> QWidget * {
            auto *holder = new QWidget;
            // One factor has a display name and the other has none, so the picture covers both
            // cases. The answering coroutine reads its capture without suspending first, which
            // matters because captures live in the lambda and not in the coroutine's frame.
            auto *d = new ui::SecondFactorDialog(
                {{.mfaEnrollmentId = u"f1"_s, .displayName = u"Phone"_s}, {.mfaEnrollmentId = u"f2"_s}},
                [answer](QString, QString) -> QCoro::Task<SecondFactorResult> { co_return {answer}; },
                holder);
            d->setWindowFlags(Qt::Widget);
            (new QVBoxLayout(holder))->addWidget(d);
            return holder;
        };
    };
    // Enters a code three times and waits 50 after each click, so one answer can land before the
    // next try. The same step drives the wrongCode and the expired picture.
    const auto wrongThrice = [](QWidget &piece) {
        for (int i = 0; i < 3; ++i) {
            child<QLineEdit>(&piece, "second-factor-code")->setText(u"123456"_s);
            child<QPushButton>(&piece, "second-factor-submit")->click();
            settle(50);
        }
    };
    out.push_back({u"code_dialog"_s, box, codeDialog(SecondFactorAnswer::wrongCode)});
    out.push_back({u"code_dialog_wrong"_s, box, codeDialog(SecondFactorAnswer::wrongCode), wrongThrice});
    out.push_back({u"code_dialog_ended"_s, box, codeDialog(SecondFactorAnswer::expired), wrongThrice});
    out.push_back({u"delete_account_dialog"_s, {420, 260}, [] {
                       auto *holder = new QWidget;
                       auto *d = new ui::DeleteAccountDialog(holder);
                       d->setWindowFlags(Qt::Widget);
                       (new QVBoxLayout(holder))->addWidget(d);
                       return holder;
                   }});
    return out;
}

} // namespace
} // namespace tl::gallery

int main(int argc, char **argv)
{
    // The list of pictures is made inside the callback, so nothing of it runs until runPictureTool
    // calls back with the output folder.
    return tl::gallery::runPictureTool(argc, argv, QStringLiteral("account"),
        [](const QString &out) { return tl::gallery::drawPieces(out, tl::gallery::accountPictures()); });
}
