#include "tl_ui_shell/destinations.h"

#include <QLoggingCategory>

#include <algorithm>
#include <array>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcDestinations, "Destinations")

struct Naming {
    DestinationId id;
    const char *name;
    const char *label;
};

constexpr std::array<Naming, 18> kNames {{
    {DestinationId::home, "home", "Home"},
    {DestinationId::accounts, "accounts", "Accounts"},
    {DestinationId::register_, "register", "Register"},
    {DestinationId::schedule, "schedule", "Schedule"},
    {DestinationId::portfolio, "portfolio", "Portfolio"},
    {DestinationId::reports, "reports", "Reports"},
    {DestinationId::categories, "categories", "Categories"},
    {DestinationId::payees, "payees", "Payees"},
    {DestinationId::banks, "banks", "Banks"},
    {DestinationId::tags, "tags", "Tags"},
    {DestinationId::splits, "splits", "Splits"},
    {DestinationId::mileage, "mileage", "Mileage"},
    {DestinationId::cloud, "cloud", "Cloud"},
    {DestinationId::devicesAccess, "devicesAccess", "Devices & Access"},
    {DestinationId::accountPrivacy, "accountPrivacy", "Account & Privacy"},
    {DestinationId::cloudDevices, "cloudDevices", "Cloud Devices"},
    {DestinationId::syncOverview, "syncOverview", "Sync Overview"},
    {DestinationId::settings, "settings", "Settings"},
}};

const Naming &naming(DestinationId id)
{
    return kNames[static_cast<std::size_t>(id)];
}

} // namespace

QString englishLabel(DestinationId id)
{
    return QString::fromUtf8(naming(id).label);
}

QString destinationName(DestinationId id)
{
    return QString::fromLatin1(naming(id).name);
}

std::optional<DestinationId> destinationFromEnglishLabel(const QString &label)
{
    for (const auto &n : kNames)
        if (label == QString::fromUtf8(n.label))
            return n.id;
    return std::nullopt;
}

DestinationList buildAppDestinations(bool syncGateOpen)
{
    using design::IconName;
    DestinationList list {
        {DestinationId::home, IconName::dashboard, QStringLiteral("home")},
        {DestinationId::accounts, IconName::wallet, QStringLiteral("accounts")},
        {DestinationId::register_, IconName::receipt, QStringLiteral("register")},
        {DestinationId::schedule, IconName::event, QStringLiteral("schedule")},
        {DestinationId::portfolio, IconName::trending, QStringLiteral("portfolio")},
        {DestinationId::reports, IconName::pieChart, QStringLiteral("reports")},
        {DestinationId::categories, IconName::category, QStringLiteral("categories")},
        {DestinationId::payees, IconName::store, QStringLiteral("payees")},
        {DestinationId::banks, IconName::bank, QStringLiteral("banks")},
        {DestinationId::tags, IconName::sellTag, QStringLiteral("tags")},
        {DestinationId::splits, IconName::split, QStringLiteral("splits")},
        {DestinationId::mileage, IconName::route, QStringLiteral("mileage")},
    };
    if (syncGateOpen) {
        list.push_back({DestinationId::cloud, IconName::cloud, QStringLiteral("cloud")});
        list.push_back({DestinationId::cloudDevices, IconName::devices, QStringLiteral("cloud")});
    }
    list.push_back({DestinationId::settings, IconName::settings, QStringLiteral("settings")});
    return list;
}

int destinationIndex(const DestinationList &list, DestinationId id)
{
    const auto it = std::ranges::find(list, id, &AppDestination::id);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

int requiredDestinationIndex(const DestinationList &list, DestinationId id)
{
    const int index = destinationIndex(list, id);
    if (index < 0)
        qCDebug(lcDestinations).noquote()
            << QStringLiteral("destination %1 is not in the navigation list (%2 destinations)")
                   .arg(destinationName(id))
                   .arg(list.size());
    return index;
}

int indexAfterDestinationsChange(int index, const DestinationList &newList, const DestinationList &oldList)
{
    if (index < 0 || index >= static_cast<int>(oldList.size()))
        return -1;
    return destinationIndex(newList, oldList[static_cast<std::size_t>(index)].id);
}

int selectionAfterDestinationsChange(
    const DestinationList &newList, const DestinationList &oldList, int selected)
{
    return std::max(0, indexAfterDestinationsChange(selected, newList, oldList));
}

} // namespace tl::ui
