#pragma once

#include "tl_models/legacy_import/tlj/tlj_container.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tl {

// What the person typed for a data file. Never printed: its text form hides both.
struct TljSecrets {
    std::optional<QString> password;
    std::optional<QString> hostName;
    [[nodiscard]] QString toString() const { return QStringLiteral("TljSecrets(<hidden>)"); }
};

// The plain store bytes, exactly the header's plain length.
struct TljOpened {
    QByteArray store;
};

// The fixed text at the head of every file's key string. It is a setting of
// the installation, never a constant of the program: with it empty no file opens.
struct TljKeyText {
    QString text;
    [[nodiscard]] bool isEmpty() const { return text.isEmpty(); }
};

// The whole file and the typed secrets to the plain store; throws TljException.
[[nodiscard]] TljOpened openTlj(const QByteArray &bytes, const TljSecrets &secrets, const TljKeyText &key);

[[nodiscard]] TljField32 sha256Of(const QByteArray &bytes);
// The text through the Western European code page and back, as UTF-16LE bytes.
[[nodiscard]] QByteArray utf16LeOfAnsi(const QString &text);
// The code page bytes of the text as upper-case hexadecimal digits.
[[nodiscard]] QString passwordHex(const QString &text);
// None when the file keeps no password check value.
[[nodiscard]] std::optional<bool> passwordMatches(const TljHeader &header, const QString &password);
// The form of the computer name the file accepts, or none.
[[nodiscard]] std::optional<QString> hostMatches(const TljHeader &header, const QString &name);
[[nodiscard]] QString tljKeyString(const TljHeader &header, const TljKeyText &key,
    const std::optional<QString> &hostForm, const std::optional<QString> &passwordPart);
[[nodiscard]] TljField32 deriveTljKey(const TljField32 &salt, const QString &keyString);
// AES-256 in the file's counter mode: the first four counter bytes count up
// (little-endian, wrapping), the other twelve stay. Encrypts and decrypts alike.
[[nodiscard]] QByteArray aesCtrVintra(const TljField32 &key, const TljField32 &salt, const QByteArray &data);
// The zlib stream inflated into at most `plainLength` bytes; throws damaged.
[[nodiscard]] QByteArray inflateTljStore(const QByteArray &plain, std::uint32_t plainLength);

} // namespace tl
