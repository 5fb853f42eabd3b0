#include "tl_ui_shell/destinations.h"

#include "tl_l10n/app_localizations.h"

#include <QLoggingCategory>

#include <algorithm>
#include <array>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcDestinations, "Destinations")

struct Naming {
    DestinationId id;
    const char *name;
    QString (AppLocalizations::*label)() const;
};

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
    return kNames[static_cast<std::size_t>(id)];
}

} // namespace

QString destinationLabel(const AppLocalizations &texts, DestinationId id)
{
    return (texts.*naming(id).label)();
}

QString englishLabel(DestinationId id)
{
    return destinationLabel(AppLocalizationsEn(), id);
}

QString destinationName(DestinationId id)
{
    return QString::fromLatin1(naming(id).name);
}

std::optional<DestinationId> destinationFromEnglishLabel(const QString &label)
{
    const AppLocalizationsEn english;
    for (const auto &n : kNames)
        if (label == (english.*n.label)())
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
