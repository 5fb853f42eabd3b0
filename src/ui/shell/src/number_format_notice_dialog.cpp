/*
 * Tells the user that numbers are now written differently, in a dialog that closes through its OK
 * button. showNumberFormatNotice() waits until nothing covers the screen, asks for the content and
 * opens the dialog that numberFormatNoticeDialog() builds. The open and dismissed flags live in
 * SettingsCells, and OK also saves the done state to the preference store before the dialog goes.
 */
#include "tl_ui_shell/number_format_notice_dialog.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_ui_shell/screen_cover.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tl::ui {
namespace {

// Closed only by its OK: Escape does nothing.
class NoticeDialog final : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    // QDialog routes a window close through reject() too, so the empty body keeps the dialog up in
    // that case. done(), which OK uses, does not pass through here.
    void reject() override { }
};

} // namespace

QDialog *numberFormatNoticeDialog(QWidget *screen, SettingsCells &settings,
    PreferenceStore<NumberFormatNoticeState> &notices, const NumberFormatNoticeContent &content)
{
    const AppLocalizations &texts = l10n(screen);
    auto *dialog = new NoticeDialog(screen);
    dialog->setObjectName(QStringLiteral("number-format-notice"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(texts.numberFormatNoticeTitle());
    dialog->setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto *column = new QVBoxLayout(dialog);
    auto *heading = new QLabel(texts.numberFormatNoticeTitle(), dialog);
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    column->addWidget(heading);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *paragraphs = new QVBoxLayout(body);
    paragraphs->setContentsMargins(0, 0, 0, 0);
    paragraphs->setSpacing(8);
    for (const QString &line : numberFormatNoticeLines(texts, content)) {
        auto *label = new QLabel(line, body);
        label->setWordWrap(true);
        label->setObjectName(QStringLiteral("notice-paragraph"));
        paragraphs->addWidget(label);
    }
    paragraphs->addStretch(1);
    // QScrollArea wants the widget's layout in place before setWidget(), so the paragraphs are
    // added first.
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = buttons->addButton(texts.widgetsOk(), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    column->addWidget(buttons);
    dialog->resize(460, 360);
    // Set when the dialog is built, not when it is shown, so a second showNumberFormatNotice()
    // returns early from here on.
    settings.numberFormatNoticeOpen().set(true);
    // However it closes; the settings outlive every dialog.
    QObject::connect(
        dialog, &QObject::destroyed, [&settings] { settings.numberFormatNoticeOpen().set(false); });
    // Guards against a second click on OK while the save is still running, which would start
    // another one.
    auto confirming = std::make_shared<bool>(false);
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, &settings, &notices, confirming] {
        if (std::exchange(*confirming, true))
            return;
        // Set before the save is awaited, so the running program knows of the dismissal at once.
        settings.numberFormatNoticeDismissed().set(true);
        // The lambda captures nothing and takes parameters, since a coroutine keeps copies of its
        // parameters but not of the lambda's captures. The QPointer shows whether the dialog
        // survived the save; the store is held by reference and must outlive it.
        [](QPointer<QDialog> dialog, PreferenceStore<NumberFormatNoticeState> &notices) -> QCoro::Task<void> {
            // A failed save is ignored: the notice may come back next launch.
            auto saving = notices.save(NumberFormatNoticeState::done);
            co_await saving;
            if (dialog)
                dialog->done(QDialog::Accepted);
        }(dialog, notices);
    });
    return dialog;
}

// Gives three lines, or four with content.examples, when the comma line goes in before the last
// one.
QStringList numberFormatNoticeLines(const AppLocalizations &texts, const NumberFormatNoticeContent &content)
{
    QStringList lines {texts.numberFormatNoticeChanged(content.oldSample, content.newSample),
        texts.numberFormatNoticeTyping()};
    if (content.examples)
        lines << texts.numberFormatNoticeComma();
    lines << texts.numberFormatNoticeWhere();
    return lines;
}

void showNumberFormatNotice(
    QWidget *screen, SettingsCells &settings, PreferenceStore<NumberFormatNoticeState> &notices)
{
    if (!screen || settings.numberFormatNoticeOpen().value())
        return;
    if (screenIsCovered(screen)) {
        // Tries again every 16 ms until the screen is free. With the screen as context the timer
        // dies with it; settings and notices are references and must live at least as long.
        QTimer::singleShot(
            16, screen, [screen, &settings, &notices] { showNumberFormatNotice(screen, settings, notices); });
        return;
    }
    // Read after the wait, so the notice goes by the number marks in force when it appears.
    const std::optional<NumberFormatNoticeContent> content
        = numberFormatNoticeContent(settings.numberMarks().value());
    if (!content)
        return;
    numberFormatNoticeDialog(screen, settings, notices, *content)->open();
}

} // namespace tl::ui
