// tl_auth_probe: the identity client from a shell, outside the application,
// against the services cloud.ini names (TL_CLOUD_CONFIG or --config) and the
// operating system's credential store.
//
//   tl_auth_probe sign-in EMAIL   the password is read from standard input
//   tl_auth_probe sign-up EMAIL
//   tl_auth_probe restore         signs in again with the stored session
//   tl_auth_probe sign-out
//
// Prints the signed-in user's id, or "signed out"; never a token.

#include "tl_app/keychain_credential_store.h"
#include "tl_auth/rest_auth_service.h"
#include "tl_cloud_rest/cloud_config.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

using namespace tl;

namespace {

int fail(const QString &text)
{
    QTextStream(stderr) << text << '\n';
    return 2;
}

// One line of standard input, not echoed when it is a terminal, in guarded
// memory.
SecretBytes readPassword()
{
    termios saved {};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::cerr << "Password: " << std::flush;
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    SecretBytes line = SecretBytes::zeroed(1024);
    std::size_t size = 0;
    for (int c = std::getchar(); c != EOF && c != '\n' && size < line.size(); c = std::getchar())
        line.writableData()[size++] = static_cast<unsigned char>(c);
    line.shrink(size);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << '\n';
    }
    return line;
}

// Runs the event loop until the task is done; rethrows its failure.
template<class T> void run(QCoro::Task<T> task)
{
    QCoro::waitFor(std::move(task));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tl_auth_probe"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Signs in, restores and signs out through the identity client."));
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("config"), QStringLiteral("The cloud.ini to read."), QStringLiteral("file")});
    parser.addPositionalArgument(
        QStringLiteral("operation"), QStringLiteral("sign-in EMAIL | sign-up EMAIL | restore | sign-out"));
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return fail(
            QStringLiteral("usage: tl_auth_probe sign-in EMAIL | sign-up EMAIL | restore | sign-out"));
    const QString file = parser.isSet(QStringLiteral("config")) ? parser.value(QStringLiteral("config"))
                                                                : cloud::cloudConfigPath(QString());
    const std::optional<cloud::CloudConfig> config = cloud::readCloudConfig(file);
    if (!config || !config->identity || !config->tokens)
        return fail(QStringLiteral("no identity service is configured (TL_CLOUD_CONFIG or --config)"));

    net::QtHttpClient http;
    KeychainCredentialStore credentials;
    auth::CredentialRefreshTokenStore tokens(credentials);
    auth::RestAuthService service(
        {.endpoints = {.identity = *config->identity, .tokens = *config->tokens, .apiKey = config->apiKey},
            .http = http,
            .store = tokens,
            .clock = systemClock()});
    const QString op = args[0];
    try {
        if ((op == QLatin1String("sign-in") || op == QLatin1String("sign-up")) && args.size() == 2) {
            SecretBytes password = readPassword();
            if (op == QLatin1String("sign-in"))
                run(service.signInWithEmailAndPassword(args[1], std::move(password)));
            else
                run(service.signUp(args[1], std::move(password)));
        } else if (op == QLatin1String("restore") && args.size() == 1) {
            run(service.restoreSession());
        } else if (op == QLatin1String("sign-out") && args.size() == 1) {
            run(service.signOut());
        } else {
            return fail(QStringLiteral("unknown or incomplete operation: ") + op);
        }
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
    const AuthSession session = service.current();
    QTextStream out(stdout);
    if (session.userId)
        out << *session.userId
            << (service.sessionIsKept() ? "" : " (this run only: the credential store refused it)") << '\n';
    else
        out << "signed out"
            << (session.endedBecause ? QStringLiteral(" (") + *session.endedBecause + u')' : QString())
            << '\n';
    return session.userId || op == QLatin1String("sign-out") ? 0 : 1;
}
