/*
 * Builds synthetic encrypted data files in memory for tests. A document is encoded into store
 * bytes by walking the importer's own entry and field tables; writeTljStream then packs, reverses
 * and encrypts those bytes and puts a header in front, and frameTlj cuts the result into numbered
 * blocks. The tables drive both counts and order, so a value missing from a document is written as
 * a zero or empty default instead of being skipped. Salts are computed from the spec, so the same
 * store and spec give the same bytes.
 */
#include "tl_models_testing/tlj_writer.h"

#include "tl_models/legacy_import/legacy_text.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tl::testing {
namespace {

// Writes four bytes in place, low byte first: 0x5EED5EED becomes ED 5E ED 5E. The array must
// already reach at + 4.
void put32(QByteArray &b, qsizetype at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

void putField(QByteArray &b, qsizetype at, const TljField32 &f)
{
    std::memcpy(b.data() + at, f.data(), f.size());
}

TljField32 salted(const TljField32 &salt, const QString &text)
{
    QByteArray input(reinterpret_cast<const char *>(salt.data()), 32);
    return sha256Of(input + utf16LeOfAnsi(text));
}

// A null record and a missing field both give null, which lets writeFields emit defaults for
// records that do not exist.
const TljValue *value(const TljRecord *r, const QString &key) { return r ? r->find(key) : nullptr; }

std::int64_t integerOf(const TljValue *v)
{
    if (!v)
        return 0;
    if (const auto *i = std::get_if<std::int64_t>(v))
        return *i;
    if (const auto *b = std::get_if<bool>(v))
        return *b;
    return 0;
}

// Holds the document by reference and appends to one buffer, so the document must outlive the
// encoder and run is meant to be called once: a second call would append the store again.
class StoreEncoder {
public:
    StoreEncoder(const TljStoreDocument &doc, TljTloLayout layout)
        : m_doc(doc)
        , m_layout(layout)
    {
    }

    QByteArray run(int entries)
    {
        for (const TljEntry &entry : tljEntries()) {
            // The entry numbered `entries` is still written. Stopping at the first higher number
            // relies on the table being in ascending order.
            if (entry.number > entries)
                break;
            for (const TljStep &step : entry.steps)
                writeStep(step);
        }
        return m_out.bytes;
    }

private:
    const std::map<std::int64_t, TljRecord> &records(const QString &name)
    {
        static const std::map<std::int64_t, TljRecord> none;
        const auto it = m_doc.collections.find(name);
        return it == m_doc.collections.end() ? none : it->second;
    }

    void writeStep(const TljStep &step)
    {
        switch (step.kind) {
        case TljStepKind::collection: {
            const TljEntity &entity = tljEntity(step.name);
            const TljFieldList &fields = entity.variants.at(step.variant);
            // Only the base variant carries the record count. Other variants repeat the same
            // records, in ascending id order from the map, with no count of their own.
            if (step.variant == QLatin1String("base"))
                m_out.u32(std::uint32_t(records(step.name).size()));
            for (const auto &[id, r] : records(step.name))
                writeFields(fields, &r);
            return;
        }
        case TljStepKind::single: {
            const auto it = m_doc.singles.find(step.name);
            // An absent single is still written in full from a null record, as nothing in the
            // stream marks it as missing.
            writeFields(tljSingleFields(step.name, m_layout), it == m_doc.singles.end() ? nullptr : &it->second);
            return;
        }
        case TljStepKind::uid:
        case TljStepKind::versionUid:
            for (const auto &[id, r] : records(step.name)) {
                const TljValue *uid = value(&r, step.kind == TljStepKind::uid ? QStringLiteral("uid") : QStringLiteral("versionUid"));
                QByteArray bytes(16, '\0');
                // The hex text is cut or zero-filled to exactly 16 bytes: "ABCD" becomes AB CD and
                // 14 zeros. Any other length would shift everything after it.
                if (uid && std::holds_alternative<QString>(*uid))
                    bytes = QByteArray::fromHex(std::get<QString>(*uid).toLatin1()).leftJustified(16, '\0', true);
                m_out.raw(bytes);
                if (step.kind == TljStepKind::uid)
                    m_out.u32(std::uint32_t(integerOf(value(&r, QStringLiteral("version")))));
            }
            return;
        case TljStepKind::rates: {
            const TljFieldList &fields = tljRateFields().at(step.variant);
            if (step.variant == QLatin1String("base"))
                m_out.u32(std::uint32_t(m_doc.rates.size()));
            for (const TljRecord &r : m_doc.rates)
                writeFields(fields, &r);
            return;
        }
        }
    }

    // Writes one record field by field and calls itself for nested lists and records. Given a null
    // record it still emits the plain number fields as zeros, which keeps later fields in their
    // places.
    void writeFields(const TljFieldList &fields, const TljRecord *r)
    {
        for (const TljField &f : fields) {
            const TljValue *v = value(r, f.name);
            switch (f.type) {
            case TljType::u8: m_out.u8(std::uint32_t(integerOf(v))); break;
            case TljType::u16: m_out.u16(std::uint32_t(integerOf(v))); break;
            case TljType::u32:
            case TljType::id:
            case TljType::i32:
            case TljType::boolean: m_out.u32(std::uint32_t(integerOf(v))); break;
            case TljType::dbl: m_out.dbl(v && std::holds_alternative<double>(*v) ? std::get<double>(*v) : double(integerOf(v))); break;
            case TljType::str: m_out.str(v && std::holds_alternative<QString>(*v) ? std::get<QString>(*v) : QString()); break;
            case TljType::guid: m_out.raw(QByteArray(16, '\0')); break;
            case TljType::ctime:
            case TljType::date32:
                m_out.u32(v && std::holds_alternative<TljDate>(*v) ? packTljDate(std::get<TljDate>(*v))
                                                                   : std::uint32_t(integerOf(v)));
                break;
            case TljType::list: {
                const TljRecordList *list = r ? r->list(f.name) : nullptr;
                m_out.u32(list ? std::uint32_t(list->size()) : 0);
                if (list)
                    for (const TljRecord &item : *list)
                        writeFields(f.fields, &item);
                break;
            }
            case TljType::idList: {
                const auto *ids = v ? std::get_if<QList<std::int64_t>>(v) : nullptr;
                m_out.u32(ids ? std::uint32_t(ids->size()) : 0);
                if (ids)
                    for (const std::int64_t id : *ids)
                        m_out.u32(std::uint32_t(id));
                break;
            }
            // Unlike list, no count is written here, so the number of items has to follow from
            // something else in the store.
            case TljType::each:
                if (const TljRecordList *list = r ? r->list(f.name) : nullptr)
                    for (const TljRecord &item : *list)
                        writeFields(f.fields, &item);
                break;
            case TljType::extIfInvestment:
                // The extension takes up no bytes at all unless extType is 1.
                if (r && r->integer(QStringLiteral("extType")) == 1)
                    writeFields(tljInvestmentExtension(), r->record(f.name));
                break;
            case TljType::txnBase:
                writeFields(tljEntity(QStringLiteral("Transaction")).variants.at(QStringLiteral("base")),
                    r ? r->record(QStringLiteral("txn")) : nullptr);
                break;
            case TljType::txnPass:
                for (const QString &variant : f.variants)
                    writeFields(tljEntity(QStringLiteral("Transaction")).variants.at(variant),
                        r ? r->record(QStringLiteral("txn")) : nullptr);
                break;
            }
        }
    }

    const TljStoreDocument &m_doc;
    TljTloLayout m_layout;
    StoreBytes m_out;
};

} // namespace

// Masks to the low byte, which u16 and u32 depend on: u16(0x1234) passes 0x1234 and then 0x12, and
// appends 34 12.
StoreBytes &StoreBytes::u8(std::uint32_t v)
{
    bytes.append(char(v & 0xFF));
    return *this;
}
StoreBytes &StoreBytes::u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
StoreBytes &StoreBytes::u32(std::uint32_t v) { return u16(v).u16(v >> 16); }
StoreBytes &StoreBytes::dbl(double v)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
        u8(std::uint32_t(bits >> (8 * i)));
    return *this;
}
StoreBytes &StoreBytes::str(const QString &text, bool wide)
{
    if (wide) {
        // The bytes FF FE FF announce the wide form; the length after them counts UTF-16 units,
        // not bytes.
        u8(255).u16(0xFFFE);
        if (text.size() < 255)
            u8(std::uint32_t(text.size()));
        else
            u8(255).u16(0xFFFF).u32(std::uint32_t(text.size()));
        for (const QChar c : text)
            u16(c.unicode());
        return *this;
    }
    const QByteArray b = encodeWindows1252(text);
    // The length counts encoded bytes. 255 is the escape to the long form, so a text of 255 bytes
    // already needs it: FF FF FF, then FF 00 00 00.
    if (b.size() < 255)
        u8(std::uint32_t(b.size()));
    else
        u8(255).u16(0xFFFF).u32(std::uint32_t(b.size()));
    bytes += b;
    return *this;
}

