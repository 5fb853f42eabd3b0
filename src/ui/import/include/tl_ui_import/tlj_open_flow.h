#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_models/legacy_import/tlj/tlj_to_legacy.h"
#include "tl_ui_import/import_services.h"
#include "tl_ui_import/legacy_import_page.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tl {
class AppLocalizations;
class LegacyTexts;
namespace design {
class JobProgressLine;
}
} // namespace tl

namespace tl::ui {

// One open attempt's answer from its worker: the read, or the problem of
// the file or of its store (exactly one of the two).
struct TljOpenResult {
    std::optional<TljRead> read;
    std::optional<TljProblem> problem;
    std::optional<TljStoreProblem> storeProblem;
    [[nodiscard]] bool ok() const { return read.has_value(); }
};

using TljOpener = std::function<QCoro::Task<TljOpenResult>(QByteArray bytes, TljSecrets secrets)>;

// The read in this thread, every failure an answer.
[[nodiscard]] TljOpenResult openTljNow(const QByteArray &bytes, const TljSecrets &secrets, const TljKeyText &key);
// The same on a worker of its own; only the answer comes back.
[[nodiscard]] QCoro::Task<TljOpenResult> openTljInIsolate(QByteArray bytes, TljSecrets secrets, TljKeyText key);

// More than 33,828 blocks and the block magic in its first 8 bytes, the only
// ones read; false when they cannot be read.
[[nodiscard]] bool isTooLongForTlj(const QString &path);

[[nodiscard]] QString tljProblemText(const QWidget *over, TljProblem problem);
[[nodiscard]] QString tljFailureText(const QWidget *over, const TljOpenResult &failed);
[[nodiscard]] QStringList tljReportLines(const QWidget *over, const TljRead &read);

enum class TljAskKind { password, hostName };

// Asks for the data file's password or computer name. The check runs on
// Open with the text as entered and answers an error text to show, or none
// to close the dialog with the text.
class TljAskDialog : public QDialog {
    Q_OBJECT
public:
    using Check = std::function<QCoro::Task<std::optional<QString>>(QString entered)>;
    TljAskDialog(TljAskKind kind, Check check, std::optional<QString> error, QWidget *parent);
    ~TljAskDialog() override;

    [[nodiscard]] QLineEdit *field() const { return m_field; }
    [[nodiscard]] bool checking() const { return m_checking; }
    // The entered text once accepted; the field is wiped then.
    [[nodiscard]] SecretBytes takeEntered();

private:
    QCoro::Task<void> openPressed();
    void setChecking(bool on);

    Check m_check;
    QLineEdit *m_field = nullptr;
    QLabel *m_error = nullptr;
    design::JobProgressLine *m_bar = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_checking = false;
    SecretBytes m_entered;
    LifeGuard m_life; // last: ends before the members above go
};

// The dialog over `over`: the entered text, or none when cancelled.
[[nodiscard]] QCoro::Task<std::optional<SecretBytes>> askTljSecret(
    QWidget *over, TljAskKind kind, TljAskDialog::Check check, std::optional<QString> error);

// What the legacy routes need from the composition root.
struct LegacyRouteServices {
    LegacyImportServices page;
    // The installation's key text setting, read at the start of each route.
    std::function<QCoro::Task<TljKeyText>()> keyText = nullptr;
    // The opener for a route; none: openTljInIsolate with the key text.
    std::function<TljOpener(TljKeyText key)> openerProvider = nullptr;
};

// The older product's routes of the unified import page: the exports and
// the data file, both ending on the legacy import page.
[[nodiscard]] LegacyRoutes legacyImportRoutes(LegacyRouteServices services);

} // namespace tl::ui

