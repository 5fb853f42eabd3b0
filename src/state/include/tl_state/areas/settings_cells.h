#pragma once

#include "tl_core/async/cells.h"
#include "tl_state/prefs/formats.h"
#include "tl_state/prefs/number_format_notice.h"
#include "tl_state/prefs/system_region.h"
#include "tl_state/prefs/theme_choice.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tl {

class DocumentDatabase;
class LiveCatalogue;

// What the settings are read from: the preference files, the launch values
// of the boot sequence and the regions read at start.
struct SettingsSources {
    PreferenceStore<ThemeChoice> &themeStore;
    PreferenceStore<LanguageChoice> &languageStore;
    PreferenceStore<DateFormatChoice> &dateFormatStore;
    PreferenceStore<NumberFormatChoice> &numberFormatStore;
    PreferenceStore<NumberFormatNoticeState> &noticeStore;
    Cell<DocumentDatabase *> &database;
    std::optional<ThemeChoice> launchTheme;
    std::optional<LanguageChoice> launchLanguage;
    std::optional<DateFormatChoice> launchDateFormat;
    std::optional<NumberFormatChoice> launchNumberFormat;
    std::optional<RegionLocale> regionLocale;
    // None: the number region follows the region.
    std::optional<std::optional<RegionLocale>> numberRegionLocale;
    bool numberRegionRead = true;
    std::function<QCoro::Task<void>()> launchSettled;
};

// The preferences of the person at the machine: theme, language, the date
// and number formats with what they give, and the number-format notice.
class SettingsCells {
public:
    explicit SettingsCells(SettingsSources sources);
    ~SettingsCells();
    SettingsCells(const SettingsCells &) = delete;
    SettingsCells &operator=(const SettingsCells &) = delete;

    [[nodiscard]] ThemeController &theme() { return m_theme; }
    [[nodiscard]] LanguageController &language() { return m_language; }
    [[nodiscard]] const QStringList &enabledLanguages() const { return m_enabledLanguages; }
    // The chosen language's locale when it has a table; none: the system's.
    [[nodiscard]] Cell<std::optional<QString>> &appLocale() { return m_appLocale; }
    // The table of the language the screens show.
    [[nodiscard]] LiveCatalogue &liveCatalogue() { return *m_liveCatalogue; }
    [[nodiscard]] DateFormatController &dateFormat() { return m_dateFormat; }
    [[nodiscard]] NumberFormatController &numberFormat() { return m_numberFormat; }
    [[nodiscard]] SettableCell<std::optional<RegionLocale>> &regionLocale() { return m_regionLocale; }
    [[nodiscard]] Cell<std::optional<RegionLocale>> &numberRegionLocale() { return m_numberRegionLocale; }
    [[nodiscard]] Cell<DateOrder> &dateOrder() { return m_dateOrder; }
    [[nodiscard]] Cell<AtelioDateFormat> &atelioDateFormat() { return m_atelioDateFormat; }
    [[nodiscard]] Cell<NumberMarks> &numberMarks() { return m_numberMarks; }
    // The marks for numbers in imported files; always the marks in force.
    [[nodiscard]] Cell<NumberMarks> &readFileMarks() { return m_readFileMarks; }

    // The number-format notice.
    [[nodiscard]] SettableCell<bool> &numberFormatNoticeDismissed() { return m_noticeDismissed; }
    [[nodiscard]] SettableCell<bool> &numberFormatNoticeOpen() { return m_noticeOpen; }
    [[nodiscard]] Cell<bool> &numberRegionRead() { return m_numberRegionRead; }
    [[nodiscard]] AsyncCell<bool, std::pair<bool, DocumentDatabase *>> &numberFormatNoticeDue()
    {
        return m_noticeDue;
    }

private:
    QCoro::Task<bool> computeNoticeDue(std::pair<bool, DocumentDatabase *> source);

    std::optional<std::optional<RegionLocale>> m_numberRegionOverride;
    std::function<QCoro::Task<void>()> m_launchSettled;
    PreferenceStore<NumberFormatNoticeState> *m_noticeStore;
    Cell<DocumentDatabase *> &m_database;

    ThemeController m_theme;
    LanguageController m_language;
    QStringList m_enabledLanguages = tl::enabledLanguages();
    ValueCell<std::optional<QString>> m_appLocale;
    std::unique_ptr<LiveCatalogue> m_liveCatalogue;
    DateFormatController m_dateFormat;
    NumberFormatController m_numberFormat;
    SettableCell<std::optional<RegionLocale>> m_regionLocale;
    ValueCell<std::optional<RegionLocale>> m_numberRegionLocale;
    ValueCell<DateOrder> m_dateOrder;
    ValueCell<AtelioDateFormat> m_atelioDateFormat;
    ValueCell<NumberMarks> m_numberMarks;
    ValueCell<NumberMarks> m_readFileMarks;

    SettableCell<bool> m_noticeDismissed {false};
    SettableCell<bool> m_noticeOpen {false};
    SettableCell<bool> m_numberRegionRead;
    AsyncCell<bool, std::pair<bool, DocumentDatabase *>> m_noticeDue;
    // Last, so it ends first: a notice computation overtaken or outliving
    // the cells reads nothing of them.
    LifeGuard m_noticeRounds;
};

} // namespace tl
