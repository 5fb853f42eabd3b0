/*
 * Opens a .tlj file: it checks the password and computer name, derives the key, decrypts the
 * payload and inflates it where needed. openTlj drives the steps, from parseTlj through the
 * optional stored hashes to tljDecryptOnce, where a match with plainHash shows that the key was
 * right. The stored checks and the key share one scheme, SHA-256 over a salt followed by UTF-16LE
 * text. Problems with the file or the secrets come out as TljException, while a failing OpenSSL
 * call or inflate set-up is a std::runtime_error.
 */
#include "tl_models/legacy_import/tlj/tlj_open.h"

#include "tl_models/legacy_import/legacy_text.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tl {
namespace {

[[noreturn]] void tljDamaged() { throw TljException(TljProblem::damaged); }

// Every byte compared, no early exit.
bool tljSame(const TljField32 &a, const TljField32 &b) noexcept
{
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= a[i] ^ b[i];
    return diff == 0;
}

TljField32 tljSalted(const TljField32 &salt, const QByteArray &tail)
{
    QByteArray input(reinterpret_cast<const char *>(salt.data()), qsizetype(salt.size()));
    input += tail;
    return sha256Of(input);
}

bool tljCheck(const TljHeader &header, const TljField32 &check, const QString &candidate)
{
    return tljSame(tljSalted(header.secretSalt, utf16LeOfAnsi(candidate)), check);
}

// An empty result means that the hash did not match; a wrong key and altered data look the same
// here, and openTlj sorts them out afterwards.
std::optional<QByteArray> tljDecryptOnce(const TljFile &file, const TljKeyText &key,
    const std::optional<QString> &hostForm, const std::optional<QString> &passwordPart)
{
    const TljField32 aesKey
        = deriveTljKey(file.header.keySalt, tljKeyString(file.header, key, hostForm, passwordPart));
    QByteArray plain = aesCtrVintra(aesKey, file.header.keySalt, file.payload);
    // The decrypted bytes run back to front and plainHash covers them in restored order, so the
    // reversal has to come before the hash.
    std::reverse(plain.begin(), plain.end());
    if (!tljSame(sha256Of(plain), file.header.plainHash))
        return std::nullopt;
    return plain;
}

} // namespace

TljField32 sha256Of(const QByteArray &bytes)
{
    TljField32 out {};
    unsigned int size = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), out.data(), &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return out;
}

QByteArray utf16LeOfAnsi(const QString &text)
{
    // The trip through Windows-1252 ties the hashed text to that code page. Each UTF-16 unit then
    // gives two bytes, low byte first, so U+20AC becomes AC 20.
    const QString round = decodeWindows1252(encodeWindows1252(text));
    QByteArray out;
    out.reserve(round.size() * 2);
    for (const QChar c : round) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// Spells the Windows-1252 bytes as upper-case hex, two digits per byte: "Az" gives "417A".
QString passwordHex(const QString &text)
{
    return QString::fromLatin1(encodeWindows1252(text).toHex().toUpper());
}

// No value means that the file holds no hash to compare with, which is not the same as false. The
// hex spelling is tried first, then the password as typed.
std::optional<bool> passwordMatches(const TljHeader &header, const QString &password)
{
    if (!header.hasPasswordHash())
        return std::nullopt;
    return tljCheck(header, header.passwordHash, passwordHex(password))
        || tljCheck(header, header.passwordHash, password);
}

// Returns the spelling that matched, not just a yes, because the key string must contain that
// exact form. Without a stored hash the name comes back unchanged and the decryption has to prove
// it.
std::optional<QString> hostMatches(const TljHeader &header, const QString &name)
{
    if (!header.hasHostHash())
        return name;
    QStringList names {name};
    if (name.size() > 15)
        names << name.left(15);
    for (const QString &candidate : names) {
        QStringList forms;
        // Duplicates are left out, so "PC1" is tried as PC1 and pc1 only.
        for (const QString &form : {candidate, candidate.toUpper(), candidate.toLower()})
            if (!forms.contains(form))
                forms << form;
        for (const QString &form : forms)
            if (tljCheck(header, header.hostHash, form))
                return form;
    }
    return std::nullopt;
}

// Joins the key text, the password part, two tabs and the host form. With K, P and H that is K P
// tab tab H without spaces; the tabs stay even when the file uses neither password nor host.
QString tljKeyString(const TljHeader &header, const TljKeyText &key, const std::optional<QString> &hostForm,
    const std::optional<QString> &passwordPart)
{
    QString out = key.text;
    if (header.hasPassword())
        out += passwordPart.value_or(QString());
    out += QStringLiteral("\t\t");
    if (header.hasHost())
        out += hostForm.value_or(QString());
    return out;
}

TljField32 deriveTljKey(const TljField32 &salt, const QString &keyString)
{
    return tljSalted(salt, utf16LeOfAnsi(keyString));
}

// Counter mode built by hand on ECB, because the counter here is the little-endian number in the
// first four bytes of the block, while OpenSSL's own CTR mode counts big-endian over all 16. The
// same XOR encrypts and decrypts, so the cipher is set to encrypt.
QByteArray aesCtrVintra(const TljField32 &key, const TljField32 &salt, const QByteArray &data)
{
    QByteArray out(data.size(), Qt::Uninitialized);
    if (data.isEmpty())
        return out;
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, 1) != 1)
        throw std::runtime_error("AES set-up failed");
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::uint32_t first = std::uint32_t(salt[0]) | std::uint32_t(salt[1]) << 8 | std::uint32_t(salt[2]) << 16
        | std::uint32_t(salt[3]) << 24;
    // The key stream a chunk at a time: counters in, their encryption out.
    constexpr qsizetype kChunkBlocks = 4096;
    std::vector<unsigned char> counters(size_t(kChunkBlocks) * 16);
    std::vector<unsigned char> stream(counters.size());
    const qsizetype blocks = (data.size() + 15) / 16;
    for (qsizetype start = 0; start < blocks; start += kChunkBlocks) {
        const qsizetype n = std::min(kChunkBlocks, blocks - start);
        for (qsizetype k = 0; k < n; ++k) {
            unsigned char *c = counters.data() + k * 16;
            // Wraps at 32 bits with no carry into the other twelve bytes, which stay equal to salt
            // bytes 4 to 15: after FFFFFFFF comes 00000000.
            const std::uint32_t v = first + std::uint32_t(start + k);
            c[0] = v & 0xFF;
            c[1] = (v >> 8) & 0xFF;
            c[2] = (v >> 16) & 0xFF;
            c[3] = (v >> 24) & 0xFF;
            std::memcpy(c + 4, salt.data() + 4, 12);
        }
        int written = 0;
        if (EVP_CipherUpdate(ctx.get(), stream.data(), &written, counters.data(), int(n * 16)) != 1 || written != n * 16)
            throw std::runtime_error("AES failed");
        const qsizetype from = start * 16;
        // The last block may be partial: 40 bytes of data need three blocks of key stream, and its
        // last 8 bytes go unused.
        const qsizetype bytes = std::min(n * 16, data.size() - from);
        for (qsizetype i = 0; i < bytes; ++i)
            out[from + i] = char(data[from + i] ^ char(stream[size_t(i)]));
    }
    return out;
}

