// The strict JSON reader of outside bytes: whatever it is given it reads or
// refuses without a fault; what it reads, Qt's reader reads the same, and its
// canonical bytes read back to the same value and the same bytes.
#include "fuzz_bytes.h"
#include "fuzz_checks.h"
#include "tl_cloud/canonical_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl;
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const auto read = json::read(bytes);
    const auto *value = std::get_if<json::Value>(&read);
    if (!value)
        return 0;
    fuzz::require(value->isObject() || value->isArray(), "a document that is neither object nor array");
    // Qt keeps a lone surrogate of an escape, which can make two keys one here.
    if (!bytes.contains("\\ud") && !bytes.contains("\\uD")) {
        const QJsonDocument qt = QJsonDocument::fromJson(bytes);
        fuzz::require(!qt.isNull(), "a document Qt's reader refuses");
        const json::Value fromQt
            = qt.isObject() ? json::Value(json::Object(qt.object())) : json::Value::fromQt(qt.array());
        fuzz::require(fromQt == *value, "a document Qt's reader reads otherwise");
    }
    QByteArray canonical;
    cloud::writeCanonicalJson(canonical, *value);
    const auto again = json::read(canonical);
    const auto *same = std::get_if<json::Value>(&again);
    fuzz::require(same && *same == *value, "canonical bytes that do not read back to the value");
    QByteArray twice;
    cloud::writeCanonicalJson(twice, *same);
    fuzz::require(twice == canonical, "canonical bytes that change when written again");
    return 0;
}
