/*
 * Turns a saved home-screen layout into a card order plus a hidden set, and keeps both on screen
 * and in the document's settings. The controller watches the database cell: each change puts the
 * default layout up at once, then an asynchronous read replaces it if nothing newer has happened.
 * Edits go the other way, each building a complete new layout that is shown first and then written
 * as JSON. Shared flags and a generation counter let reads and writes that finish late find out
 * whether their result still matters.
 */
#include "tl_state/home_dashboard.h"

#include "tl_core/swallowed.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/app_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace tl::home {
namespace {

Q_LOGGING_CATEGORY(lcHomeLayout, "HomeLayoutController")

QList<HomeCard> inDeclarationOrder(const QList<HomeCard> &cards)
{
    // Walking kAllHomeCards rather than the input both sorts the result and collapses duplicates.
    QList<HomeCard> out;
    for (HomeCard card : kAllHomeCards)
        if (cards.contains(card))
            out.push_back(card);
    return out;
}

} // namespace

// These names are the stored form. Changing one makes existing layouts lose that card's place and
// hidden state, because homeCardFromName no longer finds it.
QString homeCardName(HomeCard card)
{
    switch (card) {
    case HomeCard::summary:
        return QStringLiteral("summary");
    case HomeCard::accounts:
        return QStringLiteral("accounts");
    case HomeCard::cashFlow:
        return QStringLiteral("cashFlow");
    case HomeCard::recent:
        return QStringLiteral("recent");
    case HomeCard::netWorthTrend:
        return QStringLiteral("netWorthTrend");
    case HomeCard::goals:
        return QStringLiteral("goals");
    case HomeCard::budgetGoals:
        return QStringLiteral("budgetGoals");
    case HomeCard::forecast:
        return QStringLiteral("forecast");
    case HomeCard::upcoming:
        return QStringLiteral("upcoming");
    }
    return {};
}

std::optional<HomeCard> homeCardFromName(const QString &name)
{
    for (HomeCard card : kAllHomeCards)
        if (homeCardName(card) == name)
            return card;
    return std::nullopt;
}

QList<HomeCard> HomeLayout::visible() const
{
    QList<HomeCard> out;
    for (HomeCard card : order)
        if (!hidden.contains(card))
            out.push_back(card);
    return out;
}

bool HomeLayout::isDefault() const
{
    return hidden.isEmpty() && order == QList<HomeCard>(kAllHomeCards.begin(), kAllHomeCards.end());
}

HomeLayout HomeLayout::withHidden(HomeCard card, bool hide) const
{
    HomeLayout next = *this;
    // Removing first keeps the card from being listed twice when it is hidden again.
    next.hidden.removeAll(card);
    if (hide)
        next.hidden.push_back(card);
    // Sorted so that the same hidden cards compare and serialise alike, whatever order they were
    // hidden in.
    next.hidden = inDeclarationOrder(next.hidden);
    return next;
}

// Absent, empty or malformed text yields the default layout. Within a valid object, unknown names,
// non-strings and repeats are dropped one by one, so the rest of the layout survives.
HomeLayout HomeLayout::fromJson(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return {};
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();
    HomeLayout out;
    out.order.clear();
    if (object.value(QStringLiteral("order")).isArray())
        for (const QJsonValue &element : object.value(QStringLiteral("order")).toArray()) {
            const auto card = element.isString() ? homeCardFromName(element.toString()) : std::nullopt;
            if (card && !out.order.contains(*card))
                out.order.push_back(*card);
        }
    // A card the text lacks goes after its nearest earlier card already placed.
    for (std::size_t i = 0; i < kAllHomeCards.size(); ++i) {
        const HomeCard card = kAllHomeCards[i];
        if (out.order.contains(card))
            continue;
        // Stays 0 when no earlier card is placed, which puts the card at the front. With declared
        // cards A, B, C and a saved order C, A, the missing B finds A at index 1 and goes in at 2,
        // giving C, A, B. An empty order fills up to the full declaration order.
        qsizetype at = 0;
        for (std::size_t j = i; j-- > 0;) {
            const qsizetype found = out.order.indexOf(kAllHomeCards[j]);
            if (found >= 0) {
                at = found + 1;
                break;
            }
        }
        out.order.insert(at, card);
    }
    QList<HomeCard> hidden;
    if (object.value(QStringLiteral("hidden")).isArray())
        for (const QJsonValue &element : object.value(QStringLiteral("hidden")).toArray())
            if (const auto card = element.isString() ? homeCardFromName(element.toString()) : std::nullopt)
                hidden.push_back(*card);
    out.hidden = inDeclarationOrder(hidden);
    return out;
}

