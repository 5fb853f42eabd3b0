/*
 * Reads the decrypted store into a document of collections, single values and rates. The bytes
 * carry no field names or types, so StoreWalker follows the table of entries step by step and
 * StoreReader takes each value from a shared cursor; one wrong width would shift what comes after
 * it. A store may stop where an entry begins, which ends the walk normally, while a stop inside an
 * entry raises TljStoreException. readStore walks the same bytes with both layouts and keeps the
 * better outcome.
 */
#include "tl_models/legacy_import/tlj/tlj_store.h"

#include "tl_models/legacy_import/legacy_text.h"

#include <cstring>

namespace tl {
namespace {

// The store ended exactly where an entry begins: the walk is over, cleanly.
struct TljCleanEnd {};

// A cursor over the store; every read is checked against what remains.
class StoreReader {
public:
    // Keeps a reference, not a copy, so the store bytes must outlive the reader.
    explicit StoreReader(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }

    qsizetype position = 0;
    // Set by StoreWalker before each entry. The number goes into exceptions, and entryStart lets
    // need() tell a clean end from a cut.
    int entry = 0;
    qsizetype entryStart = 0;
    int windows1252Strings = 0;

    // Must be called before the position moves, so the position never passes the end and the
    // subtraction cannot go negative.
    void need(std::uint64_t n) const
    {
        if (std::uint64_t(m_bytes.size() - position) >= n)
            return;
        // Both conditions matter: with 2 bytes left at the start of an entry that wants 4, the
        // store is cut short, not finished.
        if (position == entryStart && position == m_bytes.size())
            throw TljCleanEnd {};
        throw TljStoreException(entry, position, TljStoreProblem::cutShort);
    }
    std::uint32_t u8() { return byteAt(1); }
    std::uint32_t u16() { return byteAt(2); }
    std::uint32_t u32() { return byteAt(4); }
    // Reinterprets the same 32 bits, so FF FF FF FF reads as -1.
    std::int32_t i32() { return std::int32_t(u32()); }
    double dbl()
    {
        need(8);
        // Puts the eight little-endian bytes together as an integer first, so host byte order
        // plays no part: 00 00 00 00 00 00 F0 3F becomes 3FF0000000000000, which is 1.0.
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | static_cast<unsigned char>(m_bytes[position + i]);
        position += 8;
        double out = 0;
        std::memcpy(&out, &bits, sizeof out);
        return out;
    }
    // Gives 32 lower-case hex digits in stored byte order, without dashes or regrouping.
    QString guid()
    {
        need(16);
        const QString out = QString::fromLatin1(m_bytes.mid(position, 16).toHex());
        position += 16;
        return out;
    }
    // The length prefix grows in steps, with the highest value of one size leading to the next. 05
    // means 5 bytes, FF 2C 01 means 300 bytes, and FF FE FF 03 means 3 UTF-16 units, or 6 bytes.
    QString str(bool decode)
    {
        std::uint64_t length = u8();
        bool wide = false;
        if (length == 255) {
            const std::uint32_t w = u16();
            // FFFE is a marker and not a length: the text is UTF-16 and its own length prefix
            // follows, starting again at one byte.
            if (w == 0xFFFE) {
                wide = true;
                length = u8();
                if (length == 255) {
                    length = u16();
                    if (length == 0xFFFF)
                        length = longLength();
                }
            } else {
                length = w == 0xFFFF ? longLength() : w;
            }
        }
        if (length == 0)
            return {};
        const std::uint64_t bytes = wide ? length * 2 : length;
        // Checked before any text is allocated, so a huge length in a damaged store fails here and
        // costs no memory.
        need(bytes);
        const char *at = m_bytes.constData() + position;
        position += qsizetype(bytes);
        // A discarded string still has to be stepped over in full; it is neither decoded nor
        // counted in windows1252Strings.
        if (!decode)
            return {};
        if (wide) {
            QString out(qsizetype(length), Qt::Uninitialized);
            for (qsizetype i = 0; i < qsizetype(length); ++i)
                out[i] = QChar(char16_t(static_cast<unsigned char>(at[2 * i])
                    | static_cast<unsigned char>(at[2 * i + 1]) << 8));
            return out;
        }
        const QByteArrayView view(at, qsizetype(bytes));
        // Counts strings, not characters, whose reading depends on the code page; plain ASCII text
        // leaves the counter alone.
        if (std::any_of(view.begin(), view.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; }))
            ++windows1252Strings;
        return decodeWindows1252(view);
    }

private:
    // Reads from the highest byte down, so 34 12 gives 0x1234. n may be at most 4 to fit the
    // result.
    std::uint32_t byteAt(int n)
    {
        need(std::uint64_t(n));
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(m_bytes[position + i]);
        position += n;
        return v;
    }
    std::uint64_t longLength()
    {
        const std::uint32_t v = u32();
        if (v == 0xFFFFFFFFu)
            throw TljStoreException(entry, position, TljStoreProblem::badString);
        return v;
    }

