#pragma once

#include "tl_core/async/life_guard.h"

#include <QCoro/QCoroTask>
#include <QPushButton>
#include <QUrl>

#include <functional>
#include <optional>

class QLabel;

namespace tl::ui {

// Opens a web page; true when it opened.
using PageOpener = std::function<QCoro::Task<bool>(QString address)>;

// The maker's privacy-policy page, "/privacy-policy/" on its site: only while
// the row's switch is on and the site is https (plain http only on the
// loopback address). None otherwise.
[[nodiscard]] std::optional<QUrl> privacyPolicyPage(bool shown, const QString &site);
// The page by this build's switch and site; the switch is off in every build
// that ships.
[[nodiscard]] std::optional<QUrl> builtPrivacyPolicyPage();

// The row that opens the privacy policy through `open`; when it did not
// open, a failure snack bar names the address. UI thread.
class PrivacyPolicyRow : public QPushButton {
    Q_OBJECT
public:
    PrivacyPolicyRow(QUrl page, PageOpener open, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] QCoro::Task<void> openPage();
    void restyle();

    QUrl m_page;
    PageOpener m_open;
    QLabel *m_icon = nullptr;
    QLabel *m_opens = nullptr;
    LifeGuard m_life;
};

} // namespace tl::ui
