#pragma once

#include "tl_core/json/json.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tl::cloud {

// A document of a reply as the client reads it.
struct ReplyDocument {
    std::optional<QString> name;
    bool hasUpdateTime = false;
    QVariantMap fields;
};

// What a document says of itself, its fields aside. The name is UTF-8, and
// refers to the reply's own bytes when it can: good while the reply is.
struct ReplyDocumentHead {
    std::optional<QByteArray> name;
    bool hasUpdateTime = false;
};

// One wire value as the record reader takes it, by the same rules as
// ReplyReader::value but without a QVariant: what it is and what it holds.
// A list or a map is only its kind. `text` is a string's UTF-8 (referring to
// the reply when it can: good while the reply is) or a bytes value's bytes.
struct WireScalar {
    enum class Kind : std::uint8_t { nothing, boolean, integer, real, string, instant, bytes, list, map };
    Kind kind = Kind::nothing;
    bool boolean = false;
    qint64 integer = 0; // also an instant's microseconds
    double real = 0;
    QByteArray text;
};

// The one reader of the cloud store's replies: the wire values straight off
// the strict JSON reader's tokens, without a JSON tree in between. A repeated
// member counts by its last occurrence, as a JSON object would hold it. Once
// the reader has failed every result is to be thrown away.
class ReplyReader {
public:
    explicit ReplyReader(QByteArrayView body);

    [[nodiscard]] json::Reader &json() noexcept { return m_json; }
    // The value that `first` began, in the wire form of one value.
    [[nodiscard]] QVariant value(json::Token first);
    // The same value as a WireScalar: a page of records reads hundreds.
    [[nodiscard]] WireScalar scalar(json::Token first);
    // The fields of a document or a map, from the object that `first` began;
    // empty for anything else.
    [[nodiscard]] QVariantMap fields(json::Token first);
    // A document object; nothing for anything else.
    [[nodiscard]] std::optional<ReplyDocument> document(json::Token first);
    // The same with its "fields" value handed, each time the member comes,
    // to readFields, which reads all of that value.
    [[nodiscard]] std::optional<ReplyDocumentHead> document(
        json::Token first, const std::function<void(json::Token)> &readFields);
    // The member `name` of the object that `first` began, as a document;
    // nothing when it is missing or not one.
    [[nodiscard]] std::optional<ReplyDocument> documentIn(json::Token first, QByteArrayView name);
    // After the root value: true when the document ended well.
    [[nodiscard]] bool finished();
    // Why the body does not read.
    [[nodiscard]] QString failureText() const;

private:
    [[nodiscard]] QString keyText();
    // The last text, referring to the body when it lies there.
    [[nodiscard]] QByteArray lastingText() const;
    [[nodiscard]] QVariant kindValue(int kind, json::Token first);
    [[nodiscard]] WireScalar kindScalar(int kind, json::Token first);
    template<class V, class ReadKind> V oneOf(json::Token first, ReadKind readKind);

    QByteArrayView m_body;
    json::Reader m_json;
    // A page repeats the same few field names: each is made a QString once.
    std::vector<std::pair<QByteArray, QString>> m_keys;
};

} // namespace tl::cloud