QString HomeLayout::toJson() const
{
    QJsonArray orderNames;
    for (HomeCard card : order)
        orderNames.push_back(homeCardName(card));
    QJsonArray hiddenNames;
    for (HomeCard card : inDeclarationOrder(hidden))
        hiddenNames.push_back(homeCardName(card));
    // QJsonObject sorts its keys, and "hidden" would come first: written by hand.
    return QStringLiteral("{\"order\":%1,\"hidden\":%2}")
        .arg(QString::fromUtf8(QJsonDocument(orderNames).toJson(QJsonDocument::Compact)),
            QString::fromUtf8(QJsonDocument(hiddenNames).toJson(QJsonDocument::Compact)));
}

HomeLayoutController::HomeLayoutController(Cell<DocumentDatabase *> &database)
    : m_database(database)
{
    m_watch = m_database.subscribe([this] { rebuild(); });
    rebuild();
}

// Reads and writes still in flight hold their own copy of this pointer and check it before going
// further.
HomeLayoutController::~HomeLayoutController()
{
    *m_alive = false;
}

void HomeLayoutController::rebuild()
{
    m_touched = false;
    // Outdates any read still running, even if the cell later returns to the same database
    // pointer.
    ++m_generation;
    m_layout.set({});
    if (DocumentDatabase *db = m_database.value())
        (void)load(db, m_generation);
}

QCoro::Task<void> HomeLayoutController::load(DocumentDatabase *database, int generation)
{
    // Copied into the coroutine frame because the controller may be gone after the co_await.
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<QString> text;
    try {
        auto reading = database->run([](db::AppDatabase &d) { return d.getSetting(kHomeLayoutSetting); });
        text = co_await reading;
    } catch (...) {
        // The default layout stays until the next document.
        logSwallowed(lcHomeLayout(), "the home layout could not be read");
        co_return;
    }
    // The alive flag must be tested first, since the other conditions read members. A change made
    // during the read wins over the stored text.
    if (!*alive || generation != m_generation || m_touched || m_database.value() != database)
        co_return;
    m_layout.set(HomeLayout::fromJson(text));
}

void HomeLayoutController::set(HomeLayout next)
{
    // Stops a pending load from overwriting this change.
    m_touched = true;
    m_layout.set(next);
    DocumentDatabase *database = m_database.value();
    if (!database)
        return;
    // Not awaited: two quick changes write in order, a failure keeps the change on screen.
    [](DocumentDatabase *db, QString json, std::shared_ptr<bool> alive,
        std::function<void(std::exception_ptr)> report) -> QCoro::Task<void> {
        // Works only on its parameters, which live in the coroutine frame, so the write can finish
        // after the controller is destroyed.
        std::exception_ptr failure;
        try {
            auto writing = db->run([json](db::AppDatabase &d) { d.setSetting(kHomeLayoutSetting, json); });
            co_await writing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && *alive && report)
            report(failure);
    }(database, next.toJson(), m_alive, m_writeFailed);
}

void HomeLayoutController::reset()
{
    set({});
}

// Both indexes count hidden cards too. The card ends up at index to: moving 0 to 2 in A, B, C
// gives B, C, A.
void HomeLayoutController::reorder(int from, int to)
{
    HomeLayout next = m_layout.value();
    if (from < 0 || from >= next.order.size() || to < 0 || to >= next.order.size() || from == to)
        return;
    next.order.move(from, to);
    set(next);
}

void HomeLayoutController::move(HomeCard card, int delta)
{
    HomeLayout next = m_layout.value();
    const qsizetype i = next.order.indexOf(card);
    if (i < 0)
        return;
    // A step beyond either end is ignored, not clamped. Passing a hidden card uses up a step
    // without changing what is visible.
    const qsizetype j = i + delta;
    if (j < 0 || j >= next.order.size() || j == i)
        return;
    next.order.move(i, j);
    set(next);
}

void HomeLayoutController::setVisible(HomeCard card, bool visible)
{
    set(m_layout.value().withHidden(card, !visible));
}

} // namespace tl::home
