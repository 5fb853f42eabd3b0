/*
 * Makes the small widgets the mileage screens share and handles the failures of their writes.
 * deleteAfterAsking joins the pieces: it asks, runs the deletion it was given and hands an
 * exception to showDeleteFailed. The two failure functions turn an exception into a sentence, wrap
 * it in mileage wording and show it.
 */
#include "mileage_widgets.h"

#include "tl_design/confirm.h"
#include "tl_design/failure_report.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/mileage.h"

#include <QFrame>
#include <QPointer>
#include <QToolButton>

namespace tl::ui::mileage_widgets {

// The label serves as tooltip and accessible name, since the button has no text. The colour is
// fixed at creation, so a caller whose state changes must set a new icon.
QToolButton *iconButton(design::IconName icon, const QString &label, QWidget *parent, bool filled)
{
    auto *button = new QToolButton(parent);
    const design::ColorScheme scheme = design::schemeOf(parent);
    button->setIcon(design::icon(icon, QColor::fromRgba(filled ? scheme.primary : scheme.onSurfaceVariant), filled));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QLabel *iconLabel(design::IconName icon, QRgb colour, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(design::icon(icon, QColor::fromRgba(colour)).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

QWidget *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setProperty("divider", true);
    line->setFixedHeight(1);
    return line;
}

void showWriteFailed(const QWidget *context, std::exception_ptr error)
{
    design::showFailure(
        context, MileageTexts(l10n(context)).mileageWriteFailed(design::failureSentence(context, error)));
}

void showDeleteFailed(const QWidget *context, std::exception_ptr error)
{
    design::showFailure(
        context, MileageTexts(l10n(context)).mileageDeleteFailed(design::failureSentence(context, error)));
}

QCoro::Task<void> deleteAfterAsking(QWidget *context, LifeGuard::Token alive, QString title, QString body,
    std::function<QCoro::Task<void>()> deletion)
{
    // Ties context to the token, so self turns false once the owner is gone.
    const LifeGuard::Ptr<QWidget> self(context, std::move(alive));
    const MileageTexts texts(l10n(context));
    auto asking = design::confirm(context,
        {.text = std::move(body),
            .title = std::move(title),
            .confirmLabel = texts.mileageDelete(),
            .dangerous = true,
            .cancelLabel = texts.mileageCancel()});
    const bool yes = co_await std::move(asking);
    // The question may stay open for long, so the owner is checked before deletion() runs; the
    // closure may point into it.
    if (!self || !yes)
        co_return;
    try {
        auto deleting = deletion();
        co_await std::move(deleting);
    } catch (...) {
        // The owner may also vanish during the deletion; the failure then goes unshown.
        if (self)
            showDeleteFailed(self.get(), std::current_exception());
    }
}

} // namespace tl::ui::mileage_widgets
