/*
 * Answers the bridge's three routes from an SQLite database and a fixture file of accounts. A
 * setup token is the base64 form of a claim URL; posting to that URL once creates a user and
 * returns an access URL with the name and password in it. Those credentials then open the accounts
 * answer, which is the fixture with the added transactions merged in. Tokens, users and added
 * lines live in the database, and the fixture is read again for each accounts request, so edits to
 * it show without a restart.
 */
#include "simplefin_bridge.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <sodium.h>

namespace tl::standin {

namespace {

// The closing slash matters: a path of just "/simplefin" is not the bridge's.
const QString kBridgePrefix = QStringLiteral("/simplefin/");

// Two characters come out per byte, so 16 bytes give 32. The constructor has started libsodium
// before this can be called.
QString bridgeRandomHex(int bytes)
{
    QByteArray raw(bytes, '\0');
    randombytes_buf(raw.data(), std::size_t(raw.size()));
    return QString::fromLatin1(raw.toHex());
}

bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    // sodium_memcmp reads the same length from both sides and takes the same time wherever they
    // differ, so the sizes must be found equal first.
    return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), std::size_t(a.size())) == 0;
}

BridgeReply plainReply(int status, const char *body)
{
    return {status, QByteArray(body), QByteArrayLiteral("text/plain")};
}

} // namespace

SimpleFinBridge::SimpleFinBridge(const QString &file, QString fixtureFile, std::function<QString()> origin)
    : m_db(file)
    , m_fixtureFile(std::move(fixtureFile))
    , m_origin(std::move(origin))
{
    // A positive result means libsodium was already started, so only a negative one is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    m_db.exec("PRAGMA journal_mode=WAL");
    // Existing tables and their rows are kept from an earlier run. SQLite numbers seq itself when
    // an insert leaves it out, and that number later gives the added lines their order and ids.
    m_db.exec(R"(
        CREATE TABLE IF NOT EXISTS simplefin_claims(id TEXT PRIMARY KEY, used INTEGER NOT NULL DEFAULT 0);
        CREATE TABLE IF NOT EXISTS simplefin_users(name TEXT PRIMARY KEY, password TEXT NOT NULL);
        CREATE TABLE IF NOT EXISTS simplefin_added(seq INTEGER PRIMARY KEY, account TEXT NOT NULL,
            posted INTEGER NOT NULL, amount TEXT NOT NULL, payee TEXT NOT NULL);
    )");
}

bool SimpleFinBridge::serves(const QString &path)
{
    return path.startsWith(kBridgePrefix);
}

BridgeReply SimpleFinBridge::serve(
    const QString &method, const QString &path, const QByteArray &authorization)
{
    // The prefix is cut off by length without a check, so the caller must have asked serves()
    // first.
    const QString rest = path.mid(kBridgePrefix.size());
    // A known path with the wrong method matches no branch and ends in the 404 below, such as a
    // GET on a claim. The 6 is the length of "claim/".
    if (rest.startsWith(QLatin1String("claim/")) && method == QLatin1String("POST"))
        return claim(rest.mid(6));
    if (rest == QLatin1String("accounts") && method == QLatin1String("GET"))
        return accounts(authorization);
    if (rest == QLatin1String("create") && method == QLatin1String("GET"))
        return createPage();
    return plainReply(404, "Not Found");
}

// The id is stored as unused before the token is handed out, since claim() accepts only ids it
// finds in the table.
QString SimpleFinBridge::newSetupToken()
{
    const QString id = bridgeRandomHex(16);
    m_db.prepare("INSERT INTO simplefin_claims(id) VALUES(?1)").bind(1, id).execute();
    const QString claimUrl = m_origin() + kBridgePrefix + QStringLiteral("claim/") + id;
    return QString::fromLatin1(claimUrl.toUtf8().toBase64());
}

BridgeReply SimpleFinBridge::claim(const QString &id)
{
    // Used once: the second claim of the same token is refused as the real bridge refuses it.
    db::Statement unused = m_db.prepare("UPDATE simplefin_claims SET used = 1 WHERE id = ?1 AND used = 0");
    // The update is check and mark in one step: it changes a row only if the id exists and is
    // still unused, so an unknown id and a spent one get the same 403.
    unused.bind(1, id).execute();
    // Must be read before the insert below, which sets the count anew.
    if (m_db.changes() != 1)
        return plainReply(403, "Forbidden");
    const QString name = QStringLiteral("user") + bridgeRandomHex(6);
    const QString password = bridgeRandomHex(16);
    m_db.prepare("INSERT INTO simplefin_users(name, password) VALUES(?1, ?2)")
        .bind(1, name)
        .bind(2, password)
        .execute();
    const QString origin = m_origin();
    const QString accessUrl = origin.left(7) + name + QLatin1Char(':') + password + QLatin1Char('@')
        + origin.mid(7) + QStringLiteral("/simplefin");
    return {200, accessUrl.toUtf8(), QByteArrayLiteral("text/plain")};
}

