#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/identity/two_step_reset.h"
#include "tl_ui_account/sign_in_dialog.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace tl::design {
class SnackBarHost;
}

namespace tl::ui {

// A notice in words: whether to offer the cancel, a title (may be empty) and a body.
struct TwoStepResetNoticeWords {
    bool offerCancel = false;
    QString title;
    QString body;
};
[[nodiscard]] TwoStepResetNoticeWords twoStepResetNoticeWords(
    const QWidget *context, const TwoStepResetNotice &notice, const AtelioDateFormat &dates);

// Asks whether to cancel the request, cancels it through the identity's
// account API, reads the notice again without waiting and says the outcome
// in a snack bar of 12 s over `over`. Never fails.
[[nodiscard]] QCoro::Task<void> runTwoStepResetCancel(QWidget *over, AccountContext context);

// Announces each new notice once over whatever screen is up, as long as
// `owner` lives: a snack bar with its words, and "Cancel the request" while
// one is open. A notice is new when its shown key differs from the last one
// announced; a paused or expired notice, or one while nobody is signed in,
// is not announced.
void announceTwoStepResetNotices(
    QObject &owner, AccountContext context, design::SnackBarHost &snacks, std::function<QWidget *()> over);

// The Account tab's banner of the signed-in user's reset notice, with
// "Cancel the request" while one is open. Drawn only while signed in and
// the notice has not expired; it hides itself 1 ms after the expiry
// without any other event. UI thread.
class TwoStepResetNoticeBanner : public QWidget {
    Q_OBJECT
public:
    explicit TwoStepResetNoticeBanner(AccountContext context, QWidget *parent = nullptr);

private:
    [[nodiscard]] QCoro::Task<void> cancelRequest();
    void refresh();
    void scheduleExpiry(const std::optional<TwoStepResetNotice> &notice, const QDateTime &now);

    AccountContext m_context;
    QLabel *m_text = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_signedIn = false;
    std::optional<QDateTime> m_target;
    std::unique_ptr<Timer> m_expiry;
    bool m_busy = false;
    LifeGuard m_life;
};

} // namespace tl::ui