    const QByteArray &m_bytes;
};

// Good for one walk, since walk() moves the document out at its end.
class StoreWalker {
public:
    StoreWalker(const QByteArray &bytes, TljTloLayout layout)
        : m_reader(bytes)
        , m_layout(layout)
    {
        // Indexing creates an empty collection per entity, so a store that ends early still yields
        // all the collections, some of them empty.
        for (const TljEntity &e : tljEntities())
            m_doc.collections[e.name];
    }

    TljStoreWalk walk(qsizetype length)
    {
        TljStoreWalk out;
        out.layout = m_layout;
        out.length = length;
        try {
            // The table order is the byte order of the store. An entry whose steps only pass over
            // empty collections reads nothing and counts as read, even at the very end of the
            // data.
            for (const TljEntry &entry : tljEntries()) {
                m_reader.entry = entry.number;
                m_reader.entryStart = m_reader.position;
                for (const TljStep &step : entry.steps)
                    runStep(step);
                ++out.entriesRead;
                out.entryEnds << m_reader.position;
            }
            // Reached only when the whole table was read; bytes left over then mean that the
            // layout did not fit.
            if (m_reader.position < length)
                throw TljStoreException(kTljEntryCount, m_reader.position, TljStoreProblem::trailingBytes);
        } catch (const TljCleanEnd &) {
            // Numbers start at 1, so this is the first entry that found no data: with 30 entries
            // read it is 31.
            out.endedAt = out.entriesRead + 1;
        }
        out.position = m_reader.position;
        out.windows1252Strings = m_reader.windows1252Strings;
        out.document = std::move(m_doc);
        return out;
    }

private:
    void runStep(const TljStep &step)
    {
        switch (step.kind) {
        case TljStepKind::collection: {
            const TljEntity &entity = tljEntity(step.name);
            auto &records = m_doc.collections[step.name];
            if (step.variant == QLatin1String("base")) {
                // With a signed count a negative value gives no records, where the unsigned
                // reading would be a huge number.
                const std::int64_t count = entity.signedCount ? std::int64_t(m_reader.i32()) : m_reader.u32();
                // The base step starts the collection afresh, and later variants add fields to the
                // records it left.
                records.clear();
                const TljFieldList &fields = entity.variants.at(step.variant);
                for (std::int64_t i = 0; i < count; ++i) {
                    TljRecord record;
                    readFields(fields, record);
                    const std::int64_t id = record.integer(QStringLiteral("id")).value_or(0);
                    // A repeated id replaces the earlier record, so later passes read one set of
                    // fields for that id. A record without an integer id would go under 0.
                    records[id] = std::move(record);
                }
            } else {
                const TljFieldList &fields = entity.variants.at(step.variant);
                // No count is stored for these passes: the fields follow for each known record, in
                // the order in which the collection iterates.
                for (auto &[id, record] : records)
                    readFields(fields, record);
            }
            return;
        }
        case TljStepKind::single:
            // Indexing makes the record before anything is read, so a clean end right here leaves
            // an empty one behind.
            readFields(tljSingleFields(step.name, m_layout), m_doc.singles[step.name]);
            return;
        case TljStepKind::uid:
            // For each record 16 bytes of uid and then a 4-byte version, so a collection of 3
            // takes 60 bytes.
            for (auto &[id, record] : m_doc.collections[step.name]) {
                record.set(QStringLiteral("uid"), m_reader.guid());
                record.set(QStringLiteral("version"), std::int64_t(m_reader.u32()));
            }
            return;
        case TljStepKind::versionUid:
            for (auto &[id, record] : m_doc.collections[step.name])
                record.set(QStringLiteral("versionUid"), m_reader.guid());
            return;
        // Rates have no id and stay in file order, which the later variant depends on to match its
        // dates to the right rate.
        case TljStepKind::rates: {
            const TljFieldList &fields = tljRateFields().at(step.variant);
            if (step.variant == QLatin1String("base")) {
                const std::uint32_t count = m_reader.u32();
                m_doc.rates.clear();
                for (std::uint32_t i = 0; i < count; ++i) {
                    TljRecord record;
                    readFields(fields, record);
                    m_doc.rates.push_back(std::move(record));
                }
            } else {
                for (TljRecord &record : m_doc.rates)
                    readFields(fields, record);
            }
            return;
        }
        }
    }

