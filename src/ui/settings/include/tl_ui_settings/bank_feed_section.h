#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_state/areas/bankfeed/bank_feed_cells.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tl::design {
class InlineFailure;
class JobProgressLine;
} // namespace tl::design

namespace tl::ui {

// Matches feed accounts the document has no account for yet: each to one
// of the document's accounts, or to a new one. Its result is the choices in
// the feed's order; Cancel gives none.
class BankFeedMatchDialog : public QDialog {
    Q_OBJECT
public:
    BankFeedMatchDialog(const QList<FeedAccount> &unmapped,
        SequenceCell<QList<ImportAccount>, DocumentDatabase *> &accounts, QWidget *parent);

    [[nodiscard]] FeedAccountChoices choices() const;

private:
    void fill(const QList<ImportAccount> &accounts);

    QList<FeedAccount> m_unmapped;
    QList<QComboBox *> m_choices;
};

// Opens the dialog over `over` and waits for it; none when it is cancelled or closed.
[[nodiscard]] QCoro::Task<std::optional<FeedAccountChoices>> matchBankFeedAccounts(QWidget *over,
    QList<FeedAccount> unmapped, SequenceCell<QList<ImportAccount>, DocumentDatabase *> &accounts);

// The SimpleFIN section of the Connections tab: connect the open document
// with a setup token, bring the feed's new lines in, disconnect. One of its
// actions runs at a time; what a failed one says stays in the section's
// error line until the next connect or sync. UI thread; the feed outlives it.
class BankFeedSection : public QWidget {
    Q_OBJECT
public:
    BankFeedSection(BankFeedCells &feed, std::function<void(QString)> openLink, QWidget *parent = nullptr);

private:
    void show(BankFeedLink link);
    void setBusy(bool busy);
    void setError(const std::optional<QString> &sentence);
    [[nodiscard]] QString describe(std::exception_ptr error) const;
    QCoro::Task<void> connectFeed();
    QCoro::Task<void> syncFeed();
    QCoro::Task<void> disconnectFeed();

    BankFeedCells &m_feed;
    std::function<void(QString)> m_openLink;
    bool m_busy = false;
    QWidget *m_notConnected = nullptr;
    QWidget *m_connected = nullptr;
    QLineEdit *m_token = nullptr;
    QPushButton *m_connect = nullptr;
    QPushButton *m_sync = nullptr;
    QPushButton *m_disconnect = nullptr;
    design::JobProgressLine *m_busyLine = nullptr;
    design::InlineFailure *m_error = nullptr;
    LifeGuard m_life;
};

} // namespace tl::ui
