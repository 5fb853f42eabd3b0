/*
 * Decides whether a user should be told that numbers are now written differently. At launch,
 * loadLaunchNumberFormatNotice settles a stored state, pending or done; later,
 * numberFormatNoticeDue checks that state against the current marks and region. Both answer
 * quietly when something throws, so a failure shows no notice.
 */
#include "tl_state/prefs/number_format_notice.h"

#include <QDir>
#include <QFile>

namespace tl {

QString storedCode(NumberFormatNoticeState state)
{
    return state == NumberFormatNoticeState::pending ? QStringLiteral("pending") : QStringLiteral("done");
}

std::optional<NumberFormatNoticeState> decodeNumberFormatNoticeState(QStringView text)
{
    if (text == u"pending")
        return NumberFormatNoticeState::pending;
    if (text == u"done")
        return NumberFormatNoticeState::done;
    return std::nullopt;
}

// Compares with the 1,234.56 style and gives nullopt when nothing changed. Choices with a decimal
// comma also carry examples; apostrophePoint keeps the decimal point and goes without.
std::optional<NumberFormatNoticeContent> numberFormatNoticeContent(const NumberMarks &marks)
{
    const NumberMarks old {QStringLiteral("."), QStringLiteral(",")};
    if (marks == old)
        return std::nullopt;
    NumberFormatNoticeContent content {old.sample(), marks.sample(), std::nullopt};
    if (marks.decimal == QStringLiteral(","))
        content.examples
            = QStringList {QStringLiteral("1,000"), QStringLiteral("1.000"), QStringLiteral("1000")};
    return content;
}

// Either file is enough to count as an existing install.
bool hasExistingInstallFiles(const QString &folder)
{
    const QDir dir(folder);
    return QFile::exists(dir.filePath(QStringLiteral("tillora.db")))
        || QFile::exists(dir.filePath(QStringLiteral("last_active_document.json")));
}

QCoro::Task<NumberFormatNoticeState> loadLaunchNumberFormatNotice(
    PreferenceStore<NumberFormatNoticeState> &notices, PreferenceStore<NumberFormatChoice> &numberFormats,
    const SupportFolder &folder)
{
    try {
        // A stored state is final here, so the install check below runs just until a state has
        // been saved.
        if (const auto stored = co_await notices.load())
            co_return *stored;
        const bool existing = hasExistingInstallFiles(folder.path());
        const std::optional<NumberFormatChoice> chosen = co_await numberFormats.load();
        // Pending needs both earlier files and no stored number format; a new install or a user
        // who already chose goes straight to done.
        const auto state = existing && !chosen.has_value() ? NumberFormatNoticeState::pending
                                                           : NumberFormatNoticeState::done;
        auto saved = notices.save(state);
        co_await saved;
        co_return state;
    } catch (...) {
        co_return NumberFormatNoticeState::done;
    }
}

// Cheap checks come first. isCurrent is asked again after the waits because the situation may have
// changed while the coroutine was suspended.
QCoro::Task<bool> numberFormatNoticeDue(NumberFormatNoticeInputs in)
{
    if (in.dismissed || !in.documentOpen || !in.notices)
        co_return false;
    try {
        if (in.waitForLaunchSettled) {
            co_await in.waitForLaunchSettled();
            if (!in.isCurrent())
                co_return false;
        }
        const auto state = co_await in.notices->load();
        if (state != NumberFormatNoticeState::pending || !in.isCurrent())
            co_return false;
        const auto region = in.numberRegion();
        const bool fromSystem = in.regionRead() && region && !canonicalRegionCode(region->region).isEmpty();
        // A region guessed from the UI engine is no reason to tell anyone.
        if (!fromSystem && in.choice() == NumberFormatChoice::automatic)
            co_return false;
        if (numberFormatNoticeContent(in.marks()))
            co_return true;
        // The marks match the old style, so there is nothing to tell; saving done makes later
        // calls stop at the state check.
        auto saved = in.notices->save(NumberFormatNoticeState::done);
        co_await saved;
        co_return false;
    } catch (...) {
        co_return false;
    }
}

} // namespace tl
