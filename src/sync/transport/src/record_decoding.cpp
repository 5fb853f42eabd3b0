#include "record_decoding.h"

#include "tl_cloud_rest/cloud_value.h"
#include "tl_cloud_rest/reply_reader.h"

#include <QVariant>

#include <limits>

namespace tl::sync {

namespace {

using json::Token;

using cloud::WireScalar;
using Kind = WireScalar::Kind;

// The fields a record is made of, each as the wire value it read as; the
// others are read past.
struct RecordFields {
    WireScalar v, keyVersion, bucketLen, recordUid, updatedAt, deletedAt, nonce, ct, serverUpdatedAt;

    // By length first: a page asks this some thousands of times.
    WireScalar *slot(QByteArrayView name)
    {
        const auto is = [&name]<std::size_t N>(const char(&key)[N]) { return json::sameText(name, key); };
        switch (name.size()) {
        case 1:
            return name[0] == 'v' ? &v : nullptr;
        case 2:
            return is("ct") ? &ct : nullptr;
        case 5:
            return is("nonce") ? &nonce : nullptr;
        case 9:
            if (is("bucketLen"))
                return &bucketLen;
            if (is("recordUid"))
                return &recordUid;
            if (is("updatedAt"))
                return &updatedAt;
            return is("deletedAt") ? &deletedAt : nullptr;
        case 10:
            return is("keyVersion") ? &keyVersion : nullptr;
        case 15:
            return is("serverUpdatedAt") ? &serverUpdatedAt : nullptr;
        default:
            return nullptr;
        }
    }
};

void readRecordFields(cloud::ReplyReader &reader, Token first, RecordFields &out)
{
    out = {};
    if (first != Token::beginObject) {
        reader.json().skip(first);
        return;
    }
    // A repeated field counts by its last occurrence, as a map would keep it.
    for (Token t = reader.json().next(); t == Token::key; t = reader.json().next()) {
        WireScalar *slot = out.slot(reader.json().text());
        const Token v = reader.json().next();
        if (slot)
            *slot = reader.scalar(v);
        else
            reader.json().skip(v);
    }
}

// A value of a map read one by one, as the page's reader would have read it.
WireScalar scalarOf(const QVariant &value)
{
    WireScalar out;
    switch (value.typeId()) {
    case QMetaType::Bool:
        out.kind = Kind::boolean;
        out.boolean = value.toBool();
        break;
    case QMetaType::LongLong:
        out.kind = Kind::integer;
        out.integer = value.toLongLong();
        break;
    case QMetaType::Double:
        out.kind = Kind::real;
        out.real = value.toDouble();
        break;
    case QMetaType::QString:
        out.kind = Kind::string;
        out.text = value.toString().toUtf8();
        break;
    case QMetaType::QByteArray:
        out.kind = Kind::bytes;
        out.text = value.toByteArray();
        break;
    default:
        if (value.typeId() == qMetaTypeId<cloud::CloudInstant>()) {
            out.kind = Kind::instant;
            out.integer = value.value<cloud::CloudInstant>().microsSinceEpoch;
        }
        // Lists, maps and anything else are of no field's type.
        break;
    }
    return out;
}

std::optional<qint64> integerOf(const WireScalar &value, qint64 least, qint64 most)
{
    if (value.kind != Kind::integer || value.integer < least || value.integer > most)
        return std::nullopt;
    return value.integer;
}

std::optional<qint64> serverMicrosOf(const WireScalar &value)
{
    if (value.kind != Kind::instant)
        return std::nullopt;
    return value.integer;
}

std::optional<cloud::SyncRecordContainer> recordOf(RecordFields &fields, QString recordUid)
{
    constexpr qint64 any = std::numeric_limits<qint64>::max();
    const std::optional<qint64> v = integerOf(fields.v, -any - 1, any);
    const std::optional<qint64> keyVersion
        = integerOf(fields.keyVersion, 0, std::numeric_limits<std::uint32_t>::max());
    const std::optional<qint64> bucketLen = integerOf(fields.bucketLen, 0, std::numeric_limits<int>::max());
    const WireScalar &updatedAt = fields.updatedAt;
    // A double stands for a whole number of milliseconds only within qint64's
    // range; beyond it (or NaN) the record is unreadable, never a wrapped time.
    constexpr double bound = 9223372036854775808.0; // 2^63
    const bool updatedIsNumber = updatedAt.kind == Kind::integer
        || (updatedAt.kind == Kind::real && updatedAt.real >= -bound && updatedAt.real < bound);
    if (!v || !keyVersion || !bucketLen || fields.recordUid.kind != Kind::string || !updatedIsNumber
        || fields.deletedAt.kind != Kind::boolean || fields.nonce.kind != Kind::bytes
        || fields.ct.kind != Kind::bytes)
        return std::nullopt;
    cloud::SyncRecordContainer record;
    record.v = *v;
    record.recordUid = std::move(recordUid);
    record.keyVersion = std::uint32_t(*keyVersion);
    record.updatedAtMillis = updatedAt.kind == Kind::real ? qint64(updatedAt.real) : updatedAt.integer;
    record.deletedAt = fields.deletedAt.boolean;
    record.bucketLen = int(*bucketLen);
    record.nonce = std::move(fields.nonce.text);
    record.ct = std::move(fields.ct.text);
    record.serverUpdatedAtMicros = serverMicrosOf(fields.serverUpdatedAt);
    return record;
}

QString uidOf(const RecordFields &fields)
{
    return fields.recordUid.kind == Kind::string ? QString::fromUtf8(fields.recordUid.text) : QString();
}

// The id of a document, shared with its recordUid when the two are the
// same, as they are in every record written here.
QString idOf(QByteArrayView segment, const RecordFields &fields, const QString &recordUid)
{
    if (fields.recordUid.kind == Kind::string && QByteArrayView(fields.recordUid.text) == segment)
        return recordUid;
    return QString::fromUtf8(segment);
}

} // namespace

std::optional<cloud::SyncRecordContainer> recordFromFields(const QVariantMap &fields)
{
    RecordFields read;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        if (WireScalar *slot = read.slot(QByteArrayView(it.key().toUtf8())))
            *slot = scalarOf(it.value());
    return recordOf(read, uidOf(read));
}

cloud::CloudStoreResult<QList<RecordHit>> decodeRecordReply(const QByteArray &body)
{
    QList<RecordHit> hits;
    RecordFields fields;
    const cloud::CloudStoreResult<void> read = cloud::readQueryReply(body,
        {.begin = [&fields] { fields = {}; },
            .fields
            = [&fields](cloud::ReplyReader &reader, Token first) { readRecordFields(reader, first, fields); },
            .hit =
                [&](QByteArrayView name) {
                    // The id is the short segment after the long path's last slash.
                    const char *segment = name.data() + name.size();
                    while (segment != name.data() && segment[-1] != '/')
                        --segment;
                    QString uid = uidOf(fields);
                    QString id = idOf(QByteArrayView(segment, name.data() + name.size()), fields, uid);
                    const std::optional<qint64> micros = serverMicrosOf(fields.serverUpdatedAt);
                    hits.append({std::move(id), micros, recordOf(fields, std::move(uid))});
                }});
    if (!read)
        return unexpected(read.error());
    return hits;
}

} // namespace tl::sync
