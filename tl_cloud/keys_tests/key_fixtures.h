#pragma once

// What the key-message tests share: key pairs, raw sealed boxes of crafted
// plaintexts (the fixture for every refusal a real wrap cannot produce) and
// the golden bytes computed outside the code under test.
#include "tl_cloud/account_escrow.h"
#include "tl_cloud/document_manifest.h"
#include "tl_cloud/wire_bytes.h"

#include <QFile>
#include <QHash>

#include <sodium.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tl::cloud::keys_test {

// The account of the golden messages.
inline const QString uid = QStringLiteral("user-ü1");

inline SecretBytes filled(std::size_t size, char fill)
{
    const QByteArray bytes(qsizetype(size), fill);
    return SecretBytes(asBytes(bytes));
}

inline QByteArray plain(const SecretBytes &secret)
{
    return toByteArray(secret.bytes());
}

inline QByteArray lp(const QByteArray &utf8)
{
    QByteArray out;
    appendU32(out, std::uint32_t(utf8.size()));
    return out + utf8;
}

inline QByteArray u32(std::uint32_t value)
{
    QByteArray out;
    appendU32(out, value);
    return out;
}

// An anonymous sealed box of exactly these bytes.
inline QByteArray sealRaw(const QByteArray &bytes, const QByteArray &publicKey)
{
    QByteArray sealed(bytes.size() + qsizetype(crypto_box_SEALBYTES), Qt::Uninitialized);
    EXPECT_EQ(crypto_box_seal(reinterpret_cast<unsigned char *>(sealed.data()), asBytes(bytes).data(),
                  std::size_t(bytes.size()), asBytes(publicKey).data()),
        0);
    return sealed;
}

// What a sealed box holds, opened with the raw library call.
inline QByteArray openRaw(const QByteArray &sealed, const AccountKeyPair &pair)
{
    QByteArray out(sealed.size() - qsizetype(crypto_box_SEALBYTES), Qt::Uninitialized);
    EXPECT_EQ(crypto_box_seal_open(reinterpret_cast<unsigned char *>(out.data()), asBytes(sealed).data(),
                  std::size_t(sealed.size()), asBytes(pair.publicKey).data(), pair.privateKey.data()),
        0);
    return out;
}

// The named lines of key_messages_golden.txt.
inline QByteArray golden(const QString &name)
{
    static const QHash<QString, QByteArray> lines = [] {
        QHash<QString, QByteArray> out;
        QFile file(QStringLiteral(TL_TEST_DATA_DIR "/key_messages_golden.txt"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0)
                out.insert(QString::fromLatin1(line.first(space)), QByteArray::fromHex(line.mid(space + 1)));
        }
        return out;
    }();
    EXPECT_TRUE(lines.contains(name)) << name.toStdString();
    return lines.value(name);
}

// An Ed25519 pair from a seed, so that signatures are fixed bytes.
struct SigningPair {
    QByteArray publicKey;
    SecretBytes secretKey;
};
inline SigningPair signingPair(const QByteArray &seed)
{
    SigningPair pair {QByteArray(32, Qt::Uninitialized), SecretBytes::zeroed(64)};
    EXPECT_EQ(crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(pair.publicKey.data()),
                  pair.secretKey.writableData(), asBytes(seed).data()),
        0);
    return pair;
}
inline SigningPair signingPair()
{
    QByteArray seed(32, Qt::Uninitialized);
    randombytes_buf(seed.data(), 32);
    return signingPair(seed);
}

// first, first + 1, .. as count bytes.
inline QByteArray counting(int first, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out.append(char(first + i));
    return out;
}

// How many lp fields the message is made of, or -1 when it is not only those.
inline int fieldCount(const QByteArray &message)
{
    int count = 0;
    std::size_t offset = 0;
    while (offset < std::size_t(message.size())) {
        const auto field = readLengthPrefixedUtf8(asBytes(message), offset);
        if (!field)
            return -1;
        offset = field->next;
        ++count;
    }
    return count;
}

// The argument a call's KeyMessageArgumentError names, or "" when it succeeds.
inline std::string argumentOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const KeyMessageArgumentError &error) {
        return error.argument();
    }
    return {};
}

template<class Quarantined, class Result> QString reasonOf(const Result &result)
{
    const auto *q = std::get_if<Quarantined>(&result);
    return q ? q->reason : QStringLiteral("<unwrapped>");
}

} // namespace tl::cloud::keys_test
