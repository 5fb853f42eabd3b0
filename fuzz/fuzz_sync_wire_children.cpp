// A pulled transaction's children: whatever JSON arrives, the reader gives a
// value or nothing; a value written out reads back as itself, two values
// have the same order-free text exactly when they hold the same children,
// and both devices settle a tie between them the same way.
//
// The input is one children value, or an array of [incoming, its amount,
// local, its amount].
#include "fuzz_bytes.h"
#include "fuzz_checks.h"
#include "tl_cloud/canonical_json.h"
#include "tl_core/json/json.h"
#include "tl_core/money/decimal.h"
#include "tl_sync_engine/wire_children.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using namespace tl;
using namespace tl::sync;
using tl::fuzz::require;

// The writer leaves an empty formula out, so an empty one and none mean the same.
WireChildren withoutEmptyFormulas(WireChildren children)
{
    if (children.lines) {
        for (WireLine &line : *children.lines) {
            if (line.f && line.f->isEmpty())
                line.f.reset();
            if (line.g && line.g->isEmpty())
                line.g.reset();
        }
    }
    return children;
}

std::optional<WireChildren> readBack(const WireChildren &children)
{
    const std::optional<QJsonObject> json = children.toJson();
    if (!json)
        return WireChildren();
    const auto again = json::read(cloud::canonicalJson(*json));
    const json::Value *object = std::get_if<json::Value>(&again);
    require(object && object->isObject(), "written children that are not a JSON object");
    return parseWireChildren(*object);
}

// What the order-free texts stand for, taken apart without any joining.
QList<QStringList> takenApart(const QList<WireLine> &lines)
{
    QList<QStringList> tuples;
    for (const WireLine &line : lines) {
        const std::optional<Decimal> amount = Decimal::tryParse(line.a);
        tuples.append({amount ? amount->toString() : line.a, line.k.value_or(QString()),
            line.x.value_or(QString()), line.c});
    }
    std::sort(tuples.begin(), tuples.end());
    return tuples;
}

QStringList takenApart(QStringList tags)
{
    std::sort(tags.begin(), tags.end());
    return tags;
}

QString canonicalOf(const QList<WireLine> &lines)
{
    return canonicalLines(lines);
}

QString canonicalOf(const QStringList &tags)
{
    return canonicalTags(tags);
}

ChildDecision mirror(ChildDecision decision)
{
    switch (decision) {
    case ChildDecision::localWins:
        return ChildDecision::incomingWins;
    case ChildDecision::incomingWins:
        return ChildDecision::localWins;
    case ChildDecision::same:
        break;
    }
    return ChildDecision::same;
}

void checkOne(const WireChildren &children, const QString &amount)
{
    const std::optional<WireChildren> back = readBack(children);
    require(back.has_value(), "written children that do not read back");
    require(withoutEmptyFormulas(*back) == withoutEmptyFormulas(children), "children read back changed");
    if (children.lines)
        require(back->lines && canonicalLines(*back->lines) == canonicalLines(*children.lines),
            "lines read back with another text");
    require(decideChildren(children, amount, children, amount) == ChildDecisions(),
        "children differ from themselves");
}

// One kind of child, lines or tags, as decided from either side.
template<typename List>
void checkKind(const std::optional<List> &incoming, const std::optional<List> &local, ChildDecision decided,
    ChildDecision mirrored)
{
    if (!incoming) {
        require(decided == ChildDecision::same, "an absent list replaced the local one");
        return;
    }
    const List localList = local.value_or(List());
    const bool sameText = canonicalOf(*incoming) == canonicalOf(localList);
    require(sameText == (takenApart(*incoming) == takenApart(localList)),
        "a text that does not tell two sets of children apart");
    require(sameText == (decided == ChildDecision::same), "children kept or replaced against their text");
    if (local)
        require(mirrored == mirror(decided), "the two devices settle the children apart");
}

void checkPair(const WireChildren &incoming, const QString &incomingAmount, const WireChildren &local,
    const QString &localAmount)
{
    const ChildDecisions decided = decideChildren(incoming, incomingAmount, local, localAmount);
    const ChildDecisions mirrored = decideChildren(local, localAmount, incoming, incomingAmount);
    checkKind(incoming.lines, local.lines, decided.lines, mirrored.lines);
    checkKind(incoming.tags, local.tags, decided.tags, mirrored.tags);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Read as the pull reads a record.
    const auto read = json::read(tl::fuzz::bytesOf(data, size));
    const json::Value *document = std::get_if<json::Value>(&read);
    if (!document)
        return 0;
    if (document->isObject()) {
        if (const auto children = parseWireChildren(*document))
            checkOne(*children, QStringLiteral("0"));
        return 0;
    }
    const json::Array &array = document->array();
    const auto at = [&array](std::size_t i) { return i < array.size() ? array[i] : json::Value(); };
    const std::optional<WireChildren> incoming = parseWireChildren(at(0));
    const std::optional<WireChildren> local = parseWireChildren(at(2));
    const QString incomingAmount = at(1).toString();
    const QString localAmount = at(3).toString();
    if (incoming)
        checkOne(*incoming, incomingAmount);
    if (local)
        checkOne(*local, localAmount);
    if (incoming && local)
        checkPair(*incoming, incomingAmount, *local, localAmount);
    return 0;
}
