#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/swallowed.h"
#include "tl_document/document_database.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>

namespace tl {

// The first day of the fiscal year: month 1-12, day 1 to the month's last day
// in a common year (February 28). Stored as MM-DD.
class FiscalYearStart {
public:
    FiscalYearStart() = default; // 1 January
    // Any text that is not a valid MM-DD reads as 1 January; nothing is clamped.
    [[nodiscard]] static FiscalYearStart parse(const std::optional<QString> &text);
    // Both numbers forced into range, the day after the month.
    [[nodiscard]] static FiscalYearStart clamped(int month, int day);

    [[nodiscard]] int month() const noexcept { return m_month; }
    [[nodiscard]] int day() const noexcept { return m_day; }
    [[nodiscard]] QString stored() const;
    // FiscalYearStart(04-01)
    [[nodiscard]] QString toString() const;
    friend bool operator==(const FiscalYearStart &, const FiscalYearStart &) = default;

private:
    FiscalYearStart(int month, int day)
        : m_month(month)
        , m_day(day)
    {
    }
    int m_month = 1;
    int m_day = 1;
};

// Months of future scheduled bills the register may show: 0-12, 18, 24, 36, 48, 60.
[[nodiscard]] std::span<const int> allowedFutureBillHorizons();
[[nodiscard]] bool isAllowedFutureBillHorizon(int months);
// A stored horizon that is not an allowed decimal reads as 0.
[[nodiscard]] int parseFutureBillHorizon(const std::optional<QString> &text);

// Off only when the setting is exactly "false". On the database thread.
[[nodiscard]] bool duplicateCheckWarningEnabled(db::AppDatabase &database);

// Setting keys of the document view preferences.
namespace view_keys {
inline const QString fiscalYearStart = QStringLiteral("reports.fiscalYearStart");
inline const QString futureBillsMonths = QStringLiteral("register.futureBills.months");
inline const QString duplicateCheckWarning = QStringLiteral("register.duplicateCheckWarning");
inline const QString activePortfolio = QStringLiteral("active.portfolio");
} // namespace view_keys

// A view preference kept in the open document's settings: loading until the
// setting has been read, then its value (the default on any failure). It is
// read again whenever another document becomes the open one. set() shows the
// value at once and then writes the setting; a read still running is dropped.
template<class T> class DocumentSettingCell final : public AsyncCell<T, DocumentDatabase *> {
public:
    struct Codec {
        QString key;
        T fallback;
        std::function<T(const std::optional<QString> &)> decode;
        std::function<QString(const T &)> encode;
        // Values set() refuses (and then changes nothing); none: every value.
        std::function<bool(const T &)> accepts = nullptr;
    };
    DocumentSettingCell(Cell<DocumentDatabase *> &database, Codec codec);

    // The write's failure reaches the caller. A refused value changes nothing.
    QCoro::Task<void> set(T value);

private:
    Cell<DocumentDatabase *> &m_database;
    Codec m_codec;
};

Q_DECLARE_LOGGING_CATEGORY(lcViewPreferences)

namespace detail {
// The setting read on the database thread and decoded; any failure gives the
// fallback.
QCoro::Task<std::optional<QString>> readSetting(DocumentDatabase *database, QString key);
QCoro::Task<void> writeSetting(DocumentDatabase *database, QString key, QString value);
} // namespace detail

namespace detail {
// A coroutine of its own, its codec copied into the frame: the cell that holds
// the calling lambda may be gone by the time the read resumes it.
template<class T, class Codec> QCoro::Task<T> readDecoded(DocumentDatabase *db, Codec codec)
{
    std::optional<std::optional<QString>> text;
    try {
        auto read = readSetting(db, codec.key);
        text = co_await read;
    } catch (...) {
        logSwallowed(lcViewPreferences(), "reading a document setting");
    }
    co_return text ? codec.decode(*text) : codec.fallback;
}
} // namespace detail

template<class T>
DocumentSettingCell<T>::DocumentSettingCell(Cell<DocumentDatabase *> &database, Codec codec)
    : AsyncCell<T, DocumentDatabase *>([db = &database] { return db->value(); },
        [codec](DocumentDatabase *db) { return detail::readDecoded<T>(db, codec); })
    , m_database(database)
    , m_codec(std::move(codec))
{
}

template<class T> QCoro::Task<void> DocumentSettingCell<T>::set(T value)
{
    if (m_codec.accepts && !m_codec.accepts(value))
        co_return;
    DocumentDatabase *db = m_database.value();
    this->stop(); // a read still running must not undo this choice
    this->publish(AsyncValue<T>::data(value));
    if (db) {
        auto write = detail::writeSetting(db, m_codec.key, m_codec.encode(value));
        co_await write;
    }
}

// The portfolio the investment pages show: 1 at once for every document, then
// the document's stored choice once it has been read. set() shows it at once
// and writes it without waiting.
class ActivePortfolio final : public Cell<std::int64_t> {
public:
    explicit ActivePortfolio(Cell<DocumentDatabase *> &database);
    void set(std::int64_t id);

protected:
    void ensureBuilt() override;

private:
    void reload();
    bool m_built = false;
    Cell<DocumentDatabase *> &m_database;
    CellWatch m_documentChanged;
    LifeGuard m_reads; // last: ends before the members above go
};

// The key-value preferences of the person at the machine (not of a document).
class UserPreferences {
public:
    virtual ~UserPreferences() = default;
    [[nodiscard]] virtual std::optional<bool> boolValue(const QString &key) = 0;
    virtual void setBool(const QString &key, bool value) = 0;
    // A text value; none when absent or not a text.
    [[nodiscard]] virtual std::optional<QString> textValue(const QString &key) = 0;
    virtual void setText(const QString &key, const QString &value) = 0;
};

// In memory, for tests and as a stand-in.
class MemoryUserPreferences final : public UserPreferences {
public:
    [[nodiscard]] std::optional<bool> boolValue(const QString &key) override;
    void setBool(const QString &key, bool value) override;
    [[nodiscard]] std::optional<QString> textValue(const QString &key) override;
    void setText(const QString &key, const QString &value) override;

private:
    std::map<QString, bool> m_values;
    std::map<QString, QString> m_texts;
};

// The platform's per-user settings store (QSettings).
class PlatformUserPreferences final : public UserPreferences {
public:
    [[nodiscard]] std::optional<bool> boolValue(const QString &key) override;
    void setBool(const QString &key, bool value) override;
    [[nodiscard]] std::optional<QString> textValue(const QString &key) override;
    void setText(const QString &key, const QString &value) override;
};

// A flag of the user preferences, read once (false when absent or unreadable);
// set() shows it at once and then stores it, a failure ignored.
class UserFlagCell final : public Cell<AsyncValue<bool>> {
public:
    UserFlagCell(UserPreferences &preferences, QString key);
    void set(bool value);

protected:
    void ensureBuilt() override;

private:
    UserPreferences &m_preferences;
    QString m_key;
    bool m_built = false;
};

// Whether the whole-ledger notice has been seen, kept per user. While a
// receipt capture is pending it counts as seen from the start, and marking
// it stores nothing.
class DisclosureSeenCell final : public Cell<AsyncValue<bool>> {
public:
    DisclosureSeenCell(UserPreferences &preferences, QString key, Cell<bool> &capturePending);
    // Seen at once, then stored; a failure to store is ignored.
    void markSeen();

protected:
    void ensureBuilt() override;

private:
    UserFlagCell m_flag;
    Cell<bool> &m_capturePending;
    bool m_built = false;
};

namespace user_keys {
inline const QString registerFiltersPanelOpen = QStringLiteral("register_filters_panel_open");
inline const QString wholeLedgerDisclosureSeen = QStringLiteral("whole_ledger_disclosure_seen");
} // namespace user_keys

} // namespace tl
