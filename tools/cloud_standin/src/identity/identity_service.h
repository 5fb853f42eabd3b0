#pragma once

#include "tl_sql/connection.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSettings>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <variant>

namespace tl::standin {

// One answer of an identity route; failures carry the service's error code
// as their message.
struct IdentityReply {
    int status = 200;
    QJsonObject body;
};

// A page or a redirect of the provider the stand-in plays.
struct PageReply {
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers = {};
};

// An identity refusal with the service's error code as its message.
[[nodiscard]] IdentityReply refused(const char *code, int status = 400);
[[nodiscard]] QString randomHex(int bytes);

// The identity routes: accounts by e-mail and password, ID tokens minted by
// the stand-in and refresh tokens kept hashed. A refresh does not use its
// token up, so refreshes running at once do not end the session. One thread.
class IdentityService {
public:
    struct Claims {
        QString uid;
        QString email;
        bool emailVerified = false;
        QString provider = {}; // the sign-in provider the token is issued for; empty: none
    };
    // One out-of-band e-mail as the mailbox page lists it.
    struct Mail {
        QString to;
        QString requestType; // "PASSWORD_RESET" or "VERIFY_EMAIL"
        QString code;
    };
    using Mint = std::function<QString(const Claims &)>;
    // The uid of a valid ID token, or nothing.
    using Verify = std::function<std::optional<QString>(const QByteArray &idToken)>;

    IdentityService(const QString &file, QString apiKey, Mint mint, Verify verify);

    [[nodiscard]] const QString &apiKey() const noexcept { return m_apiKey; }
    // "/v1/accounts:" + verb with a JSON body, or "/v1/token" with a form body.
    [[nodiscard]] IdentityReply accounts(
        const QString &verb, const QUrlQuery &query, const QJsonObject &body);
    [[nodiscard]] IdentityReply token(const QUrlQuery &query, const QByteArray &formBody);
    // "/v2/accounts/" + verb: authenticator enrolment and the code step of a
    // sign-in (second_factor.cpp).
    [[nodiscard]] IdentityReply secondFactor(
        const QString &verb, const QUrlQuery &query, const QJsonObject &body);
    // The outside identity provider's pages and the backend's code exchange
    // of the desktop sign-in (desktop_sign_in.cpp); none for another path.
    [[nodiscard]] std::optional<PageReply> desktopSignIn(
        const QString &method, const QString &path, const QUrlQuery &query, const QByteArray &body);
    // Where the application finds the provider the stand-in plays.
    static void writeIdentityProviderConfig(QSettings &ini, const QString &origin);

    // The code an authenticator app shows now for the user's newest factor
    // or enrolment under way, whichever began last.
    [[nodiscard]] std::optional<QString> currentCode(const QString &uid, qint64 unixSeconds);

    // Controls. The uid of the new user, or nothing when the e-mail is taken.
    std::optional<QString> addUser(const QString &email, const QString &password);
    void disableUser(const QString &uid);
    // Every refresh token of the user stops working.
    void revokeTokens(const QString &uid);
    // The e-mails sent so far, oldest first.
    [[nodiscard]] QList<Mail> mailbox();
    // Following a mailed link: a verification marks the e-mail verified, a
    // reset sets the new password and ends the user's refresh tokens. An
    // error code, or nothing when it was done; a code works once.
    [[nodiscard]] std::optional<QString> followLink(const QString &code, const QString &newPassword);

private:
    [[nodiscard]] IdentityReply signedIn(const QString &uid, const QString &email, bool verified,
        const QString &provider = QStringLiteral("password"));
    [[nodiscard]] bool keyAccepted(const QUrlQuery &query) const;
    struct Account {
        QString uid;
        QString email;
        bool emailVerified = false;
        bool disabled = false;
    };
    // The account the body's ID token names, or the refusal to answer.
    [[nodiscard]] std::variant<Account, IdentityReply> accountOf(const QJsonObject &body);
    [[nodiscard]] IdentityReply sendOobCode(const QJsonObject &body);
    [[nodiscard]] IdentityReply deleteAccount(const QJsonObject &body);
    void mail(const QString &uid, const QString &email, const QString &requestType);
    void createSecondFactorTables();
    void createDesktopSignInTables();
    [[nodiscard]] IdentityReply signInWithIdp(const QJsonObject &body);
    // The providers an account signs in with, as the look-up lists them.
    [[nodiscard]] QJsonArray providerInfosOf(const QString &uid, const QString &email);
    // A password sign-in of an account with a factor stops at the code step.
    [[nodiscard]] std::optional<IdentityReply> pendingSecondFactor(const QString &uid, const QString &email);
    [[nodiscard]] QJsonArray factorsOf(const QString &uid);
    [[nodiscard]] IdentityReply newTokens(const QString &uid);

    db::Connection m_db;
    QByteArray m_providerKey = {}; // signs the provider's ID tokens, for this run
    QString m_apiKey;
    Mint m_mint;
    Verify m_verify;
};

} // namespace tl::standin