std::uint32_t packTljDate(const TljDate &d)
{
    // Day sits in bits 0 to 4, month in 5 to 8, year in 9 to 23, under a top byte of FF: 15 March
    // 2024 gives 0xFF0FD06F.
    return 0xFF000000u | std::uint32_t(d.year & 0x7FFF) << 9 | std::uint32_t(d.month & 0xF) << 5
        | std::uint32_t(d.day & 0x1F);
}

QByteArray encodeStore(const TljStoreDocument &doc, int entries, TljTloLayout layout)
{
    return StoreEncoder(doc, layout).run(entries);
}

TljRecord tljRecord(std::initializer_list<std::pair<const char *, TljValue>> fields)
{
    TljRecord r;
    for (const auto &[key, v] : fields)
        r.set(QString::fromLatin1(key), v);
    return r;
}

TljStoreDocument emptyStoreDocument()
{
    TljStoreDocument doc;
    for (const TljEntity &e : tljEntities())
        doc.collections[e.name];
    return doc;
}

QByteArray tljHeaderBytes(std::uint32_t headerSize, std::uint32_t payloadLength, std::uint32_t flags,
    std::uint32_t plainLength)
{
    QByteArray h(kTljHeaderSize, '\0');
    put32(h, 0, headerSize);
    put32(h, 4, payloadLength);
    put32(h, 8, flags);
    put32(h, 12, plainLength);
    return h;
}