// Answers 401 when no name and password can be read from the header, 403 when they match no user,
// and 500 when the fixture cannot be opened.
BridgeReply SimpleFinBridge::accounts(const QByteArray &authorization)
{
    if (!authorization.startsWith("Basic "))
        return plainReply(401, "Unauthorized");
    // With this option a stray character makes the decoding fail instead of being skipped, and the
    // failure becomes a colon position of -1, so it ends in the same 401 as a missing colon.
    const auto decoded = QByteArray::fromBase64Encoding(
        authorization.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    const qsizetype colon = decoded ? decoded.decoded.indexOf(':') : -1;
    if (colon < 0)
        return plainReply(401, "Unauthorized");
    db::Statement user = m_db.prepare("SELECT password FROM simplefin_users WHERE name = ?1");
    // The first colon divides the two parts, so a password may contain colons but a name may not.
    user.bind(1, QString::fromUtf8(decoded.decoded.left(colon)));
    if (!user.step() || !sameSecret(user.columnText(0).toUtf8(), decoded.decoded.mid(colon + 1)))
        return plainReply(403, "Forbidden");

    QFile fixture(m_fixtureFile);
    if (!fixture.open(QIODevice::ReadOnly))
        return plainReply(500, "the fixture is missing");
    QJsonObject answer = QJsonDocument::fromJson(fixture.readAll()).object();
    QJsonArray accounts = answer.value(QLatin1String("accounts")).toArray();
    db::Statement added
        = m_db.prepare("SELECT seq, account, posted, amount, payee FROM simplefin_added ORDER BY seq");
    while (added.step()) {
        // An added line whose account is no longer in the fixture matches nothing here and is left
        // out of the answer.
        for (qsizetype i = 0; i < accounts.size(); ++i) {
            QJsonObject account = accounts[i].toObject();
            if (account.value(QLatin1String("id")).toString() != added.columnText(1))
                continue;
            QJsonArray lines = account.value(QLatin1String("transactions")).toArray();
            // The id comes from the row number, ADDED-1 for the first row, so it stays the same
            // from one request to the next. The payee also serves as the description.
            lines.append(
                QJsonObject {{QStringLiteral("id"), QStringLiteral("ADDED-%1").arg(added.columnInt64(0))},
                    {QStringLiteral("posted"), added.columnInt64(2)},
                    {QStringLiteral("amount"), added.columnText(3)},
                    {QStringLiteral("payee"), added.columnText(4)},
                    {QStringLiteral("description"), added.columnText(4)}});
            // Qt's JSON objects and arrays are copies, so the longer list has to be put back into
            // the account, and the account into the array, or the new line would be lost.
            account.insert(QStringLiteral("transactions"), lines);
            accounts[i] = account;
        }
    }
    // The fixture's other top-level keys pass through unchanged.
    answer.insert(QStringLiteral("accounts"), accounts);
    return {200, QJsonDocument(answer).toJson(QJsonDocument::Compact)};
}

BridgeReply SimpleFinBridge::createPage()
{
    // Each load of the page stores a new token; earlier ones that were not claimed stay valid.
    const QString token = newSetupToken();
    const QString page = QStringLiteral(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>SimpleFIN setup token</title></head>"
        "<body><h1>Your setup token</h1><p>Paste it into the application. It can be used once.</p>"
        "<pre style=\"white-space: pre-wrap; word-break: break-all\">%1</pre></body></html>")
                             .arg(token);
    return {200, page.toUtf8(), QByteArrayLiteral("text/html; charset=utf-8")};
}

bool SimpleFinBridge::addTransaction(const QString &account, const QString &amount, const QString &payee)
{
    // Allows a minus sign, digits and a fraction with digits on both sides of the point: "-12.50"
    // and "7" pass, "+5", ".5" and "1,000" do not. The amount is stored as text, so "12.50" keeps
    // its last zero.
    static const QRegularExpression number(QStringLiteral(R"(^-?\d+(\.\d+)?$)"));
    if (!number.match(amount).hasMatch())
        return false;
    QFile fixture(m_fixtureFile);
    if (!fixture.open(QIODevice::ReadOnly))
        return false;
    bool known = false;
    for (const QJsonValue &entry :
        QJsonDocument::fromJson(fixture.readAll()).object().value(QLatin1String("accounts")).toArray())
        known = known || entry.toObject().value(QLatin1String("id")).toString() == account;
    // Without this check a row would be stored that accounts() could not place under any account.
    if (!known)
        return false;
    m_db.prepare("INSERT INTO simplefin_added(account, posted, amount, payee) VALUES(?1, ?2, ?3, ?4)")
        .bind(1, account)
        .bind(2, QDateTime::currentSecsSinceEpoch())
        .bind(3, amount)
        .bind(4, payee)
        .execute();
    return true;
}

} // namespace tl::standin