    // A top byte of FF marks a packed date with the year from bit 9, the month from bit 5 and the
    // day in the low five bits: FF0FBE6E is 2015-03-14. Any other value stays a plain number, so
    // users of date fields must expect both kinds.
    TljValue dateOrNumber()
    {
        const std::uint32_t v = m_reader.u32();
        if ((v >> 24) == 0xFF)
            return TljDate {int((v >> 9) & 0x7FFF), int((v >> 5) & 0xF), int(v & 0x1F)};
        return std::int64_t(v);
    }

    // Reads the fields in list order, which is their byte order. Cases that end in continue store
    // nothing under the field name themselves; the others fall through to the set at the bottom.
    void readFields(const TljFieldList &fields, TljRecord &record)
    {
        for (const TljField &field : fields) {
            TljValue value;
            switch (field.type) {
            case TljType::u8: value = std::int64_t(m_reader.u8()); break;
            case TljType::u16: value = std::int64_t(m_reader.u16()); break;
            case TljType::u32:
            case TljType::id: value = std::int64_t(m_reader.u32()); break;
            case TljType::i32: value = std::int64_t(m_reader.i32()); break;
            case TljType::dbl: value = m_reader.dbl(); break;
            case TljType::boolean: value = m_reader.u32() != 0; break;
            case TljType::str: value = m_reader.str(!field.discard); break;
            case TljType::guid: value = m_reader.guid(); break;
            case TljType::ctime:
            case TljType::date32: value = dateOrNumber(); break;
            case TljType::list: {
                const std::uint32_t count = m_reader.u32();
                auto list = std::make_shared<TljRecordList>();
                // Grows item by item instead of reserving, so a false count runs into the end of
                // the data before it can claim much memory.
                for (std::uint32_t i = 0; i < count; ++i) {
                    TljRecord item;
                    readFields(field.fields, item);
                    list->push_back(std::move(item));
                }
                value = list;
                break;
            }
            case TljType::idList: {
                const std::uint32_t count = m_reader.u32();
                QList<std::int64_t> ids;
                for (std::uint32_t i = 0; i < count; ++i)
                    ids << std::int64_t(m_reader.u32());
                value = ids;
                break;
            }
            case TljType::each:
                // Adds fields to the items of a list read earlier, with no count of its own in the
                // data. If the list does not exist, no bytes are read.
                if (TljRecordList *list = record.list(field.name))
                    for (TljRecord &item : *list)
                        readFields(field.fields, item);
                continue;
            case TljType::extIfInvestment: {
                // The extension bytes exist only for extType 1, so extType must stand ahead of
                // this field in the list. Otherwise the record gets no ext at all.
                if (record.integer(QStringLiteral("extType")) != 1)
                    continue;
                auto ext = std::make_shared<TljRecord>();
                readFields(tljInvestmentExtension(), *ext);
                value = ext;
                break;
            }
            case TljType::txnBase: {
                auto txn = std::make_shared<TljRecord>();
                // Reuses the Transaction table, so a change to its base fields also changes how
                // bills are read.
                readFields(tljEntity(QStringLiteral("Transaction")).variants.at(QStringLiteral("base")), *txn);
                record.set(QStringLiteral("txn"), txn);
                continue;
            }
            case TljType::txnPass: {
                TljRecord *txn = record.record(QStringLiteral("txn"));
                if (!txn) {
                    auto made = std::make_shared<TljRecord>();
                    txn = made.get();
                    record.set(QStringLiteral("txn"), made);
                }
                const TljEntity &transaction = tljEntity(QStringLiteral("Transaction"));
                // One pass may bring several Transaction variants, and they are read in the listed
                // order.
                for (const QString &variant : field.variants)
                    readFields(transaction.variants.at(variant), *txn);
                continue;
            }
            }
            // The bytes have been consumed by now, so leaving a value out does not disturb the
            // fields after it.
            if (!field.discard)
                record.set(field.name, std::move(value));
        }
    }

    StoreReader m_reader;
    TljTloLayout m_layout;
    TljStoreDocument m_doc;
};

} // namespace

// Pads with zeros: year 2015, month 3, day 14 gives "2015-03-14".
QString TljDate::toIso() const
{
    return QStringLiteral("%1-%2-%3")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'));
}

