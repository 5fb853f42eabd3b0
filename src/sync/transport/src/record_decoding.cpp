#include "record_decoding.h"

#include "tl_cloud_rest/cloud_value.h"
#include "tl_cloud_rest/reply_reader.h"

#include <QVariant>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tl::sync {

namespace {

using json::Token;

// The fields a record is made of, each as the wire value it read as; the
// others are read past.
struct RecordFields {
    QVariant v, keyVersion, bucketLen, recordUid, updatedAt, deletedAt, nonce, ct, serverUpdatedAt;

    // By length first: a page asks this some thousands of times.
    QVariant *slot(QByteArrayView name)
    {
        const auto is = [&name](QByteArrayView key) {
            return std::memcmp(name.data(), key.data(), std::size_t(key.size())) == 0;
        };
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
        QVariant *slot = out.slot(reader.json().text());
        const Token v = reader.json().next();
        if (slot)
            *slot = reader.value(v);
        else
            reader.json().skip(v);
    }
}

std::optional<qint64> integerOf(const QVariant &value, qint64 least, qint64 most)
{
    if (value.typeId() != QMetaType::LongLong || value.toLongLong() < least || value.toLongLong() > most)
        return std::nullopt;
    return value.toLongLong();
}

std::optional<qint64> serverMicrosOf(const QVariant &value)
{
    if (value.typeId() != qMetaTypeId<cloud::CloudInstant>())
        return std::nullopt;
    return value.value<cloud::CloudInstant>().microsSinceEpoch;
}

std::optional<cloud::SyncRecordContainer> recordOf(const RecordFields &fields)
{
    constexpr qint64 any = std::numeric_limits<qint64>::max();
    const std::optional<qint64> v = integerOf(fields.v, -any - 1, any);
    const std::optional<qint64> keyVersion
        = integerOf(fields.keyVersion, 0, std::numeric_limits<std::uint32_t>::max());
    const std::optional<qint64> bucketLen = integerOf(fields.bucketLen, 0, std::numeric_limits<int>::max());
    const QVariant &updatedAt = fields.updatedAt;
    // A double stands for a whole number of milliseconds only within qint64's
    // range; beyond it (or NaN) the record is unreadable, never a wrapped time.
    constexpr double bound = 9223372036854775808.0; // 2^63
    const bool updatedIsNumber = updatedAt.typeId() == QMetaType::LongLong
        || (updatedAt.typeId() == QMetaType::Double && updatedAt.toDouble() >= -bound
            && updatedAt.toDouble() < bound);
    if (!v || !keyVersion || !bucketLen || fields.recordUid.typeId() != QMetaType::QString || !updatedIsNumber
        || fields.deletedAt.typeId() != QMetaType::Bool || fields.nonce.typeId() != QMetaType::QByteArray
        || fields.ct.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    cloud::SyncRecordContainer record;
    record.v = *v;
    record.recordUid = fields.recordUid.toString();
    record.keyVersion = std::uint32_t(*keyVersion);
    record.updatedAtMillis
        = updatedAt.typeId() == QMetaType::Double ? qint64(updatedAt.toDouble()) : updatedAt.toLongLong();
    record.deletedAt = fields.deletedAt.toBool();
    record.bucketLen = int(*bucketLen);
    record.nonce = fields.nonce.toByteArray();
    record.ct = fields.ct.toByteArray();
    record.serverUpdatedAtMicros = serverMicrosOf(fields.serverUpdatedAt);
    return record;
}

// The id of a document, shared with its recordUid field when the two are
// the same, as they are in every record written here.
QString idOf(QByteArrayView segment, const QVariant &recordUid)
{
    const bool ascii = std::all_of(segment.begin(), segment.end(), [](char c) { return uchar(c) < 0x80; });
    if (ascii && recordUid.typeId() == QMetaType::QString) {
        QString uid = recordUid.toString();
        if (uid == QLatin1StringView(segment))
            return uid;
    }
    return QString::fromUtf8(segment);
}

} // namespace

std::optional<cloud::SyncRecordContainer> recordFromFields(const QVariantMap &fields)
{
    RecordFields read;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        if (QVariant *slot = read.slot(QByteArrayView(it.key().toUtf8())))
            *slot = it.value();
    return recordOf(read);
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
                    hits.append({idOf(name.sliced(name.lastIndexOf('/') + 1), fields.recordUid),
                        serverMicrosOf(fields.serverUpdatedAt), recordOf(fields)});
                }});
    if (!read)
        return unexpected(read.error());
    return hits;
}

} // namespace tl::sync
