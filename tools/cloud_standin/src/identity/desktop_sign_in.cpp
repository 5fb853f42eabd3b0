// The desktop sign-in with an outside identity provider, played on one
// machine: the provider's authorization page that sends the browser back to
// the application's loopback address with a code, the backend's function
// that exchanges the code (checking the PKCE verifier), and the identity
// service's sign-in with the provider's ID token.
#include "identity_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QUrl>

#include <sodium.h>

namespace tl::standin {

namespace {

// The provider the stand-in plays, as the application's settings name it.
const QString kProviderName = QStringLiteral("google");
// Ties three places together: the settings written for the application, the providerId that
// signInWithIdp demands in postBody, and the provider_id stored in idp_links. A change here
// orphans links already in the database.
const QString kProviderId = QStringLiteral("google.com");
// The authorize route refuses any other client_id, and the exchange puts this value in the ID
// token as aud.
const QString kClientId = QStringLiteral("standin-desktop-client");
const QString kExchangePath = QStringLiteral("/ExchangeGoogleDesktopCode");
const QString kAuthorizePath = QStringLiteral("/o/oauth2/v2/auth");
// Counted afresh at each of the two steps. A request opened at second 1000 can be continued
// through 1299; if that happens at 1200, the code it yields can be exchanged through 1499.
constexpr qint64 kCodeSeconds = 300;

// The token's parts are base64url without padding.
QByteArray urlSafe(const QByteArray &bytes)
{
    // Both options matter to the PKCE check and the signature check, which compare encoded text:
    // 32 bytes become 43 characters here, where padded base64 would give 44.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The paragraph goes into the page as markup, unescaped, so a caller must escape any text that
// comes from data, as desktopSignIn does with the email.
PageReply page(int status, const QString &paragraph)
{
    const QByteArray body
        = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Sign in</title></head><body>"
        + paragraph.toUtf8() + "</body></html>\n";
    return {status, body, {{"Content-Type", "text/html; charset=utf-8"}}};
}

// The one answer to every bad authorize request and to an unknown or expired continue request. It
// is a page and not a redirect, because the redirect address may be the very thing that failed.
PageReply refusedPage()
{
    return page(400, QStringLiteral("<p>This sign-in request is not valid.</p>"));
}

// Here "error" is a plain string, unlike the nested object that refused() builds for the account
// routes, so the two are not interchangeable.
PageReply exchangeRefused(const char *code)
{
    return {400,
        QJsonDocument(QJsonObject {{QStringLiteral("error"), QLatin1String(code)}})
            .toJson(QJsonDocument::Compact),
        {{"Content-Type", "application/json"}}};
}

// Only the application's loopback receiver may get the code.
bool isLoopbackRedirect(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // port() is -1 when the address names none, so a missing port fails the same test as a
    // privileged one: 1023 is refused and 1024 passes. The host must be the literal address; the
    // name localhost does not match. A query is refused because the continue step sets its own.
    return url.isValid() && url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1")
        && url.port() > 1023 && url.path() == QStringLiteral("/oauth2/") + kProviderName && !url.hasQuery()
        && !url.hasFragment() && url.userInfo().isEmpty();
}

// Whole seconds since the epoch, the unit of expires_at in both tables and of the token's exp
// claim.
qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// Runs from the constructor after sodium_init, which must come before the random key is drawn. The
// tables outlast a restart but the key does not: an ID token issued by an earlier run no longer
// verifies, while a pending request or code still works until it expires.
void IdentityService::createDesktopSignInTables()
{
    m_providerKey = QByteArray(32, '\0');
    randombytes_buf(m_providerKey.data(), std::size_t(m_providerKey.size()));
    m_db.exec(R"(
        CREATE TABLE IF NOT EXISTS idp_requests(id TEXT PRIMARY KEY, uid TEXT NOT NULL, redirect_uri TEXT NOT NULL,
            challenge TEXT NOT NULL, state TEXT NOT NULL, expires_at INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS idp_codes(code TEXT PRIMARY KEY, uid TEXT NOT NULL, redirect_uri TEXT NOT NULL,
            challenge TEXT NOT NULL, expires_at INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS idp_links(uid TEXT NOT NULL, provider_id TEXT NOT NULL, raw_id TEXT NOT NULL,
            PRIMARY KEY(uid, provider_id));
    )");
}

void IdentityService::writeIdentityProviderConfig(QSettings &ini, const QString &origin)
{
    ini.setValue(QStringLiteral("identityProvider/name"), kProviderName);
    ini.setValue(QStringLiteral("identityProvider/providerId"), kProviderId);
    ini.setValue(QStringLiteral("identityProvider/clientId"), kClientId);
    // Only the origin is stored for the authorization page, while the exchange entry holds the
    // origin with its path. The reader of these settings has to treat the two differently.
    ini.setValue(QStringLiteral("identityProvider/authorize"), origin);
    ini.setValue(QStringLiteral("identityProvider/exchange"), origin + kExchangePath);
}

// Builds the providerUserInfo list of a lookup. An account may yield a password entry, linked
// provider entries, both or neither; an unknown uid gives an empty array. The email is the
// caller's, repeated in each entry, since idp_links stores none.
QJsonArray IdentityService::providerInfosOf(const QString &uid, const QString &email)
{
    QJsonArray providers;
    db::Statement password = m_db.prepare("SELECT password_hash <> '' FROM users WHERE uid = ?1");
    password.bind(1, uid);
    if (password.step() && password.columnInt64(0) != 0)
        providers.append(QJsonObject {
            {QStringLiteral("providerId"), QStringLiteral("password")}, {QStringLiteral("email"), email}});
    db::Statement links = m_db.prepare("SELECT provider_id, raw_id FROM idp_links WHERE uid = ?1");
    links.bind(1, uid);
    while (links.step())
        providers.append(QJsonObject {{QStringLiteral("providerId"), links.columnText(0)},
            {QStringLiteral("rawId"), links.columnText(1)}, {QStringLiteral("email"), email}});
    return providers;
}

// Plays three requests in order: authorize stores a request and shows a link, continue trades the
// request for a code and redirects, and the exchange trades the code for a signed ID token. The
// challenge and redirect address travel from row to row, so the last step checks what the first
// one received. An empty optional means the path and method are not among these, leaving the
// request to the caller.
std::optional<PageReply> IdentityService::desktopSignIn(
    const QString &method, const QString &path, const QUrlQuery &query, const QByteArray &body)
{
    const auto value
        = [&](const char *name) { return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
    if (path == kAuthorizePath && method == QLatin1String("GET")) {
        const QString redirect = value("redirect_uri");
        // An S256 challenge is a SHA-256 hash in unpadded base64url: 32 bytes are 256 bits, at 6
        // bits a character 43 characters. Any other length could never match in the exchange, so
        // it is refused before a row is stored.
        if (value("response_type") != QLatin1String("code") || value("client_id") != kClientId
            || !isLoopbackRedirect(redirect) || value("code_challenge_method") != QLatin1String("S256")
            || value("code_challenge").size() != 43 || value("state").isEmpty())
            return refusedPage();
        // The hinted account, else the oldest, stands for whoever would choose here.
        db::Statement user = m_db.prepare("SELECT uid, email FROM users WHERE disabled = 0 AND (?1 = '' OR "
                                          "email = ?1) ORDER BY rowid LIMIT 1");
        // addUser stores addresses in lower case and SQLite compares text by case by default, so
        // the hint is lowered to match.
        user.bind(1, value("login_hint").trimmed().toLower());
        if (!user.step())
            return page(404, QStringLiteral("<p>No account can sign in here.</p>"));
        // The browser gets only this random id; the account, redirect address and challenge stay
        // in the row, so the continue link cannot alter them.
        const QString id = randomHex(16);
        m_db.prepare("INSERT INTO idp_requests(id, uid, redirect_uri, challenge, state, expires_at) "
                     "VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
            .bind(1, id)
            .bind(2, user.columnText(0))
            .bind(3, redirect)
            .bind(4, value("code_challenge"))
            .bind(5, value("state"))
            .bind(6, now() + kCodeSeconds)
            .execute();
        return page(200,
            QStringLiteral("<p><a id=\"continue\" href=\"%1/continue?request=%2\">Continue as %3</a></p>")
                .arg(kAuthorizePath, id, user.columnText(1).toHtmlEscaped()));
    }
    if (path == kAuthorizePath + QStringLiteral("/continue") && method == QLatin1String("GET")) {
        const QString id = value("request");
        db::Statement request = m_db.prepare(
            "SELECT uid, redirect_uri, challenge, state, expires_at FROM idp_requests WHERE id = ?1");
        request.bind(1, id);
        // step() must succeed before a column is read. The expiry second itself is already too
        // late.
        if (!request.step() || request.columnInt64(4) <= now())
            return refusedPage();
        const QString code = randomHex(20);
        m_db.prepare("INSERT INTO idp_codes(code, uid, redirect_uri, challenge, expires_at) VALUES(?1, ?2, "
                     "?3, ?4, ?5)")
            .bind(1, code)
            .bind(2, request.columnText(0))
            .bind(3, request.columnText(1))
            .bind(4, request.columnText(2))
            .bind(5, now() + kCodeSeconds)
            .execute();
        QUrl back(request.columnText(1));
        QUrlQuery answer;
        answer.addQueryItem(QStringLiteral("code"), code);
        // addQueryItem expects text that is already encoded, so the state is percent-encoded
        // first. Without this a state such as "a&b" would split into two parameters and come back
        // changed; it leaves here as "a%26b".
        answer.addQueryItem(
            QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(request.columnText(3))));
        back.setQuery(answer);
        // The request is spent once its code exists, so loading the continue link a second time
        // gives the refusal page and not a second code.
        m_db.prepare("DELETE FROM idp_requests WHERE id = ?1").bind(1, id).execute();
        return PageReply {302, {}, {{"Location", back.toEncoded()}}};
    }
    if (path == kExchangePath && method == QLatin1String("POST")) {
        // A body that is not a JSON object reads as an empty object, so its code is empty and it
        // ends in invalid_grant below.
        const QJsonObject asked = QJsonDocument::fromJson(body).object();
        const QString code = asked.value(QLatin1String("code")).toString();
        db::Statement known
            = m_db.prepare("SELECT uid, redirect_uri, challenge, expires_at FROM idp_codes WHERE code = ?1");
        known.bind(1, code);
        if (code.isEmpty() || !known.step() || known.columnInt64(3) <= now())
            return exchangeRefused("invalid_grant");
        // The row's values are copied out before the row is deleted, as the checks below still
        // need them.
        const QString uid = known.columnText(0);
        const QString redirect = known.columnText(1);
        const QString challenge = known.columnText(2);
        // A code works once, whatever the outcome.
        m_db.prepare("DELETE FROM idp_codes WHERE code = ?1").bind(1, code).execute();
        if (asked.value(QLatin1String("redirectUri")).toString() != redirect)
            return exchangeRefused("redirect_uri_mismatch");
        const QByteArray verifier = asked.value(QLatin1String("codeVerifier")).toString().toLatin1();
        // The PKCE check: the verifier is hashed and encoded the way the client made its
        // challenge, then compared with the one stored at authorize time. The code is already
        // deleted, so a wrong verifier cannot be followed by another try with the same code.
        if (urlSafe(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)) != challenge.toLatin1())
            return exchangeRefused("invalid_grant");
        db::Statement user = m_db.prepare("SELECT email FROM users WHERE uid = ?1");
        user.bind(1, uid);
        // The account may have been deleted between the authorize step and this one.
        if (!user.step())
            return exchangeRefused("invalid_grant");
        const QByteArray payload = urlSafe(QJsonDocument(
            QJsonObject {{QStringLiteral("iss"), QStringLiteral("standin-idp")},
                {QStringLiteral("aud"), kClientId}, {QStringLiteral("sub"), QStringLiteral("idp-") + uid},
                {QStringLiteral("email"), user.columnText(0)}, {QStringLiteral("email_verified"), true},
                {QStringLiteral("exp"),
                    now() + 3600}}).toJson(QJsonDocument::Compact));
        // The signature covers the encoded header, the dot and the encoded payload, byte for byte.
        // signInWithIdp recomputes it over the first two parts, so any change to this layout must
        // be made there too.
        const QByteArray signingInput = urlSafe(R"({"alg":"HS256","typ":"JWT"})") + '.' + payload;
        const QByteArray token = signingInput + '.'
            + urlSafe(
                QMessageAuthenticationCode::hash(signingInput, m_providerKey, QCryptographicHash::Sha256));
        // The access token is random and is not stored, so only the ID token leads to a sign-in.
        return PageReply {200,
            QJsonDocument(QJsonObject {{QStringLiteral("idToken"), QString::fromLatin1(token)},
                              {QStringLiteral("accessToken"), randomHex(24)}})
                .toJson(QJsonDocument::Compact),
            {{"Content-Type", "application/json"}}};
    }
    return std::nullopt;
}

// Takes the ID token from the form-encoded text inside the JSON body, checks signature and then
// expiry, finds or creates the account by email, links it and signs it in. The claims are not read
// for any decision before the signature matches.
IdentityReply IdentityService::signInWithIdp(const QJsonObject &body)
{
    const QUrlQuery post(body.value(QLatin1String("postBody")).toString());
    if (post.queryItemValue(QStringLiteral("providerId"), QUrl::FullyDecoded) != kProviderId)
        return refused("INVALID_PROVIDER_ID");
    const QByteArray token = post.queryItemValue(QStringLiteral("id_token"), QUrl::FullyDecoded).toLatin1();
    const QList<QByteArray> parts = token.split('.');
    // Base64url text contains no dot, so a token in the exchange's form splits into exactly three
    // parts. The count is tested first, as the indexing after it depends on it.
    if (parts.size() != 3
        || urlSafe(QMessageAuthenticationCode::hash(
               parts[0] + '.' + parts[1], m_providerKey, QCryptographicHash::Sha256))
            != parts[2])
        return refused("INVALID_IDP_RESPONSE");
    const auto decoded = QByteArray::fromBase64Encoding(parts[1], QByteArray::Base64UrlEncoding);
    const QJsonObject claims = QJsonDocument::fromJson(decoded.decoded).object();
    // A missing or non-numeric exp reads as 0, which lies in the past, so such a token is refused
    // as expired.
    if (!decoded || claims.value(QLatin1String("exp")).toInteger() <= now())
        return refused("INVALID_IDP_RESPONSE");
    const QString email = claims.value(QLatin1String("email")).toString();
    db::Statement user = m_db.prepare("SELECT uid, disabled FROM users WHERE email = ?1");
    user.bind(1, email);
    QString uid;
    if (user.step()) {
        if (user.columnInt64(1) != 0)
            return refused("USER_DISABLED");
        uid = user.columnText(0);
    } else {
        // Reached, for example, when the account was deleted after its token was issued. The new
        // account has no password hash, so signInWithPassword refuses it until a reset sets one.
        uid = randomHex(16);
        m_db.prepare("INSERT INTO users(uid, email, password_hash, email_verified) VALUES(?1, ?2, '', 1)")
            .bind(1, uid)
            .bind(2, email)
            .execute();
    }
    // A repeated sign-in finds the link present and leaves it alone, so the first raw_id stays.
    m_db.prepare("INSERT OR IGNORE INTO idp_links(uid, provider_id, raw_id) VALUES(?1, ?2, ?3)")
        .bind(1, uid)
        .bind(2, kProviderId)
        .bind(3, claims.value(QLatin1String("sub")).toString())
        .execute();
    // Must come before signedIn, which stores and hands out a refresh token; an account with a
    // second factor outstanding gets the pending reply instead.
    if (std::optional<IdentityReply> pending = pendingSecondFactor(uid, email))
        return *pending;
    IdentityReply reply = signedIn(uid, email, true, kProviderId);
    reply.body.insert(QStringLiteral("providerId"), kProviderId);
    return reply;
}

} // namespace tl::standin