QByteArray inflateTljStore(const QByteArray &plain, std::uint32_t plainLength)
{
    if (plain.size() < 2)
        tljDamaged();
    const auto b0 = static_cast<unsigned char>(plain[0]);
    const auto b1 = static_cast<unsigned char>(plain[1]);
    // Checks the two-byte zlib header: deflate method, window size in range, header checksum, no
    // preset dictionary. 78 9C passes, as 120 * 256 + 156 = 30876 = 31 * 996.
    if ((b0 & 0x0F) != 8 || b0 >= 0x80 || (b0 * 256 + b1) % 31 != 0 || (b1 & 0x20))
        tljDamaged();
    // One byte of room past the cap: a stream that fills it says more than the header.
    QByteArray out(qsizetype(plainLength) + 1, Qt::Uninitialized);
    z_stream z {};
    // Negative window bits select raw deflate, since the two header bytes were checked above and
    // are skipped below.
    if (inflateInit2(&z, -15) != Z_OK)
        throw std::runtime_error("inflate set-up failed");
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData() + 2));
    z.avail_in = uInt(plain.size() - 2);
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int ret = inflate(&z, Z_FINISH);
    const uLong total = z.total_out;
    inflateEnd(&z);
    // A stream shorter than plainLength still passes here; openTlj compares the sizes and refuses
    // it.
    if (ret != Z_STREAM_END || total > plainLength)
        tljDamaged();
    out.truncate(qsizetype(total));
    return out;
}

TljOpened openTlj(const QByteArray &bytes, const TljSecrets &secrets, const TljKeyText &key)
{
    const TljFile file = parseTlj(bytes);
    const TljHeader &h = file.header;
    // Done before the secrets are looked at, so a damaged payload is not reported as a wrong
    // password.
    if (h.hasPayloadHash() && !tljSame(sha256Of(file.payload), h.payloadHash))
        tljDamaged();
    const QString password = secrets.password.value_or(QString());
    if (h.hasPassword()) {
        if (password.isEmpty())
            throw TljException(TljProblem::needsPassword);
        // Compares with false on purpose: an empty optional is not equal to false, so a file
        // without a password hash goes on to the decryption.
        if (passwordMatches(h, password) == false)
            throw TljException(TljProblem::wrongPassword);
    }
    std::optional<QString> hostForm;
    if (h.hasHost()) {
        const QString name = secrets.hostName.value_or(QString());
        if (name.isEmpty())
            throw TljException(TljProblem::needsHost);
        hostForm = hostMatches(h, name);
        if (!hostForm)
            throw TljException(TljProblem::wrongHost);
    }
    // passwordMatches does not say which spelling it accepted, so the key is tried with the hex
    // form first and with the plain password after that.
    std::optional<QByteArray> plain
        = tljDecryptOnce(file, key, hostForm, h.hasPassword() ? std::optional(passwordHex(password)) : std::nullopt);
    if (!plain && h.hasPassword())
        plain = tljDecryptOnce(file, key, hostForm, password);
    if (plain) {
        // A payload shorter than plainLength is taken as compressed: 300 against 1000 is inflated,
        // 1000 against 1000 is used as it is, and 1000 against 900 fails the size check.
        QByteArray store = h.payloadLength < h.plainLength ? inflateTljStore(*plain, h.plainLength) : *plain;
        if (store.size() != qsizetype(h.plainLength))
            tljDamaged();
        return {store};
    }
    // No key fitted and no hash had vouched for the password. If the payload hash matched earlier,
    // the payload is intact and the password is blamed; without that hash the file is called
    // damaged.
    if (h.hasPassword() && !h.hasPasswordHash())
        throw TljException(h.hasPayloadHash() ? TljProblem::wrongPassword : TljProblem::damaged);
    // A host hash that exists has already matched by now, so the name is blamed only when there
    // was none to test.
    if (h.hasHost())
        throw TljException(h.hasHostHash() ? TljProblem::damaged : TljProblem::wrongHost);
    tljDamaged();
}

} // namespace tl
