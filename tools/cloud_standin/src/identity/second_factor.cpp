// Authenticator codes on the stand-in's accounts: enrolment in two steps,
// withdrawal, and the code step a password sign-in stops at.
#include "identity_service.h"

#include <QDateTime>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

namespace tl::standin {

namespace {

// Length of one code step in seconds. It is the divisor in totpAt, the tolerance in codeMatches
// and the periodSec sent at enrolment, so the three change together.
constexpr qint64 kPeriod = 30;
constexpr int kDigits = 6;
constexpr qint64 kEnrollmentSeconds = 300;
// Lifetime of the credential a password sign-in hands out at the code step, ten minutes in
// seconds.
constexpr qint64 kPendingSeconds = 600;
// The wrong code that reaches this count ends the pending sign-in: four may fail and be retried,
// the fifth deletes the credential.
constexpr int kWrongCodesAllowed = 5;
constexpr int kFactorLimit = 5;

// Collects bytes in a bit buffer and emits a character for every five bits, without padding. Older
// bits run off the top of the buffer unharmed, since only the lowest `bits` bits are still unread.
// The single byte 0xFF gives 31 ('7') with three bits left over.
QString base32(const QByteArray &bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString text;
    quint32 buffer = 0;
    int bits = 0;
    for (const char c : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 5) {
            text.append(QLatin1Char(alphabet[(buffer >> (bits - 5)) & 31]));
            bits -= 5;
        }
    }
    // Leftover bits are moved up to fill a last group of five with zeros on the right: the three
    // ones left of 0xFF become 11100, which is 28 or '4', so the text is "74". A 20-byte secret is
    // 160 bits and leaves nothing over.
    if (bits > 0)
        text.append(QLatin1Char(alphabet[(buffer << (5 - bits)) & 31]));
    return text;
}

// Reverses base32. "74" gives 31 and 28, ten bits in all, of which the upper eight are 0xFF again
// and the two filler bits are dropped at the end.
QByteArray fromBase32(const QString &text)
{
    QByteArray bytes;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        int value = -1;
        if (u >= u'A' && u <= u'Z')
            value = u - u'A';
        else if (u >= u'2' && u <= u'7')
            value = 26 + (u - u'2');
        // Characters outside the alphabet are skipped rather than refused, which covers spaces and
        // padding but also lowercase letters.
        if (value < 0)
            continue;
        buffer = (buffer << 5) | quint32(value);
        bits += 5;
        if (bits >= 8) {
            bytes.append(char((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    return bytes;
}

// RFC 6238 with HMAC-SHA1, six digits and 30 s steps.
QString totpAt(const QString &secret, qint64 unixSeconds)
{
    const QByteArray key = fromBase32(secret);
    // Whole steps since the epoch: second 59 falls in step 1, second 60 in step 2.
    quint64 counter = quint64(unixSeconds / kPeriod);
    unsigned char message[8];
    // The HMAC input is the counter as eight bytes, highest first, so the array is filled from its
    // end.
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.constData(), int(key.size()), message, sizeof message, digest, &length);
    // The low four bits of the last byte choose where the code is read. At most that is 15, so the
    // four bytes end at index 18 of SHA-1's 20.
    const int offset = digest[length - 1] & 0x0f;
    // Masking the top bit keeps the number within 31 bits, so signed and unsigned arithmetic give
    // the same remainder.
    const quint32 binary = (quint32(digest[offset] & 0x7f) << 24) | (quint32(digest[offset + 1]) << 16)
        | (quint32(digest[offset + 2]) << 8) | quint32(digest[offset + 3]);
    // Padded with zeros on the left, because the code is compared as text: a remainder of 1234
    // must read "001234".
    return QStringLiteral("%1").arg(binary % 1'000'000, kDigits, 10, QLatin1Char('0'));
}

// A code of the step before or after counts too, for a clock a little off.
bool codeMatches(const QString &secret, const QString &code, qint64 now)
{
    // The three steps are all computed without an early exit. With now at 60 these are steps 1, 2
    // and 3. An empty code cannot match, as totpAt returns six digits.
    bool match = false;
    for (const qint64 step : {-kPeriod, qint64(0), kPeriod})
        match |= totpAt(secret, now + step) == code;
    return match;
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// UTC in ISO form, so the text ends in "Z": 0 becomes "1970-01-01T00:00:00Z".
QString factorTimeText(qint64 unixSeconds)
{
    return QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC).toString(Qt::ISODate);
}

} // namespace

// An enrolment moves from mfa_enrollments to mfa_factors once a code proves it, while mfa_pending
// holds sign-ins waiting for their code. The statements leave existing tables alone, so a changed
// column does not reach a database file that already has them. Times are Unix seconds.
void IdentityService::createSecondFactorTables()
{
    m_db.exec(R"(
        CREATE TABLE IF NOT EXISTS mfa_factors(enrollment_id TEXT PRIMARY KEY, uid TEXT NOT NULL,
            secret TEXT NOT NULL, display_name TEXT NOT NULL, enrolled_at INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS mfa_enrollments(session_info TEXT PRIMARY KEY, uid TEXT NOT NULL,
            secret TEXT NOT NULL, expires_at INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS mfa_pending(credential TEXT PRIMARY KEY, uid TEXT NOT NULL,
            expires_at INTEGER NOT NULL, wrong_codes INTEGER NOT NULL DEFAULT 0);
    )");
}

// Lists the factors in the order they were enrolled, or an empty array. The secret is left out of
// the query because this array goes into replies. Its size also serves as the count for the factor
// limit.
QJsonArray IdentityService::factorsOf(const QString &uid)
{
    QJsonArray factors;
    db::Statement rows = m_db.prepare("SELECT enrollment_id, display_name, enrolled_at FROM mfa_factors "
                                      "WHERE uid = ?1 ORDER BY enrolled_at");
    rows.bind(1, uid);
    while (rows.step())
        factors.append(QJsonObject {{QStringLiteral("mfaEnrollmentId"), rows.columnText(0)},
            {QStringLiteral("displayName"), rows.columnText(1)},
            {QStringLiteral("enrolledAt"), factorTimeText(rows.columnInt64(2))},
            {QStringLiteral("totpInfo"), QJsonObject {}}});
    return factors;
}

// Nothing means the account has no factor and the sign-in can go on. Otherwise the reply has
// status 200 but carries a pending credential in place of tokens, which mfaSignIn:finalize later
// exchanges for them.
std::optional<IdentityReply> IdentityService::pendingSecondFactor(const QString &uid, const QString &email)
{
    const QJsonArray factors = factorsOf(uid);
    if (factors.isEmpty())
        return std::nullopt;
    const QString credential = randomHex(24);
    m_db.prepare("INSERT INTO mfa_pending(credential, uid, expires_at) VALUES(?1, ?2, ?3)")
        .bind(1, credential)
        .bind(2, uid)
        .bind(3, nowSeconds() + kPendingSeconds)
        .execute();
    return IdentityReply {200,
        QJsonObject {{QStringLiteral("localId"), uid}, {QStringLiteral("email"), email},
            {QStringLiteral("mfaPendingCredential"), credential}, {QStringLiteral("mfaInfo"), factors}}};
}

// Reads the e-mail and its verified flag afresh, so the tokens reflect the row as it stands now.
// The provider is left to signedIn's default, "password".
IdentityReply IdentityService::newTokens(const QString &uid)
{
    db::Statement user = m_db.prepare("SELECT email, email_verified FROM users WHERE uid = ?1");
    user.bind(1, uid);
    if (!user.step())
        return refused("USER_NOT_FOUND");
    return signedIn(uid, user.columnText(0), user.columnInt64(1) != 0);
}

// Puts factors and enrolments on one time line. An enrolment row stores only its end, so its start
// is recovered by taking kEnrollmentSeconds off again: an end at 1300 means a start at 1000. On
// equal times kind 0, the enrolment, sorts before a factor, and rowid decides within one table.
std::optional<QString> IdentityService::currentCode(const QString &uid, qint64 unixSeconds)
{
    // Within one second the later row wins.
    db::Statement secret = m_db.prepare("SELECT secret FROM (SELECT secret, enrolled_at AS at, 1 AS kind, "
                                        "rowid AS seq FROM mfa_factors WHERE uid = ?1 "
                                        "UNION ALL SELECT secret, expires_at - ?2 AS at, 0 AS kind, rowid AS "
                                        "seq FROM mfa_enrollments WHERE uid = ?1) "
                                        "ORDER BY at DESC, kind, seq DESC LIMIT 1");
    secret.bind(1, uid).bind(2, kEnrollmentSeconds);
    if (!secret.step())
        return std::nullopt;
    return totpAt(secret.columnText(0), unixSeconds);
}

IdentityReply IdentityService::secondFactor(
    const QString &verb, const QUrlQuery &query, const QJsonObject &body)
{
    if (!keyAccepted(query))
        return refused("API key not valid. Please pass a valid API key.");
    const qint64 now = nowSeconds();
    // Handled before the account look-up, because a caller at this step has no ID token yet: the
    // pending credential alone says who is signing in.
    if (verb == QLatin1String("mfaSignIn:finalize")) {
        const QString credential = body.value(QLatin1String("mfaPendingCredential")).toString();
        db::Statement pending
            = m_db.prepare("SELECT uid, expires_at, wrong_codes FROM mfa_pending WHERE credential = ?1");
        pending.bind(1, credential);
        // The credential is already dead in the second it expires. Step must succeed before any
        // column is read, so the order of these tests matters.
        if (credential.isEmpty() || !pending.step() || pending.columnInt64(1) <= now)
            return refused("INVALID_MFA_PENDING_CREDENTIAL");
        const QString uid = pending.columnText(0);
        // Matching the uid as well keeps a factor of another user from completing this sign-in. An
        // unknown factor is refused without counting as a wrong code.
        db::Statement factor
            = m_db.prepare("SELECT secret FROM mfa_factors WHERE enrollment_id = ?1 AND uid = ?2");
        factor.bind(1, body.value(QLatin1String("mfaEnrollmentId")).toString()).bind(2, uid);
        if (!factor.step())
            return refused("MFA_ENROLLMENT_NOT_FOUND");
        const QString code = body.value(QLatin1String("totpVerificationInfo"))
                                 .toObject()
                                 .value(QLatin1String("verificationCode"))
                                 .toString();
        if (!codeMatches(factor.columnText(0), code, now)) {
            // The column still holds the count before this attempt. With 4 stored, this is the
            // fifth wrong code and the credential is removed, so the user has to start again with
            // the password.
            if (pending.columnInt64(2) + 1 >= kWrongCodesAllowed) {
                m_db.prepare("DELETE FROM mfa_pending WHERE credential = ?1").bind(1, credential).execute();
                return refused("TOO_MANY_ATTEMPTS_TRY_LATER");
            }
            m_db.prepare("UPDATE mfa_pending SET wrong_codes = wrong_codes + 1 WHERE credential = ?1")
                .bind(1, credential)
                .execute();
            return refused("INVALID_CODE");
        }
        // Removed before the tokens are made, so one credential completes one sign-in.
        m_db.prepare("DELETE FROM mfa_pending WHERE credential = ?1").bind(1, credential).execute();
        return newTokens(uid);
    }

    // The enrolment verbs act for a user who is signed in, named by the ID token in the body. An
    // unknown verb therefore gets its 404 only after the key and the token were accepted.
    const auto account = accountOf(body);
    if (const auto *failure = std::get_if<IdentityReply>(&account))
        return *failure;
    const QString uid = std::get<Account>(account).uid;
    if (verb == QLatin1String("mfaEnrollment:start")) {
        if (!body.value(QLatin1String("totpEnrollmentInfo")).isObject())
            return refused("MISSING_MFA_ENROLLMENT_INFO");
        // 20 random bytes, as long as a SHA-1 digest, which base32 turns into 32 characters.
        QByteArray raw(20, '\0');
        randombytes_buf(raw.data(), std::size_t(raw.size()));
        const QString secret = base32(raw);
        const QString sessionInfo = randomHex(24);
        // The secret waits here and does not count as a factor yet, so an enrolment that is never
        // finished cannot hold up a password sign-in.
        m_db.prepare(
                "INSERT INTO mfa_enrollments(session_info, uid, secret, expires_at) VALUES(?1, ?2, ?3, ?4)")
            .bind(1, sessionInfo)
            .bind(2, uid)
            .bind(3, secret)
            .bind(4, now + kEnrollmentSeconds)
            .execute();
        return {200,
            QJsonObject {{QStringLiteral("totpSessionInfo"),
                QJsonObject {{QStringLiteral("sharedSecretKey"), secret},
                    {QStringLiteral("verificationCodeLength"), kDigits},
                    {QStringLiteral("hashingAlgorithm"), QStringLiteral("SHA1")},
                    {QStringLiteral("periodSec"), int(kPeriod)}, {QStringLiteral("sessionInfo"), sessionInfo},
                    {QStringLiteral("finalizeEnrollmentTime"), factorTimeText(now + kEnrollmentSeconds)}}}}};
    }
    if (verb == QLatin1String("mfaEnrollment:finalize")) {
        const QJsonObject info = body.value(QLatin1String("totpVerificationInfo")).toObject();
        const QString sessionInfo = info.value(QLatin1String("sessionInfo")).toString();
        db::Statement enrollment = m_db.prepare(
            "SELECT secret, expires_at FROM mfa_enrollments WHERE session_info = ?1 AND uid = ?2");
        enrollment.bind(1, sessionInfo).bind(2, uid);
        // A session that is unknown, belongs to another user or has run out gets the same answer.
        if (!enrollment.step() || enrollment.columnInt64(1) <= now)
            return refused("INVALID_SESSION_INFO");
        const QString secret = enrollment.columnText(0);
        // A wrong code leaves the enrolment in place, so the user can try again until it expires.
        if (!codeMatches(secret, info.value(QLatin1String("verificationCode")).toString(), now))
            return refused("INVALID_CODE");
        // Checked at the end of an enrolment rather than its start, since several may be under way
        // at once. With five factors present the sixth is refused and its enrolment row stays.
        if (factorsOf(uid).size() >= kFactorLimit)
            return refused("SECOND_FACTOR_LIMIT_EXCEEDED");
        m_db.prepare("DELETE FROM mfa_enrollments WHERE session_info = ?1").bind(1, sessionInfo).execute();
        m_db.prepare("INSERT INTO mfa_factors(enrollment_id, uid, secret, display_name, enrolled_at) "
                     "VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, randomHex(12))
            .bind(2, uid)
            .bind(3, secret)
            .bind(4, body.value(QLatin1String("displayName")).toString())
            .bind(5, now)
            .execute();
        return newTokens(uid);
    }
    if (verb == QLatin1String("mfaEnrollment:withdraw")) {
        const QString id = body.value(QLatin1String("mfaEnrollmentId")).toString();
        if (id.isEmpty())
            return refused("MISSING_MFA_ENROLLMENT_ID");
        // The delete below goes by id alone and would not report a miss, so this query first
        // establishes that the factor exists and is the caller's.
        db::Statement found = m_db.prepare("SELECT 1 FROM mfa_factors WHERE enrollment_id = ?1 AND uid = ?2");
        found.bind(1, id).bind(2, uid);
        if (!found.step())
            return refused("MFA_ENROLLMENT_NOT_FOUND");
        m_db.prepare("DELETE FROM mfa_factors WHERE enrollment_id = ?1").bind(1, id).execute();
        return newTokens(uid);
    }
    return refused("OPERATION_NOT_ALLOWED", 404);
}

} // namespace tl::standin
