#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/identity/provider_sign_in.h"
#include "tl_core/identity/sign_in_actions.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPushButton>

#include <memory>
#include <optional>

namespace tl {
class AccountTexts;
}

namespace tl::ui {

// While the person finishes a provider sign-in in the browser. When the
// browser could not be started it shows the page's address to copy. Cancel,
// Escape and closing the window cancel the attempt rather than close: the
// attempt's end closes it, once, through finish(). Gone, it cancels the
// attempt. The attempt outlives it or is finished first.
class IdentityWaitingDialog : public QDialog {
    Q_OBJECT
public:
    IdentityWaitingDialog(
        ProviderSignInAttempt &attempt, const QString &providerName, QWidget *parent = nullptr);
    ~IdentityWaitingDialog() override;

    // The attempt ended: closes the dialog, which no longer touches it.
    void finish();
    void reject() override;

private:
    [[nodiscard]] QCoro::Task<void> watchOpened();

    ProviderSignInAttempt &m_attempt;
    bool m_finished = false;
    QWidget *m_noBrowser = nullptr;
    LifeGuard m_life;
};

// The full-width outlined "Continue with" button of the provider, with a mark
// of the provider's initial drawn in the theme's colour.
class IdentityContinueButton : public QPushButton {
    Q_OBJECT
public:
    IdentityContinueButton(QString providerName, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void restyle();

    QString m_providerName;
};

// Runs one provider sign-in in the browser under the waiting dialog over
// `over`: the grant, ProviderFlowCancelled when the person did not finish,
// SignInActionException otherwise (no dialog when the listener did not
// start). `signIn` outlives the flow.
[[nodiscard]] QCoro::Task<std::unique_ptr<ProviderGrant>> runDesktopIdentityFlow(
    QWidget *over, ProviderSignIn &signIn, std::optional<QString> loginHint);

// "An Tillora account already uses …", naming the e-mail when it is known.
[[nodiscard]] QString identityAccountExistsLine(
    const AccountTexts &texts, const std::optional<QString> &email);
// The line a refused provider sign-in shows; none for a cancelled second factor.
[[nodiscard]] std::optional<QString> identityFailureLine(const AccountTexts &texts,
    const QString &providerName, SignInFailureReason reason, const std::optional<QString> &emailClaim);

} // namespace tl::ui