QByteArray writeTljStream(const QByteArray &store, const TljFileSpec &spec)
{
    TljField32 keySalt {}, secretSalt {};
    // Computed patterns instead of random salts; values wrap at 256. With seed 0x21 keySalt starts
    // 21 28 2F and secretSalt 63 64 65.
    for (int i = 0; i < 32; ++i) {
        keySalt[size_t(i)] = static_cast<unsigned char>(spec.saltSeed + i * 7);
        secretSalt[size_t(i)] = static_cast<unsigned char>(spec.saltSeed * 3 + i);
    }
    // Must come before the key is derived: the key, the cipher and the header field at 32 all use
    // this salt.
    if (spec.counterStart)
        std::copy(spec.counterStart->begin(), spec.counterStart->end(), keySalt.begin());
    QByteArray plain = store;
    if (spec.compress) {
        uLongf size = compressBound(uLong(store.size()));
        QByteArray packed(qsizetype(size), '\0');
        if (compress2(reinterpret_cast<Bytef *>(packed.data()), &size,
                reinterpret_cast<const Bytef *>(store.constData()), uLong(store.size()), 9)
            != Z_OK)
            throw std::runtime_error("compress failed");
        packed.truncate(qsizetype(size));
        // Stored as is when packing does not make it smaller: the reader inflates only then.
        if (packed.size() < store.size())
            plain = packed;
    }
    std::uint32_t flags = spec.type;
    if (spec.password)
        flags |= kTljPasswordBit;
    if (spec.host)
        flags |= kTljHostBit;
    TljHeader header;
    header.flags = flags;
    const std::optional<QString> passwordPart = spec.password
        ? std::optional(spec.keyUsesTypedPassword ? *spec.password : passwordHex(*spec.password))
        : std::nullopt;
    const TljField32 key = deriveTljKey(keySalt, tljKeyString(header, spec.key, spec.host, passwordPart));
    // Reversal comes after packing and before encryption, so reading back means decrypting,
    // reversing and then inflating.
    QByteArray reversed = plain;
    std::reverse(reversed.begin(), reversed.end());
    const QByteArray payload = aesCtrVintra(key, keySalt, reversed);
    // The second field is the length of the encrypted payload, the fourth that of the unpacked
    // store, unless the spec overrides it.
    QByteArray h = tljHeaderBytes(spec.headerSize.value_or(std::uint32_t(kTljHeaderSize)),
        std::uint32_t(payload.size()), flags, spec.plainLength.value_or(std::uint32_t(store.size())));
    put32(h, 24, spec.saveCount);
    putField(h, 32, keySalt);
    // This hash covers the packed bytes before reversal, the one at 96 the encrypted payload.
    putField(h, 64, sha256Of(plain));
    if (spec.payloadHash)
        putField(h, 96, sha256Of(payload));
    putField(h, 864, secretSalt);
    // Without a check value the field stays zero while the password bit in the flags stays set.
    if (spec.password && spec.passwordCheck)
        putField(h, 896, salted(secretSalt, spec.passwordCheckTyped ? *spec.password : passwordHex(*spec.password)));
    if (spec.host && spec.hostCheck)
        putField(h, 928, salted(secretSalt, *spec.host));
    return h + payload;
}

QByteArray frameTlj(const QByteArray &stream, std::uint32_t fileId)
{
    QByteArray out;
    const qsizetype per = kTljBlockSize - kTljBlockHead;
    std::uint32_t number = 0;
    // Blocks count from 0. An empty stream gives no block at all, and the last block is left short
    // rather than padded.
    for (qsizetype at = 0; at < stream.size(); at += per, ++number) {
        QByteArray head("TLJFILE\x1A", 8);
        // resize adds bytes 8 to 15 without defined content; the two put32 calls fill them all.
        head.resize(16);
        put32(head, 8, number);
        put32(head, 12, fileId);
        out += head + stream.mid(at, per);
    }
    return out;
}

} // namespace tl::testing
