// tillora-cloud-standin: the cloud stand-in as a program, and `ctl` to
// steer a running one through its control port.

#include "tl_cloud_standin/cloud_standin.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextStream>

#include <cstdio>

namespace {

// Hands back 2, so a caller can end with "return fail(...)" and the program's exit status tells a
// script that the call did not succeed. The text goes to stderr, which keeps it out of a token or
// uid captured from stdout.
int fail(const QString &text)
{
    QTextStream(stderr) << text << '\n';
    return 2;
}

// One control call to the running stand-in of DIR; prints its answer.
int control(const QString &dataDir, const QString &route, const QJsonObject &body)
{
    // startControl writes this file with the control port and a token made anew at each start, so
    // it is read again on every call and nothing from an earlier run is kept.
    QFile file(QDir(dataDir).filePath(QStringLiteral("control.json")));
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("no running stand-in: %1 is missing").arg(file.fileName()));
    const QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object();
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/__standin/%2")
                                     .arg(settings.value(QLatin1String("port")).toInt())
                                     .arg(route)));
    // serveControl compares this header with its own token byte for byte. The token is hex text,
    // so the Latin-1 conversion loses nothing.
    request.setRawHeader("X-Standin-Token", settings.value(QLatin1String("token")).toString().toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkAccessManager network;
    // post returns at once and the manager owns the reply, so the manager has to stay alive until
    // the answer has been read below.
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A local event loop turns the asynchronous call into a blocking one. The finished signal
    // comes from this same loop, so connecting before exec is enough not to miss it.
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    // A call that got no HTTP answer has no status attribute, which reads as 0. A refused
    // connection therefore ends here too, reported as an answer of 0 with whatever text there is.
    if (status != 200)
        return fail(
            QStringLiteral("the stand-in answered %1: %2").arg(status).arg(QString::fromUtf8(answer)));
    const QJsonObject object = QJsonDocument::fromJson(answer).object();
    // The shape of the answer picks the output. A text is printed as it came, a token or uid as
    // one bare line that a shell can capture, and another object as indented JSON. An empty
    // object, the answer of calls such as clear or flag, prints nothing.
    if (object.contains(QLatin1String("text")))
        QTextStream(stdout) << object.value(QLatin1String("text")).toString();
    else if (object.contains(QLatin1String("token")))
        QTextStream(stdout) << object.value(QLatin1String("token")).toString() << '\n';
    else if (object.contains(QLatin1String("uid")))
        QTextStream(stdout) << object.value(QLatin1String("uid")).toString() << '\n';
    else if (!object.isEmpty())
        QTextStream(stdout) << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
    return 0;
}

