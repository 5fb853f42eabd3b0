/*
 * Holds two tables about destinations: one maps each id to its name and label getter, the other
 * lists those the navigation shows, with their icon, keys, menu entry and badge. Labels and names
 * are read from the first by using the id as an index, while the reverse lookup scans it. The
 * second is built once, on first use, and handed out as a view or as a copy of a single entry.
 */
#include "tl_ui_destination/destination.h"

#include "tl_l10n/app_localizations.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tl::ui {
namespace {

struct Naming {
    DestinationId id;
    // Also picks the destination's print counter in print_key.cpp, so two rows with the same name
    // would share one counter.
    const char *name;
    QString (AppLocalizations::*label)() const;
};

// Rows must stand in the order of the DestinationId enumerators, because naming() indexes by the
// enum's value: reports is 5, so it has to be the sixth row. A new enumerator needs its row at the
// same position and a larger array size.
const std::array<Naming, 18> kNames {{
    {DestinationId::home, "home", &AppLocalizations::navHome},
    {DestinationId::accounts, "accounts", &AppLocalizations::navAccounts},
    {DestinationId::register_, "register", &AppLocalizations::navRegister},
    {DestinationId::schedule, "schedule", &AppLocalizations::navSchedule},
    {DestinationId::portfolio, "portfolio", &AppLocalizations::navPortfolio},
    {DestinationId::reports, "reports", &AppLocalizations::navReports},
    {DestinationId::categories, "categories", &AppLocalizations::navCategories},
    {DestinationId::payees, "payees", &AppLocalizations::navPayees},
    {DestinationId::banks, "banks", &AppLocalizations::navBanks},
    {DestinationId::tags, "tags", &AppLocalizations::navTags},
    {DestinationId::splits, "splits", &AppLocalizations::navSplits},
    {DestinationId::mileage, "mileage", &AppLocalizations::navMileage},
    {DestinationId::cloud, "cloud", &AppLocalizations::navCloud},
    {DestinationId::devicesAccess, "devicesAccess", &AppLocalizations::navDevicesAccess},
    {DestinationId::accountPrivacy, "accountPrivacy", &AppLocalizations::navAccountPrivacy},
    {DestinationId::cloudDevices, "cloudDevices", &AppLocalizations::navCloudDevices},
    {DestinationId::syncOverview, "syncOverview", &AppLocalizations::navSyncOverview},
    {DestinationId::settings, "settings", &AppLocalizations::navSettings},
}};

const Naming &naming(DestinationId id)
{
    // There is no range check: the id must be one of the enumerators, 0 to 17.
    return kNames[static_cast<std::size_t>(id)];
}

std::vector<Destination> buildPlanned()
{
    using design::IconName;
    using D = DestinationId;
    using T = AppLocalizations;
    // The order here is the order of the list that plannedDestinations() returns. The menu has its
    // own order through menuPlace: register 0, report 1, accounts 2, schedule 3, portfolio 4.
    // Fields left out keep the defaults of Destination, so an entry without menuId has no place in
    // the menu. Help keys need not be unique: cloud and cloudDevices share one.
    std::vector<Destination> list {
        {.id = D::home,
            .icon = IconName::dashboard,
            .helpKey = QStringLiteral("home"),
            .onCompactBar = true,
            .goToKey = QKeySequence(Qt::ALT | Qt::Key_Home)},
        {.id = D::accounts,
            .icon = IconName::wallet,
            .helpKey = QStringLiteral("accounts"),
            .goToKey = QKeySequence(Qt::Key_F2),
            .menuId = QStringLiteral("accounts"),
            .menuLabel = &T::menuPageAccounts,
            .menuPlace = 2},
        {.id = D::register_,
            .icon = IconName::receipt,
            .helpKey = QStringLiteral("register"),
            .onCompactBar = true,
            .menuId = QStringLiteral("register"),
            .menuLabel = &T::menuPageRegister,
            .menuPlace = 0},
        {.id = D::schedule,
            .icon = IconName::event,
            .helpKey = QStringLiteral("schedule"),
            .onCompactBar = true,
            .goToKey = QKeySequence(Qt::Key_F6),
            .menuId = QStringLiteral("schedule"),
            .menuLabel = &T::menuPageSchedule,
            .menuPlace = 3,
            .badge = {.count = &BadgeCells::dueSchedules}},
        {.id = D::portfolio,
            .icon = IconName::trending,
            .helpKey = QStringLiteral("portfolio"),
            .goToKey = QKeySequence(Qt::Key_F8),
            .menuId = QStringLiteral("portfolio"),
            .menuLabel = &T::menuPagePortfolio,
            .menuPlace = 4},
        {.id = D::reports,
            .icon = IconName::pieChart,
            .helpKey = QStringLiteral("reports"),
            .onCompactBar = true,
            .goToKey = QKeySequence(Qt::Key_F7),
            .menuId = QStringLiteral("report"),
            .menuLabel = &T::menuPageReport,
            .menuPlace = 1},
        {.id = D::categories,
            .icon = IconName::category,
            .helpKey = QStringLiteral("categories"),
            .goToKey = QKeySequence(Qt::Key_F5)},
        {.id = D::payees,
            .icon = IconName::store,
            .helpKey = QStringLiteral("payees"),
            .goToKey = QKeySequence(Qt::Key_F4)},
        {.id = D::banks,
            .icon = IconName::bank,
            .helpKey = QStringLiteral("banks"),
            .goToKey = QKeySequence(Qt::Key_F3)},
        {.id = D::tags, .icon = IconName::sellTag, .helpKey = QStringLiteral("tags")},
        {.id = D::splits, .icon = IconName::split, .helpKey = QStringLiteral("splits")},
        {.id = D::mileage, .icon = IconName::route, .helpKey = QStringLiteral("mileage")},
        {.id = D::cloud,
            .icon = IconName::cloud,
            .helpKey = QStringLiteral("cloud"),
            .needsSync = true,
            .badge = {.attention = &BadgeCells::syncNeedsAttention}},
        {.id = D::cloudDevices,
            .icon = IconName::devices,
            .helpKey = QStringLiteral("cloud"),
            .needsSync = true},
        {.id = D::settings,
            .icon = IconName::settings,
            .helpKey = QStringLiteral("settings"),
            .badge = {.count = &BadgeCells::doctorNotices}},
    };
    return list;
}

} // namespace

