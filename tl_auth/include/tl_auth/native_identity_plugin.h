#pragma once

#include "tl_core/identity/second_factor.h"
#include "tl_core/identity/sign_in_actions.h"
#include "tl_secrets/secret_bytes.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace tl::auth {

// A failure the platform's native identity plugin reports: only its code
// and its optional message are read.
class NativePluginFailure : public std::runtime_error {
public:
    NativePluginFailure(QString code, std::optional<QString> message = std::nullopt);
    [[nodiscard]] const QString &code() const noexcept { return m_code; }
    [[nodiscard]] const std::optional<QString> &message() const noexcept { return m_message; }

private:
    QString m_code;
    std::optional<QString> m_message;
};

// One factor of the plugin's multi-factor challenge.
struct NativeFactorHint {
    QString uid;
    std::optional<QString> displayName;
    double enrolledAtSeconds = 0; // since the epoch, with a fraction
    bool phone = false;
};

// The plugin's multi-factor failure: its factors and how to answer it with
// an authenticator code.
class NativeMultiFactorFailure : public NativePluginFailure {
public:
    using Resolve = std::function<QCoro::Task<void>(QString enrollmentId, SecretBytes code)>;
    NativeMultiFactorFailure(QList<NativeFactorHint> hints, Resolve resolve);
    [[nodiscard]] const QList<NativeFactorHint> &hints() const noexcept { return m_hints; }
    [[nodiscard]] const Resolve &resolve() const noexcept { return m_resolve; }

private:
    QList<NativeFactorHint> m_hints;
    Resolve m_resolve;
};

// The operations of the platform's native identity plugin the sign-in
// actions use. No arm reaches a real plugin on this system; only the
// development sign-in dialog installs one.
class NativeIdentityPlugin {
public:
    virtual ~NativeIdentityPlugin() = default;
    [[nodiscard]] virtual QCoro::Task<void> signInWithEmailAndPassword(QString email, SecretBytes password)
        = 0;
    [[nodiscard]] virtual QCoro::Task<void> signOut() = 0;
};

// How a plugin failure answers one code of the prompt; none: it passes on.
[[nodiscard]] std::optional<SecondFactorResult> classifyNativeFailure(
    const QString &code, const std::optional<QString> &message);
// The sign-in failure reason of a plugin code, by equality.
[[nodiscard]] SignInFailureReason nativeSignInFailureReason(const QString &code);

// The sign-in actions over the native plugin. A multi-factor challenge is
// answered through the same prompt as the service's own sign-in; phone
// factors are left out, and with none left the challenge fails as itself.
// The plugin outlives it.
class NativeSignInActions final : public SignInActions {
public:
    NativeSignInActions(NativeIdentityPlugin &plugin, SecondFactorPrompt prompt)
        : m_plugin(plugin)
        , m_prompt(std::move(prompt))
    {
    }
    QCoro::Task<void> signIn(QString email, QString password) override;
    QCoro::Task<void> signOut() override;

private:
    NativeIdentityPlugin &m_plugin;
    SecondFactorPrompt m_prompt;
};

} // namespace tl::auth
