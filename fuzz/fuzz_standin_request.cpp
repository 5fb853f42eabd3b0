// A request body sent to the cloud stand-in: whatever it holds, parsing it
// and running it as a commit and as a query answers with a value or a
// refusal, and a refusal leaves nothing written.
#include "document_store.h"
#include "fuzz_bytes.h"
#include "tl_cloud_standin/cloud_standin.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl::standin;
    static DocumentStore store(
        QStringLiteral(":memory:"), QStringLiteral("projects/p/databases/(default)/documents"));
    const std::optional<QJsonValue> body = parseRequestJson(tl::fuzz::bytesOf(data, size));
    if (!body || !body->isObject())
        return 0;
    const QJsonObject request = body->toObject();
    const QJsonArray writes = request.value(QLatin1String("writes")).toArray();
    // The store lives across inputs, so "fresh" means absent before this commit.
    const QString prefix = store.resourcePrefix() + QLatin1Char('/');
    QList<QString> fresh;
    for (const QJsonValue &write : writes) {
        const QString name = write.toObject()
                                 .value(QLatin1String("update"))
                                 .toObject()
                                 .value(QLatin1String("name"))
                                 .toString();
        if (name.startsWith(prefix) && name.contains(QLatin1String("/fuzz-fresh/"))
            && !store.get(name.mid(prefix.size())))
            fresh.append(name.mid(prefix.size()));
    }
    const auto committed = store.commit(writes,
        [](const QString &path, bool, const std::optional<StoredDocument> &,
            const QJsonObject &) -> std::optional<StoreError> {
            if (path.startsWith(QLatin1String("locked/")))
                return StoreError {403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("refused")};
            return std::nullopt;
        });
    if (std::holds_alternative<StoreError>(committed)) {
        // All or none: a refused commit wrote none of its documents.
        for (const QString &path : fresh)
            if (store.get(path))
                std::abort();
    }
    (void)store.runQuery(QString(), request.value(QLatin1String("structuredQuery")).toObject());
    return 0;
}