QString destinationLabel(const AppLocalizations &texts, DestinationId id)
{
    // The table stores a pointer to the getter, not a text, so the label is fetched from the given
    // language at each call.
    return (texts.*naming(id).label)();
}

QString englishLabel(DestinationId id)
{
    // The temporary English table lives until the full expression ends, and the label is returned
    // by value, so nothing refers to it afterwards.
    return destinationLabel(AppLocalizationsEn(), id);
}

QString destinationName(DestinationId id)
{
    return QString::fromLatin1(naming(id).name);
}

std::optional<DestinationId> destinationFromEnglishLabel(const QString &label)
{
    const AppLocalizationsEn english;
    // Returns the first row that matches, so labels have to differ in English for each id to be
    // found again.
    for (const auto &n : kNames)
        if (label == (english.*n.label)())
            return n.id;
    return std::nullopt;
}

std::span<const Destination> plannedDestinations()
{
    // The static vector is never changed after it is built, so the returned span stays valid after
    // the call. The key sequences and strings are made on the first call, not at program start.
    static const std::vector<Destination> list = buildPlanned();
    return list;
}

Destination plannedDestination(DestinationId id)
{
    const auto planned = plannedDestinations();
    const auto it = std::ranges::find(planned, id, &Destination::id);
    if (it != planned.end())
        return *it;
    // Reached for devicesAccess, accountPrivacy and syncOverview, which have a name but no planned
    // entry. The result keeps the requested id, so its label still works, and has no help key,
    // go-to key or menu entry.
    return {.id = id, .icon = design::IconName::dashboard};
}

} // namespace tl::ui
