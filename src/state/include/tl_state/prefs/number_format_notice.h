#pragma once

#include "tl_core/money/money.h"
#include "tl_state/prefs/formats.h"
#include "tl_state/prefs/preference_store.h"
#include "tl_state/prefs/system_region.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <functional>
#include <optional>

namespace tl {

// Whether the one-time notice about the regional number format is owed.
// "done" is never overwritten by "pending".
enum class NumberFormatNoticeState { pending, done };

[[nodiscard]] QString storedCode(NumberFormatNoticeState state);
[[nodiscard]] std::optional<NumberFormatNoticeState> decodeNumberFormatNoticeState(QStringView text);

template<> struct PreferenceCodec<NumberFormatNoticeState> {
    static QString fileName() { return QStringLiteral("number_format_notice.json"); }
    static QString key() { return QStringLiteral("state"); }
    static QString code(NumberFormatNoticeState v) { return storedCode(v); }
    static std::optional<NumberFormatNoticeState> decode(QStringView text)
    {
        return decodeNumberFormatNoticeState(text);
    }
};
using NumberFormatNoticeStore = FilePreferenceStore<NumberFormatNoticeState>;

// What the notice shows: the old and the new sample, and, when the new
// decimal mark is a comma, the three example texts.
struct NumberFormatNoticeContent {
    QString oldSample;
    QString newSample;
    std::optional<QStringList> examples;

    friend bool operator==(const NumberFormatNoticeContent &, const NumberFormatNoticeContent &) = default;
};

// None for the marks point and comma (nothing changed).
[[nodiscard]] std::optional<NumberFormatNoticeContent> numberFormatNoticeContent(const NumberMarks &marks);

// An earlier version ran here: the home document or the last-active file exists.
[[nodiscard]] bool hasExistingInstallFiles(const QString &folder);

// The stored state, else decided once (pending for an upgrade without a
// chosen number format, done otherwise) and stored. Never fails: done.
[[nodiscard]] QCoro::Task<NumberFormatNoticeState> loadLaunchNumberFormatNotice(
    PreferenceStore<NumberFormatNoticeState> &notices, PreferenceStore<NumberFormatChoice> &numberFormats,
    const SupportFolder &folder);

// What the due computation reads; `isCurrent` turns false once it has been
// overtaken, after which it gives false and writes nothing.
struct NumberFormatNoticeInputs {
    bool dismissed = false;
    bool documentOpen = true;
    std::function<QCoro::Task<void>()> waitForLaunchSettled; // none: settled
    PreferenceStore<NumberFormatNoticeState> *notices = nullptr;
    std::function<bool()> regionRead;
    std::function<std::optional<RegionLocale>()> numberRegion;
    std::function<NumberFormatChoice()> choice;
    std::function<NumberMarks()> marks;
    std::function<bool()> isCurrent;
};

// True when the notice should be shown now. Never fails.
[[nodiscard]] QCoro::Task<bool> numberFormatNoticeDue(NumberFormatNoticeInputs inputs);

} // namespace tl
