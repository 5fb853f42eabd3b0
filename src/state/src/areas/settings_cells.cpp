/*
 * Holds the user's settings and the values worked out from them. Language gives the app locale;
 * date format and region give the date order, and from it the date format object; number format
 * and number region give the number marks. Each derived cell reads its sources inside its lambda,
 * so a change runs down the chain. A separate async cell decides whether the number format notice
 * is due.
 */
#include "tl_state/areas/settings_cells.h"

#include "tl_document/document_database.h"
#include "tl_state/live_catalogue.h"

namespace tl {

SettingsCells::SettingsCells(SettingsSources s)
    : m_numberRegionOverride(std::move(s.numberRegionLocale))
    , m_launchSettled(std::move(s.launchSettled))
    , m_noticeStore(&s.noticeStore)
    , m_database(s.database)
    , m_theme(s.themeStore, std::move(s.launchTheme))
    , m_language(s.languageStore, std::move(s.launchLanguage))
    , m_appLocale([this] { return resolveAppLocale(m_language.value(), m_enabledLanguages); })
    , m_liveCatalogue(std::make_unique<LiveCatalogue>())
    , m_dateFormat(s.dateFormatStore, std::move(s.launchDateFormat))
    , m_numberFormat(s.numberFormatStore, std::move(s.launchNumberFormat))
    , m_regionLocale(std::move(s.regionLocale))
    , m_numberRegionLocale([this]() -> std::optional<RegionLocale> {
        // The override applies to numbers only; the date order keeps reading the plain region
        // locale.
        if (m_numberRegionOverride)
            return *m_numberRegionOverride;
        return m_regionLocale.value();
    })
    , m_dateOrder([this] { return dateOrderFor(m_dateFormat.value(), m_regionLocale.value()); })
    , m_atelioDateFormat([this] { return AtelioDateFormat(m_dateOrder.value()); })
    , m_numberMarks([this] { return numberMarksFor(m_numberFormat.value(), m_numberRegionLocale.value()); })
    , m_readFileMarks([this] { return m_numberMarks.value(); })
    , m_numberRegionRead(s.numberRegionRead)
    , m_noticeDue(
          [this] {
              // Both values form the source, so dismissing the notice or switching documents
              // starts a new computation.
              return std::pair {m_noticeDismissed.value(), m_database.value()};
          },
          [this](std::pair<bool, DocumentDatabase *> source) { return computeNoticeDue(source); })
{
}

SettingsCells::~SettingsCells() = default;

QCoro::Task<bool> SettingsCells::computeNoticeDue(std::pair<bool, DocumentDatabase *> source)
{
    // A new round ends the token of the one before, so an overtaken computation sees isCurrent
    // turn false.
    const LifeGuard::Token current = m_noticeRounds.newRound();
    return tl::numberFormatNoticeDue({
        .dismissed = source.first,
        .documentOpen = source.second != nullptr,
        .waitForLaunchSettled = m_launchSettled,
        .notices = m_noticeStore,
        .regionRead = [this] { return m_numberRegionRead.value(); },
        .numberRegion = [this] { return m_numberRegionLocale.value(); },
        .choice = [this] { return m_numberFormat.value(); },
        .marks = [this] { return m_numberMarks.value(); },
        .isCurrent = [current] { return current.holds(); },
    });
}

} // namespace tl
