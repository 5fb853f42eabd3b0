#pragma once

#include "tl_sql/connection.h"

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace tl::standin {

struct BridgeReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = QByteArrayLiteral("application/json");
};

// The bank-feed bridge's routes under /simplefin/: one-time setup tokens
// that are claimed for an access URL with its own user name and password,
// and the accounts answer, the fixture's lines and those added since. Kept
// in the stand-in's database, so a connection outlives a restart. One thread.
class SimpleFinBridge {
public:
    // `origin` gives "http://127.0.0.1:port" once the stand-in listens.
    SimpleFinBridge(const QString &file, QString fixtureFile, std::function<QString()> origin);

    // Whether the path is one of the bridge's.
    [[nodiscard]] static bool serves(const QString &path);
    [[nodiscard]] BridgeReply serve(
        const QString &method, const QString &path, const QByteArray &authorization);

    // Controls: a new setup token; a line on the fixture's account, posted
    // now (false for an account the fixture does not hold).
    [[nodiscard]] QString newSetupToken();
    bool addTransaction(const QString &account, const QString &amount, const QString &payee);

private:
    [[nodiscard]] BridgeReply claim(const QString &id);
    [[nodiscard]] BridgeReply accounts(const QByteArray &authorization);
    [[nodiscard]] BridgeReply createPage();

    db::Connection m_db;
    QString m_fixtureFile;
    std::function<QString()> m_origin;
};

} // namespace tl::standin