// Reads all options with one parser, then picks the operation by its word and its exact number of
// positional arguments. Each branch turns them into the JSON body that serveControl expects. An
// option the chosen operation does not use is accepted and ignored.
int runControl(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Steers a running stand-in:\n"
        "  fault METHOD GLOB [--status N] [--delay MS] [--drop] [--drop-after BYTES] [--count N]\n"
        "  clear | down SECONDS | up | flag NAME on|off | token UID | dump PATH | ring UID\n"
        "  user add EMAIL PASSWORD | user disable UID | user revoke-tokens UID\n"
        "  mailbox | follow CODE [--new-password P] | totp UID\n"
        "  two-step-reset UID [--not-before ISO]\n"
        "  tamper RECORD | replay RECORD | move RECORD FOLDER\n"
        "    (RECORD: sync_docs/UID/documents/DOC/records/ID; FOLDER: sync_docs/UID/documents/DOC)\n"
        "A fault may carry the error's --message (an identity code).\n"
        "  simplefin token | simplefin add-transaction ACCOUNT AMOUNT PAYEE"));
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("data"), QStringLiteral("The stand-in's data folder."), QStringLiteral("dir")});
    parser.addOption(
        {QStringLiteral("status"), QStringLiteral("Answer with this status."), QStringLiteral("n")});
    parser.addOption({QStringLiteral("delay"), QStringLiteral("Answer this late."), QStringLiteral("ms")});
    parser.addOption({QStringLiteral("drop"), QStringLiteral("Drop the connection unanswered.")});
    parser.addOption({QStringLiteral("drop-after"),
        QStringLiteral("Drop the connection after this many bytes of the answer's body."),
        QStringLiteral("bytes")});
    parser.addOption({QStringLiteral("count"), QStringLiteral("For this many requests."), QStringLiteral("n"),
        QStringLiteral("1")});
    parser.addOption(
        {QStringLiteral("message"), QStringLiteral("The fault's error message."), QStringLiteral("text")});
    parser.addOption({QStringLiteral("new-password"), QStringLiteral("A reset link's new password."),
        QStringLiteral("password")});
    parser.addOption({QStringLiteral("not-before"),
        QStringLiteral("When a two-step reset may run (ISO 8601)."), QStringLiteral("time")});
    parser.addPositionalArgument(QStringLiteral("operation"), QStringLiteral("What to do."));
    // The parser ends the program itself for --help and for an option it does not know, so the
    // code below sees only well-formed arguments. The first element is taken as the program's name
    // and skipped.
    parser.process(arguments);
    const QString dataDir = parser.value(QStringLiteral("data"));
    const QStringList args = parser.positionalArguments();
    if (dataDir.isEmpty() || args.isEmpty())
        return fail(QStringLiteral("usage: tillora-cloud-standin ctl --data DIR OPERATION ..."));
    const QString op = args[0];
    // An absent --status or --delay is sent as 0, which the server reads as "not asked for". Zero
    // is a real value for --drop-after, meaning the head goes out without any body, so its absence
    // is sent as -1. For example, "fault POST *:commit --status 503 --count 2" refuses the next
    // two commits.
    if (op == QLatin1String("fault") && args.size() == 3)
        return control(dataDir, op,
            QJsonObject {{QStringLiteral("method"), args[1]}, {QStringLiteral("path"), args[2]},
                {QStringLiteral("status"), parser.value(QStringLiteral("status")).toInt()},
                {QStringLiteral("delayMs"), parser.value(QStringLiteral("delay")).toInt()},
                {QStringLiteral("drop"), parser.isSet(QStringLiteral("drop"))},
                {QStringLiteral("dropAfterBytes"),
                    parser.isSet(QStringLiteral("drop-after"))
                        ? parser.value(QStringLiteral("drop-after")).toLongLong()
                        : qint64(-1)},
                {QStringLiteral("count"), parser.value(QStringLiteral("count")).toInt()},
                {QStringLiteral("message"), parser.value(QStringLiteral("message"))}});
    if (op == QLatin1String("mailbox") && args.size() == 1)
        return control(dataDir, op, {});
    // The word is "follow" here but the route is "oob", the same one a mailed link points to. The
    // new password travels in the body and stays empty when the code verifies an address.
    if (op == QLatin1String("follow") && args.size() == 2)
        return control(dataDir, QStringLiteral("oob"),
            QJsonObject {{QStringLiteral("code"), args[1]},
                {QStringLiteral("newPassword"), parser.value(QStringLiteral("new-password"))}});
    if (op == QLatin1String("clear") && args.size() == 1)
        return control(dataDir, op, {});
    if (op == QLatin1String("down") && args.size() == 2)
        return control(dataDir, op, QJsonObject {{QStringLiteral("seconds"), args[1].toInt()}});
    // Listening again at once, whatever was left of a down.
    if (op == QLatin1String("up") && args.size() == 1)
        return control(dataDir, QStringLiteral("down"), QJsonObject {{QStringLiteral("seconds"), 0}});
    // Just the exact word "on" turns the flag on; another word in its place, "off" included, turns
    // it off.
    if (op == QLatin1String("flag") && args.size() == 3)
        return control(dataDir, op,
            QJsonObject {
                {QStringLiteral("name"), args[1]}, {QStringLiteral("on"), args[2] == QLatin1String("on")}});
    if (op == QLatin1String("token") && args.size() == 2)
        return control(dataDir, op, QJsonObject {{QStringLiteral("uid"), args[1]}});
    if (op == QLatin1String("user") && args.size() == 4 && args[1] == QLatin1String("add"))
        return control(dataDir, op,
            QJsonObject {{QStringLiteral("op"), args[1]}, {QStringLiteral("email"), args[2]},
                {QStringLiteral("password"), args[3]}});
    // Disabling a user and revoking tokens have the same form, so the second word is passed on as
    // it is, and the server answers 400 for an op it does not know.
    if (op == QLatin1String("user") && args.size() == 3)
        return control(
            dataDir, op, QJsonObject {{QStringLiteral("op"), args[1]}, {QStringLiteral("uid"), args[2]}});
    if (op == QLatin1String("simplefin") && args.size() == 2 && args[1] == QLatin1String("token"))
        return control(dataDir, op, QJsonObject {{QStringLiteral("op"), args[1]}});
    // An amount that begins with a minus sign would be read as options by the parser. It has to
    // come after a bare "--", as in "simplefin add-transaction -- ACCOUNT -4.50 PAYEE".
    if (op == QLatin1String("simplefin") && args.size() == 5 && args[1] == QLatin1String("add-transaction"))
        return control(dataDir, op,
            QJsonObject {{QStringLiteral("op"), args[1]}, {QStringLiteral("account"), args[2]},
                {QStringLiteral("amount"), args[3]}, {QStringLiteral("payee"), args[4]}});
    if ((op == QLatin1String("ring") || op == QLatin1String("totp")) && args.size() == 2)
        return control(dataDir, op, QJsonObject {{QStringLiteral("uid"), args[1]}});
    // Without --not-before an empty string is sent, which the server takes as a request with no
    // waiting time. Whether a given time is valid ISO 8601 is checked there, not here.
    if (op == QLatin1String("two-step-reset") && args.size() == 2)
        return control(dataDir, op,
            QJsonObject {{QStringLiteral("uid"), args[1]},
                {QStringLiteral("notBefore"), parser.value(QStringLiteral("not-before"))}});
    // Both answer an empty object when done, so success prints nothing and a missing record shows
    // up as an answer of 404.
    if ((op == QLatin1String("tamper") || op == QLatin1String("replay")) && args.size() == 2)
        return control(dataDir, op, QJsonObject {{QStringLiteral("path"), args[1]}});
    if (op == QLatin1String("move") && args.size() == 3)
        return control(
            dataDir, op, QJsonObject {{QStringLiteral("path"), args[1]}, {QStringLiteral("to"), args[2]}});
    if (op == QLatin1String("dump") && args.size() == 2)
        return control(dataDir, op, QJsonObject {{QStringLiteral("path"), args[1]}});
    // A known word with the wrong number of arguments lands here as well, since each branch above
    // tests the count together with the word.
    return fail(QStringLiteral("unknown or incomplete operation: ") + op);
}

} // namespace