const TljValue *TljRecord::find(const QString &key) const
{
    const auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

// Empty both for a missing key and for a value of another type, so a field that holds a TljDate or
// a bool gives no integer.
std::optional<std::int64_t> TljRecord::integer(const QString &key) const
{
    const TljValue *v = find(key);
    if (v && std::holds_alternative<std::int64_t>(*v))
        return std::get<std::int64_t>(*v);
    return std::nullopt;
}

// The pointer is owned by the shared_ptr inside this record and must not be kept beyond it. It
// allows changes even through a const record, which readFields uses to add fields later.
TljRecord *TljRecord::record(const QString &key) const
{
    const TljValue *v = find(key);
    if (v && std::holds_alternative<std::shared_ptr<TljRecord>>(*v))
        return std::get<std::shared_ptr<TljRecord>>(*v).get();
    return nullptr;
}

TljRecordList *TljRecord::list(const QString &key) const
{
    const TljValue *v = find(key);
    if (v && std::holds_alternative<std::shared_ptr<TljRecordList>>(*v))
        return std::get<std::shared_ptr<TljRecordList>>(*v).get();
    return nullptr;
}

QString tljStoreProblemName(TljStoreProblem problem)
{
    switch (problem) {
    case TljStoreProblem::cutShort: return QStringLiteral("cutShort");
    case TljStoreProblem::trailingBytes: return QStringLiteral("trailingBytes");
    case TljStoreProblem::badString: return QStringLiteral("badString");
    case TljStoreProblem::badDate: return QStringLiteral("badDate");
    case TljStoreProblem::tooOld: return QStringLiteral("tooOld");
    }
    return {};
}

// As toString() reads the entry, position and problem, these three must be declared before m_what.
TljStoreException::TljStoreException(int entry, qsizetype position, TljStoreProblem problem)
    : m_entry(entry)
    , m_position(position)
    , m_problem(problem)
    , m_what(toString().toStdString())
{
}

QString TljStoreException::message() const
{
    const QString e = QString::number(m_entry);
    const QString p = QString::number(m_position);
    switch (m_problem) {
    case TljStoreProblem::cutShort:
        return QStringLiteral("The data in the Vintra file ends in the middle of entry %1 (at position %2).").arg(e, p);
    case TljStoreProblem::trailingBytes:
        return QStringLiteral("The data in the Vintra file has unexpected extra data after entry %1 (from position %2).")
            .arg(e, p);
    case TljStoreProblem::badString:
        return QStringLiteral("A text in entry %1 of the Vintra file has an impossible length (at position %2).").arg(e, p);
    case TljStoreProblem::badDate:
        return QStringLiteral("A date in entry %1 of the Vintra file is not in the expected form (at position %2).")
            .arg(e, p);
    case TljStoreProblem::tooOld:
        return QStringLiteral("The Vintra file was saved by a version too old to read (its data ends at entry %1, "
                              "before the dates this reader needs).")
            .arg(e);
    }
    return {};
}

QString TljStoreException::toString() const
{
    return QStringLiteral("TljStoreException(%1, %2, %3): ")
               .arg(m_entry)
               .arg(m_position)
               .arg(tljStoreProblemName(m_problem))
        + message();
}

TljStoreWalk walkTljStore(const QByteArray &store, TljTloLayout layout)
{
    StoreWalker walker(store, layout);
    return walker.walk(store.size());
}

// Both layouts are tried in full, because nothing is consulted that names the right one. They
// differ only in the fields of user.tlo, so a store that ends before that step gives equal
// results.
TljStoreWalk readStore(const QByteArray &store)
{
    struct Outcome {
        std::optional<TljStoreWalk> walk;
        std::optional<TljStoreException> failure;
        int score = 0;
    };
    const auto run = [&store](TljTloLayout layout) {
        Outcome out;
        try {
            out.walk = walkTljStore(store, layout);
            out.score = out.walk->entriesRead;
        } catch (const TljStoreException &e) {
            out.failure = e;
            // The failing entry was not completed: a failure in entry 51 scores 50, on the same
            // scale as entriesRead.
            out.score = e.entry() - 1;
        }
        return out;
    };
    Outcome chosen = run(TljTloLayout::current);
    Outcome older = run(TljTloLayout::older);
    // A finished walk beats a failed one; between equals the higher score wins and a tie stays
    // with the current layout. If current fails in entry 51 and older in entry 53, the older
    // failure is the one reported.
    const bool replace = (older.walk && !chosen.walk)
        || (bool(older.walk) == bool(chosen.walk) && older.score > chosen.score);
    if (replace)
        chosen = std::move(older);
    if (chosen.walk)
        return std::move(*chosen.walk);
    // Set whenever walk is empty, because run() fills one or the other.
    throw *chosen.failure;
}

} // namespace tl
