/*
 * Answers account requests from SQLite tables of users, refresh tokens and mail. accounts() checks
 * the API key and picks a handler by verb; the sign-in paths end in signedIn(), which stores a
 * refresh token's hash and returns the token with a minted ID token. token() later trades that
 * refresh token for a fresh ID token, reading the account's state again. Requests made with an ID
 * token go through accountOf(). Mailed codes wait in the mailbox table until followLink() uses
 * them. The constructor must start libsodium before random values are drawn.
 */
#include "identity_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <sodium.h>

namespace tl::standin {

namespace {

// Only this hash is stored, so the table does not reveal usable tokens. It has no salt on purpose:
// the same token must give the same hash, because token() finds the row by it. That suits 32
// random bytes, but not passwords, which use passwordHash.
QByteArray hashOf(const QString &refreshToken)
{
    return QCryptographicHash::hash(refreshToken.toUtf8(), QCryptographicHash::Sha256);
}

// Interactive limits: the stand-in serves tests, which must stay quick.
QString passwordHash(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    // The result is a zero-terminated ASCII string that carries its own salt and cost limits, so
    // Latin-1 loses nothing and verification needs no other column. Hashing one password twice
    // gives different strings; compare with crypto_pwhash_str_verify, not by equality.
    if (crypto_pwhash_str(hash, utf8.constData(), std::size_t(utf8.size()),
            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::runtime_error("out of memory hashing a password");
    return QString::fromLatin1(hash);
}

bool isEmail(const QString &email)
{
    static const QRegularExpression form(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
    return form.match(email).hasMatch();
}

} // namespace

// The status is used twice, as the HTTP status and as error.code, so the two cannot differ. The
// code text goes into error.message, while error.status is the same for every refusal.
IdentityReply refused(const char *code, int status)
{
    return {status,
        QJsonObject {{QStringLiteral("error"),
            QJsonObject {{QStringLiteral("code"), status}, {QStringLiteral("message"), QLatin1String(code)},
                {QStringLiteral("status"), QStringLiteral("INVALID_ARGUMENT")}}}}};
}

// The count is in bytes and the text is twice as long: randomHex(16) gives 32 characters. The
// source is libsodium's generator, as the results serve as tokens and one-time codes as well as
// ids.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, '\0');
    randombytes_buf(raw.data(), std::size_t(raw.size()));
    return QString::fromLatin1(raw.toHex());
}

IdentityService::IdentityService(const QString &file, QString apiKey, Mint mint, Verify verify)
    : m_db(file)
    , m_apiKey(std::move(apiKey))
    , m_mint(std::move(mint))
    , m_verify(std::move(verify))
{
    // sodium_init returns 1 when the library is already running, which is fine for a second
    // service in one process; only a negative value is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    m_db.exec("PRAGMA journal_mode=WAL");
    // IF NOT EXISTS keeps the rows of an earlier run, so accounts and refresh tokens survive a
    // restart. It also means that a column added here does not reach a database file that already
    // exists.
    m_db.exec(R"(
        CREATE TABLE IF NOT EXISTS users(uid TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE,
            password_hash TEXT NOT NULL, email_verified INTEGER NOT NULL DEFAULT 0,
            disabled INTEGER NOT NULL DEFAULT 0);
        CREATE TABLE IF NOT EXISTS refresh_tokens(hash BLOB PRIMARY KEY, uid TEXT NOT NULL,
            revoked INTEGER NOT NULL DEFAULT 0);
        CREATE TABLE IF NOT EXISTS mailbox(code TEXT PRIMARY KEY, uid TEXT NOT NULL, email TEXT NOT NULL,
            request_type TEXT NOT NULL, used INTEGER NOT NULL DEFAULT 0, seq INTEGER NOT NULL);
    )");
    createSecondFactorTables();
    // Draws the provider's signing key as well as making tables, so it has to stay after
    // sodium_init.
    createDesktopSignInTables();
}

bool IdentityService::keyAccepted(const QUrlQuery &query) const
{
    return query.queryItemValue(QStringLiteral("key")) == m_apiKey;
}

// Returns the new uid, or nothing when the address is taken. It lowers the address but neither
// trims it nor checks its form or the password's length; accounts() does that before calling.
std::optional<QString> IdentityService::addUser(const QString &email, const QString &password)
{
    // Looking first turns a duplicate into an ordinary answer instead of a breach of the UNIQUE
    // constraint on insert.
    db::Statement taken = m_db.prepare("SELECT 1 FROM users WHERE email = ?1");
    taken.bind(1, email.toLower());
    if (taken.step())
        return std::nullopt;
    const QString uid = randomHex(16);
    m_db.prepare("INSERT INTO users(uid, email, password_hash) VALUES(?1, ?2, ?3)")
        .bind(1, uid)
        .bind(2, email.toLower())
        .bind(3, passwordHash(password))
        .execute();
    return uid;
}

// Sets only the flag. Refresh tokens stay as they are, but token() and the sign-in paths read the
// flag on every call, so the next attempt is refused.
void IdentityService::disableUser(const QString &uid)
{
    m_db.prepare("UPDATE users SET disabled = 1 WHERE uid = ?1").bind(1, uid).execute();
}

// Marks the rows and keeps them, which lets token() answer TOKEN_EXPIRED for a revoked token and
// INVALID_REFRESH_TOKEN for an unknown one. Tokens issued afterwards are not affected.
void IdentityService::revokeTokens(const QString &uid)
{
    m_db.prepare("UPDATE refresh_tokens SET revoked = 1 WHERE uid = ?1").bind(1, uid).execute();
}

// The last step of a sign-in. It checks nothing itself, so callers must have dealt with
// credentials, the disabled flag and any second factor first.
IdentityReply IdentityService::signedIn(
    const QString &uid, const QString &email, bool verified, const QString &provider)
{
    // The plain token exists only in this reply; the table gets its hash, so it cannot be read
    // back later.
    const QString refresh = randomHex(32);
    m_db.prepare("INSERT INTO refresh_tokens(hash, uid) VALUES(?1, ?2)")
        .bind(1, hashOf(refresh))
        .bind(2, uid)
        .execute();
    return {200,
        QJsonObject {{QStringLiteral("localId"), uid}, {QStringLiteral("email"), email},
            {QStringLiteral("idToken"), m_mint({uid, email, verified, provider})},
            {QStringLiteral("refreshToken"), refresh}, {QStringLiteral("expiresIn"), QStringLiteral("3600")},
            {QStringLiteral("registered"), true}}};
}

IdentityReply IdentityService::accounts(const QString &verb, const QUrlQuery &query, const QJsonObject &body)
{
    if (!keyAccepted(query))
        return refused("API key not valid. Please pass a valid API key.");
    const QString email = body.value(QLatin1String("email")).toString().trimmed().toLower();
    const QString password = body.value(QLatin1String("password")).toString();
    if (verb == QLatin1String("signUp")) {
        if (!isEmail(email))
            return refused("INVALID_EMAIL");
        if (password.size() < 6)
            return refused("WEAK_PASSWORD : Password should be at least 6 characters");
        const std::optional<QString> uid = addUser(email, password);
        if (!uid)
            return refused("EMAIL_EXISTS");
        return signedIn(*uid, email, false);
    }
    if (verb == QLatin1String("signInWithPassword")) {
        if (!isEmail(email))
            return refused("INVALID_EMAIL");
        db::Statement user
            = m_db.prepare("SELECT uid, password_hash, email_verified, disabled FROM users WHERE email = ?1");
        user.bind(1, email);
        // An unknown address and a wrong password get the same answer, so the reply does not say
        // which of the two was wrong.
        if (!user.step())
            return refused("INVALID_LOGIN_CREDENTIALS");
        const QByteArray hash = user.columnText(1).toLatin1();
        const QByteArray utf8 = password.toUtf8();
        if (crypto_pwhash_str_verify(hash.constData(), utf8.constData(), std::size_t(utf8.size())) != 0)
            return refused("INVALID_LOGIN_CREDENTIALS");
        // Tested after the password, so only a caller who knows the password learns that the
        // account is disabled.
        if (user.columnInt64(3) != 0)
            return refused("USER_DISABLED");
        // No refresh token may exist before the second factor is settled, so this comes ahead of
        // signedIn.
        if (std::optional<IdentityReply> pending = pendingSecondFactor(user.columnText(0), email))
            return *pending;
        return signedIn(user.columnText(0), email, user.columnInt64(2) != 0);
    }
    if (verb == QLatin1String("lookup")) {
        const auto account = accountOf(body);
        if (const auto *failure = std::get_if<IdentityReply>(&account))
            return *failure;
        const Account &user = std::get<Account>(account);
        if (user.disabled)
            return refused("USER_DISABLED");
        return {200,
            QJsonObject {{QStringLiteral("users"),
                QJsonArray {
                    QJsonObject {{QStringLiteral("localId"), user.uid}, {QStringLiteral("email"), user.email},
                        {QStringLiteral("emailVerified"), user.emailVerified},
                        {QStringLiteral("mfaInfo"), factorsOf(user.uid)},
                        {QStringLiteral("providerUserInfo"), providerInfosOf(user.uid, user.email)}}}}}};
    }
    if (verb == QLatin1String("signInWithIdp"))
        return signInWithIdp(body);
    if (verb == QLatin1String("sendOobCode"))
        return sendOobCode(body);
    if (verb == QLatin1String("delete"))
        return deleteAccount(body);
    return refused("OPERATION_NOT_ALLOWED", 404);
}

// Turns the ID token in a request into the account's current row, or into the refusal to send
// back. The address and flags come from the database and not from the token, so changes since
// minting show. A disabled account is returned like any other, with its flag set for the caller to
// judge.
std::variant<IdentityService::Account, IdentityReply> IdentityService::accountOf(const QJsonObject &body)
{
    const std::optional<QString> uid = m_verify(body.value(QLatin1String("idToken")).toString().toLatin1());
    if (!uid)
        return refused("INVALID_ID_TOKEN");
    db::Statement user = m_db.prepare("SELECT email, email_verified, disabled FROM users WHERE uid = ?1");
    user.bind(1, *uid);
    // A token can still verify after its account has been deleted.
    if (!user.step())
        return refused("USER_NOT_FOUND");
    return Account {*uid, user.columnText(0), user.columnInt64(1) != 0, user.columnInt64(2) != 0};
}

// Nothing is sent: the row is the mail, and its random code is what followLink accepts.
void IdentityService::mail(const QString &uid, const QString &email, const QString &requestType)
{
    // The next number is worked out inside the insert: 1 for an empty table, 8 when the highest is
    // 7. Numbers may be reused after the newest rows are deleted, but a new mail still sorts after
    // those present.
    m_db.prepare("INSERT INTO mailbox(code, uid, email, request_type, seq) "
                 "VALUES(?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(seq), 0) + 1 FROM mailbox))")
        .bind(1, randomHex(16))
        .bind(2, uid)
        .bind(3, email)
        .bind(4, requestType)
        .execute();
}

IdentityReply IdentityService::sendOobCode(const QJsonObject &body)
{
    const QString type = body.value(QLatin1String("requestType")).toString();
    if (type == QLatin1String("PASSWORD_RESET")) {
        const QString email = body.value(QLatin1String("email")).toString().trimmed().toLower();
        if (!isEmail(email))
            return refused("INVALID_EMAIL");
        db::Statement user = m_db.prepare("SELECT uid FROM users WHERE email = ?1");
        user.bind(1, email);
        // An unknown address is answered as a sent one, so the route tells
        // no one which addresses have accounts.
        if (user.step())
            mail(user.columnText(0), email, type);
        return {200, QJsonObject {{QStringLiteral("email"), email}}};
    }
    if (type == QLatin1String("VERIFY_EMAIL")) {
        // The address comes from the account behind the ID token; an email in the body is ignored.
        const auto account = accountOf(body);
        if (const auto *failure = std::get_if<IdentityReply>(&account))
            return *failure;
        const Account &user = std::get<Account>(account);
        mail(user.uid, user.email, type);
        return {200, QJsonObject {{QStringLiteral("email"), user.email}}};
    }
    return refused("INVALID_REQ_TYPE");
}

// Needs a valid ID token, which names the account to delete; the body cannot name another.
IdentityReply IdentityService::deleteAccount(const QJsonObject &body)
{
    const auto account = accountOf(body);
    if (const auto *failure = std::get_if<IdentityReply>(&account))
        return *failure;
    const QString &uid = std::get<Account>(account).uid;
    // The users row goes last. If an earlier delete fails, accountOf still finds the account and
    // the request can be repeated.
    for (const char *sql : {"DELETE FROM refresh_tokens WHERE uid = ?1", "DELETE FROM mailbox WHERE uid = ?1",
             "DELETE FROM users WHERE uid = ?1"})
        m_db.prepare(sql).bind(1, uid).execute();
    return {200, QJsonObject {{QStringLiteral("kind"), QStringLiteral("deleted")}}};
}

// Lists the unused mails, oldest first. Reading does not use them up, so a mail appears in every
// call until followLink spends its code.
QList<IdentityService::Mail> IdentityService::mailbox()
{
    QList<Mail> mails;
    db::Statement rows
        = m_db.prepare("SELECT email, request_type, code FROM mailbox WHERE used = 0 ORDER BY seq");
    while (rows.step())
        mails.append({rows.columnText(0), rows.columnText(1), rows.columnText(2)});
    return mails;
}

// The result is inverted from what one might expect: no value means success, and a text is the
// error. A used code is answered like an unknown one.
std::optional<QString> IdentityService::followLink(const QString &code, const QString &newPassword)
{
    db::Statement link = m_db.prepare("SELECT uid, request_type FROM mailbox WHERE code = ?1 AND used = 0");
    link.bind(1, code);
    if (!link.step())
        return QStringLiteral("INVALID_OOB_CODE");
    const QString uid = link.columnText(0);
    const QString type = link.columnText(1);
    if (type == QLatin1String("PASSWORD_RESET")) {
        // Returns before the code is marked as used, so the same link can be tried again with a
        // longer password.
        if (newPassword.size() < 6)
            return QStringLiteral("WEAK_PASSWORD : Password should be at least 6 characters");
        m_db.prepare("UPDATE users SET password_hash = ?2 WHERE uid = ?1")
            .bind(1, uid)
            .bind(2, passwordHash(newPassword))
            .execute();
        // Sessions opened under the old password end here: their refresh tokens now get
        // TOKEN_EXPIRED and they must sign in again.
        revokeTokens(uid);
    } else {
        m_db.prepare("UPDATE users SET email_verified = 1 WHERE uid = ?1").bind(1, uid).execute();
    }
    // Marked only after the change is stored. If hashing the password throws, the code remains
    // usable.
    m_db.prepare("UPDATE mailbox SET used = 1 WHERE code = ?1").bind(1, code).execute();
    return std::nullopt;
}

// The grant arrives as form text and not JSON, and the reply uses names such as id_token where
// signedIn uses idToken.
IdentityReply IdentityService::token(const QUrlQuery &query, const QByteArray &formBody)
{
    if (!keyAccepted(query))
        return refused("API key not valid. Please pass a valid API key.");
    const QUrlQuery form(QString::fromUtf8(formBody));
    if (form.queryItemValue(QStringLiteral("grant_type")) != QLatin1String("refresh_token"))
        return refused("INVALID_GRANT_TYPE");
    const QString refresh = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
    // The LEFT JOIN keeps a token's row even when its user is gone, so that case can be told apart
    // from an unknown token.
    db::Statement known
        = m_db.prepare("SELECT t.uid, t.revoked, u.email, u.email_verified, u.disabled FROM refresh_tokens t "
                       "LEFT JOIN users u ON u.uid = t.uid WHERE t.hash = ?1");
    known.bind(1, hashOf(refresh));
    if (refresh.isEmpty() || !known.step())
        return refused("INVALID_REFRESH_TOKEN");
    if (known.columnInt64(1) != 0)
        return refused("TOKEN_EXPIRED");
    // users.email is NOT NULL, so a null here can only mean that the join found no user.
    if (known.isNull(2))
        return refused("USER_NOT_FOUND");
    if (known.columnInt64(4) != 0)
        return refused("USER_DISABLED");
    const QString uid = known.columnText(0);
    // The refresh token is not replaced: the caller gets back the one it sent, which stays valid
    // until revoked or deleted. The ID token is minted from the address and verified flag just
    // read, so a newly verified email shows at the next refresh.
    return {200,
        QJsonObject {
            {QStringLiteral("id_token"),
                m_mint({uid, known.columnText(2), known.columnInt64(3) != 0, QStringLiteral("password")})},
            {QStringLiteral("refresh_token"), refresh},
            {QStringLiteral("expires_in"), QStringLiteral("3600")},
            {QStringLiteral("token_type"), QStringLiteral("Bearer")}, {QStringLiteral("user_id"), uid}}};
}

} // namespace tl::standin