// Runs either as the client of a running instance, when the first argument is "ctl", or as the
// server. The server's steps depend on each other: both ports listen first, then the seed is
// stored, and the configuration is written last because it holds the address that listening
// settled.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tillora-cloud-standin"));
    QStringList arguments = QCoreApplication::arguments();
    // "ctl" counts only as the very first argument. Taking it out makes the operation the first
    // positional one: "ctl --data D up" becomes "--data D up", and runControl finds "up" in
    // args[0].
    if (arguments.size() > 1 && arguments[1] == QLatin1String("ctl")) {
        arguments.removeAt(1);
        return runControl(arguments);
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The cloud stand-in on 127.0.0.1."));
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("data"), QStringLiteral("Where the store lives."), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("The port."), QStringLiteral("port"),
        QStringLiteral("8790")});
    parser.addOption({QStringLiteral("control-port"), QStringLiteral("The control port (0: any)."),
        QStringLiteral("port"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("project"), QStringLiteral("The project id."), QStringLiteral("id"),
        QStringLiteral("demo-local")});
    parser.addOption(
        {QStringLiteral("seed"), QStringLiteral("Seed data: demo, or two-users (demo and a second account)."),
            QStringLiteral("name")});
    parser.addOption({QStringLiteral("request-log"),
        QStringLiteral("Append one line a request (ms, method, path) to this file."),
        QStringLiteral("file")});
    parser.process(app);
    const QString dataDir = parser.value(QStringLiteral("data"));
    if (dataDir.isEmpty())
        return fail(QStringLiteral("usage: tillora-cloud-standin --data DIR [--port 8790] [--seed demo]"));
    const QString seed = parser.value(QStringLiteral("seed"));
    const bool twoUsers = seed == QLatin1String("two-users");
    if (!seed.isEmpty() && seed != QLatin1String("demo") && !twoUsers)
        return fail(QStringLiteral("unknown seed: ") + seed);

    // Started before the constructor, so the time printed at the end covers opening the store,
    // listening and seeding.
    QElapsedTimer started;
    started.start();
    // A port of 0 lets the system choose a free one; origin() gives the chosen one once start has
    // succeeded.
    tl::standin::CloudStandin standin({.dataDir = dataDir,
        .port = quint16(parser.value(QStringLiteral("port")).toUInt()),
        .project = parser.value(QStringLiteral("project")),
        .requestLog = parser.value(QStringLiteral("request-log"))});
    if (!standin.start())
        return fail(
            QStringLiteral("cannot listen on 127.0.0.1:%1").arg(parser.value(QStringLiteral("port"))));
    if (!standin.startControl(quint16(parser.value(QStringLiteral("control-port")).toUInt())))
        return fail(QStringLiteral("cannot open the control port"));
    // Stays empty without a seed, and that is what the output below tests before it prints the
    // demo user.
    QString demoPassword;
    if (seed == QLatin1String("demo") || twoUsers)
        demoPassword = standin.seedDemo();
    // The other party of a shared split, for a second instance.
    if (twoUsers)
        (void)standin.addUser(QStringLiteral("friend@example.test"), demoPassword);
    // Has to follow start: until the port listens, origin() ends in ":0", and clients would read
    // that from the file.
    standin.writeCloudConfig();
    QTextStream(stdout) << "cloud stand-in on " << standin.origin() << ", project " << standin.project()
                        << ", control port " << standin.controlPort() << ", ready in " << started.elapsed()
                        << " ms\n"
                        << "  config: " << QDir(dataDir).filePath(QStringLiteral("cloud.ini")) << '\n';
    if (!demoPassword.isEmpty())
        QTextStream(stdout) << "  demo user: demo@example.test, password " << demoPassword << '\n';
    if (twoUsers)
        QTextStream(stdout) << "  second user: friend@example.test, the same password\n";
    // Pushes the text out before the event loop takes over, so a script that waits on a pipe for
    // the ready line gets it.
    QTextStream(stdout).flush();
    return app.exec();
}
