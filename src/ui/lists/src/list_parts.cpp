#include "list_parts.h"

#include "tl_core/swallowed.h"
#include "tl_design/bind.h"
#include "tl_design/feedback.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

namespace tl::ui::list_parts {
namespace {
Q_LOGGING_CATEGORY(lcLists, "Lists")
} // namespace

QPushButton *headerButton(const QString &text, design::IconName icon, QWidget *parent, bool filled)
{
    auto *button = new QPushButton(text, parent);
    const design::ColorScheme scheme = design::schemeOf(parent);
    button->setIcon(design::icon(icon, QColor::fromRgba(filled ? scheme.onPrimary : scheme.primary)));
    if (filled)
        button->setProperty("buttonStyle", QStringLiteral("filled"));
    return button;
}

QHBoxLayout *headerRow(QBoxLayout *column)
{
    auto *row = new QHBoxLayout();
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    column->addLayout(row);
    return row;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setProperty("divider", true);
    line->setFrameShape(QFrame::HLine);
    return line;
}

QLabel *mutedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("tone", QStringLiteral("muted"));
    return label;
}

QWidget *emptyState(design::IconName icon, const QString &title, const QString &body, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->addStretch(1);
    auto *picture = new QLabel(box);
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(design::icon(icon, QColor::fromRgba(design::schemeOf(parent).primary)).pixmap(56, 56));
    column->addWidget(picture);
    auto *heading = new QLabel(title, box);
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto *text = mutedLabel(body, box);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch(2);
    return box;
}

void reportFailure(QWidget *widget, design::SnackBarHost *snacks, std::exception_ptr error)
{
    const QString sentence = design::failureSentence(widget, error);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        qCWarning(lcLists).noquote() << QStringLiteral("a list action failed: ")
                + QString::fromUtf8(e.what());
    } catch (...) {
        logSwallowed(lcLists(), "a list action failed with no failure");
    }
    if (snacks)
        (void)snacks->showFailureSnackBarOnce(sentence);
}

QCoro::Task<bool> confirm(QWidget *parent, QString title, QString text, QString confirmLabel)
{
    const AppLocalizations &texts = l10n(parent);
    QPointer<QMessageBox> box = new QMessageBox(parent);
    box->setWindowTitle(title);
    box->setText(text);
    QPushButton *yes = box->addButton(confirmLabel, QMessageBox::AcceptRole);
    box->addButton(texts.widgetsCancel(), QMessageBox::RejectRole);
    box->setDefaultButton(yes);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    (void)co_await qCoro(box.data(), &QDialog::finished);
    const bool confirmed = box && box->clickedButton() == yes;
    if (box)
        box->deleteLater();
    co_return confirmed;
}

QString money(const Decimal &amount, const QString &symbol, int places, const NumberMarks &marks)
{
    return formatAmount(amount, {.symbol = symbol, .decimalPlaces = places, .marks = marks});
}

} // namespace tl::ui::list_parts
