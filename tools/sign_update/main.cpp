// sign-update: makes a signing key pair, signs a release and lays out an
// update feed folder that the stand-in serves.
//
//   sign-update keygen KEYFILE
//   sign-update publish --key KEYFILE --feed DIR --base-url URL --version V
//       --sequence N --archive FILE [--platform P] [--channel C]
#include "tl_update_publish/feed_publisher.h"

#include "tl_update/manifest.h"
#include "tl_update/update_trust.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <cstdio>
#include <exception>

namespace {

int fail(const char *text)
{
    // Errors go to stderr, leaving stdout to the public key that keygen prints; every failure ends
    // with exit code 2.
    std::fprintf(stderr, "sign-update: %s\n", text);
    return 2;
}

// Stores only the secret half, as one line of hex; the public half goes to stdout and can be
// recovered from the secret later.
int keygen(const QString &path)
{
    const tl::update::SigningKeyPair keys = tl::update::SigningKeyPair::generate();
    // QSaveFile writes to a temporary file and renames it in commit(), so a failed run leaves an
    // existing key file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail("cannot write the key file");
    // Access is narrowed to the owner before the secret is written, not after.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(keys.secretKey.toHex() + '\n');
    // commit() also returns false when the earlier write failed, so this one check covers both.
    if (!file.commit())
        return fail("cannot write the key file");
    std::printf("%s\n", keys.publicKey.toHex().constData());
    return 0;
}

int publish(const QHash<QString, QString> &options)
{
    // Only presence is checked here; --platform and --channel may be left out because they have
    // defaults below.
    for (const char *needed : {"key", "feed", "base-url", "version", "sequence", "archive"}) {
        if (!options.contains(QLatin1String(needed)))
            return fail("publish needs --key, --feed, --base-url, --version, --sequence and --archive");
    }
    QFile keyFile(options.value(QStringLiteral("key")));
    if (!keyFile.open(QIODevice::ReadOnly))
        return fail("cannot read the key file");
    tl::update::SigningKeyPair keys;
    // trimmed() drops the newline keygen adds: 128 hex digits decode to the 64 bytes checked next.
    keys.secretKey = QByteArray::fromHex(keyFile.readAll().trimmed());
    if (keys.secretKey.size() != 64)
        return fail("the key file does not hold a secret key");
    keys.publicKey = keys.secretKey.right(32); // libsodium keeps the public half at the end
    // toLongLong() gives 0 for text it cannot parse, and 0 is a valid sequence, so this flag is
    // what tells "abc" from "0".
    bool numeric = false;
    tl::update::FeedRelease release {
        .channel = options.value(QStringLiteral("channel"), QStringLiteral("stable")),
        .version = options.value(QStringLiteral("version")),
        .sequence = options.value(QStringLiteral("sequence")).toLongLong(&numeric),
        .platform = options.value(QStringLiteral("platform"), tl::update::currentPlatformName()),
        .archivePath = options.value(QStringLiteral("archive")),
        .baseUrl = options.value(QStringLiteral("base-url")),
    };
    if (!numeric || release.sequence < 0)
        return fail("--sequence is a whole number of 0 or more");
    // The channel becomes a folder name under the feed and a part of the download URL, so it must
    // not carry separators.
    if (!tl::update::isSafePathPart(release.version) || !tl::update::isSafePathPart(release.channel))
        return fail("--version and --channel hold letters, digits and . _ + - only");
    // publishRelease reports trouble by throwing; this turns it into the same message and exit
    // code as the other failures.
    try {
        (void)tl::update::publishRelease(
            options.value(QStringLiteral("feed")), release, keys, tl::update::embeddedDomainTag());
    } catch (const std::exception &e) {
        return fail(e.what());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == QLatin1String("keygen"))
        return keygen(args[2]);
    if (args.size() >= 2 && args[1] == QLatin1String("publish")) {
        QHash<QString, QString> options;
        // Options are read in pairs: "--key k.hex" at positions 2 and 3 is stored as "key" with
        // "k.hex". A repeated option keeps its last value.
        for (qsizetype i = 2; i + 1 < args.size(); i += 2) {
            if (!args[i].startsWith(QLatin1String("--")))
                return fail("options are --name value");
            options.insert(args[i].mid(2), args[i + 1]);
        }
        return publish(options);
    }
    return fail("usage: sign-update keygen KEYFILE | sign-update publish --key KEYFILE --feed DIR "
                "--base-url URL --version V --sequence N --archive FILE [--platform P] [--channel C]");
}
