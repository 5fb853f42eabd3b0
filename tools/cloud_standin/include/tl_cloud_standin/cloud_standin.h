#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tl::standin {

struct StandinOptions {
    QString dataDir; // holds standin.db, cloud.ini and control.json
    quint16 port = 0; // 0: any free port
    QString project = QStringLiteral("demo-local");
    // One line a request, "MS METHOD PATH" (the time in ms since the epoch,
    // the path without its query); empty: none kept.
    QString requestLog = {};
};

// One injected fault: the next `count` requests whose method and path match
// are answered with `status`, or answered `delayMs` late (after being
// applied), or have their connection dropped unanswered, or dropped after
// the first `dropAfterBytes` bytes of the answer's body.
struct Fault {
    QString method = QStringLiteral("*"); // "GET", "POST", or "*"
    QString pathGlob = QStringLiteral("*"); // over the decoded path, "*" crosses "/"
    int status = 0;
    int delayMs = 0;
    bool drop = false;
    qint64 dropAfterBytes = -1;
    int count = 1;
    QString message = {}; // the error's message (an identity route's code); empty: a generic one
};

// One out-of-band e-mail the identity routes sent, as the mailbox lists it.
struct StandinMail {
    QString to;
    QString requestType; // "PASSWORD_RESET" or "VERIFY_EMAIL"
    QString code;
    QString link; // on the control port; empty while it is closed
};

// The cloud document store on 127.0.0.1, kept in DIR/standin.db, with the
// rules of the real service that the client depends on and the faults the
// tests need. Answers on the thread that made it; tests drive it in-process
// and the program `tillora-cloud-standin` runs the same object.
class CloudStandin : public QObject {
public:
    explicit CloudStandin(StandinOptions options, QObject *parent = nullptr);
    ~CloudStandin() override;

    // Listens on 127.0.0.1; false when the port is taken.
    [[nodiscard]] bool start();
    [[nodiscard]] quint16 port() const;
    // "http://127.0.0.1:port".
    [[nodiscard]] QString origin() const;
    [[nodiscard]] const QString &project() const;

    // --- control ---------------------------------------------------------
    void addFault(Fault fault);
    void clearFaults();
    // Refuses connections for the given time, then listens again on the same port.
    void down(std::chrono::milliseconds duration);
    // feature_flags/{name} with its "enabled" field.
    void setFlag(const QString &name, bool on);
    // A signed ID token for uid; a negative lifetime gives an expired one.
    [[nodiscard]] QString mintToken(
        const QString &uid, std::chrono::seconds lifetime = std::chrono::hours(1));
    // Identity: a user with an e-mail and a password (its uid; nothing when
    // the e-mail is taken), a user refused from now on, and a user's refresh
    // tokens refused from now on. The API key the identity routes want.
    std::optional<QString> addUser(const QString &email, const QString &password);
    void disableUser(const QString &uid);
    void revokeTokens(const QString &uid);
    [[nodiscard]] const QString &apiKey() const;
    // The code the user's authenticator app shows now, for the factor or
    // enrolment that began last; nothing without either.
    [[nodiscard]] std::optional<QString> currentCode(const QString &uid);
    // The e-mails not yet followed, oldest first, and following one: a
    // verification verifies, a reset sets the new password and ends the
    // user's refresh tokens. The service's error code, or nothing when done.
    [[nodiscard]] QList<StandinMail> mailbox() const;
    std::optional<QString> followLink(const QString &code, const QString &newPassword = {});
    // The stored document at a relative path, as the store answers it; none when absent.
    [[nodiscard]] std::optional<QJsonObject> dump(const QString &path);
    // Support was asked to turn off the user's two-step sign-in: the notice
    // reads requested, or waiting until notBefore. The account API's cancel
    // route answers for it.
    void requestTwoStepReset(const QString &uid, const std::optional<QDateTime> &notBefore = std::nullopt);
    // The user's ring devices as a table for people.
    [[nodiscard]] QString ringTable(const QString &uid);
    // Writes a document as it is, past the rules.
    void put(const QString &path, const QJsonObject &fields);
    // A sync record's stored copy altered behind its writer's back, each
    // written with a new server time so a pull after its cursor meets it.
    // `documentPath` is the record's path under the documents root,
    // "sync_docs/{uid}/documents/{doc}/records/{id}". tamper flips one byte
    // of its `ct`; replay writes back the version the last commit replaced
    // (false without a record, or without an earlier version); move copies
    // it, under its id, into another document's folder
    // ("sync_docs/{uid}/documents/{doc}") and gives the copy's path.
    bool tamper(const QString &documentPath);
    bool replay(const QString &documentPath);
    std::optional<QString> move(const QString &documentPath, const QString &toFolder);
    // The seed named "demo": the sync flag on and the user demo@example.test,
    // whose password it gives back.
    QString seedDemo();
    // DIR/cloud.ini: the [cloud] project, API key and addresses, and [feeds].
    void writeCloudConfig() const;
    // A second port on 127.0.0.1 for the control calls, its token in
    // DIR/control.json. False when it cannot listen.
    [[nodiscard]] bool startControl(quint16 port = 0);
    [[nodiscard]] quint16 controlPort() const;

    // The bank-feed bridge: a new one-time setup token, and a line posted now
    // on one of its fixture's accounts (false for an account it does not hold
    // or an amount that is no decimal).
    [[nodiscard]] QString simpleFinSetupToken();
    bool addSimpleFinTransaction(const QString &account, const QString &amount, const QString &payee);

    // The split invites: every one minted so far expires now; what each claim token begins with.
    void expireSplitInvites();
    [[nodiscard]] const QString &splitClaimPrefix() const;

    // Requests answered or refused so far (the faults count too).
    [[nodiscard]] int requestCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The largest request body served, and the deepest JSON nesting.
inline constexpr qint64 kMaxRequestBytes = 16 * 1024 * 1024;
inline constexpr int kMaxJsonDepth = 64;

// The JSON of a request body, or nothing for one that is too deep or does not parse.
[[nodiscard]] std::optional<QJsonValue> parseRequestJson(const QByteArray &body);

} // namespace tl::standin
