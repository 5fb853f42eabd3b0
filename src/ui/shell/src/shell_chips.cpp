/*
 * Supplies small pieces of the shell: icons with a count or dot painted on them, wording for the
 * age of a backup, and a widget for switching and adding portfolios. The widget keeps no list of
 * its own; it reads the choices and the active id from ListCells each time it rebuilds. Picking a
 * menu entry only writes the active cell, and the binding on that cell brings the change back
 * through rebuild. A new portfolio takes the same path once it has been added and its id is set
 * active.
 */
#include "tl_ui_shell/shell_chips.h"

#include "tl_core/swallowed.h"
#include "tl_design/bind.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/prefs/formats.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIconEngine>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcShellChips, "ShellChips")

class BadgeIconEngine final : public QIconEngine {
public:
    BadgeIconEngine(QIcon base, QString text, QColor badge, QColor onBadge)
        : m_base(std::move(base))
        , m_text(std::move(text))
        , m_badge(badge)
        , m_onBadge(onBadge)
    {
    }
    // Draws the base icon first and the badge over its top right corner. An empty text means a
    // plain dot, which is how badgedIcon asks for one.
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        m_base.paint(painter, rect, Qt::AlignCenter, mode, state);
        // A selected entry shows its filled icon alone.
        if (mode == QIcon::Selected)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(m_badge);
        if (m_text.isEmpty()) {
            // The dot is 36% of the width but at least 6 px: a 22 px icon gets 7.92 px.
            // QRect::right() is one less than the true edge, hence the + 1.
            const qreal d = std::max<qreal>(6, rect.width() * 0.36);
            painter->drawEllipse(QRectF(rect.right() - d + 1, rect.top(), d, d));
        } else {
            QFont font = painter->font();
            // Scaled from 9 px text on a 22 px icon, with a floor of 8: at 16 px the integer
            // division gives 6, so 8 is used.
            font.setPixelSize(std::max(8, rect.height() * 9 / 22));
            font.setBold(true);
            painter->setFont(font);
            const qreal h = std::max<qreal>(10, rect.height() * 0.55);
            // The width is at least the height, so a single narrow digit sits in a circle and
            // longer text stretches it to a pill. The font must be set up first because its
            // metrics decide the width.
            const qreal w = std::max(h, QFontMetricsF(font).horizontalAdvance(m_text) + 6);
            const QRectF pill(rect.right() - w + 3, rect.top() - 2, w, h);
            painter->drawRoundedRect(pill, h / 2, h / 2);
            painter->setPen(m_onBadge);
            painter->drawText(pill, Qt::AlignCenter, m_text);
        }
        painter->restore();
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // A new QPixmap has undefined content, so it is cleared to transparent before the icon is
        // painted on it.
        QPixmap out(size);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return out;
    }
    // QIcon calls this when a shared icon has to detach; the copy carries all four fields.
    QIconEngine *clone() const override { return new BadgeIconEngine(m_base, m_text, m_badge, m_onBadge); }

private:
    QIcon m_base;
    QString m_text;
    QColor m_badge;
    QColor m_onBadge;
};

} // namespace

// Works on elapsed time, not on calendar days, and each division drops the remainder. 59 seconds
// is "just now", 3599 seconds is 59 minutes, and 47 hours is 169200 / 86400 = 1 day, so
// "yesterday". From 7 full days on the local date is shown instead.
QString lastBackupRelative(const AppLocalizations &texts, const QDateTime &backup, const QDateTime &now,
    const AtelioDateFormat &dates)
{
    const qint64 seconds = backup.secsTo(now);
    const qint64 minutes = seconds / 60;
    // A backup time later than now gives a negative count and also lands here.
    if (minutes < 1)
        return texts.commonJustNow();
    if (minutes < 60)
        return texts.commonAgoMinutes(minutes);
    const qint64 hours = seconds / 3600;
    if (hours < 24)
        return texts.commonAgoHours(hours);
    const qint64 days = seconds / 86400;
    if (days == 1)
        return texts.commonYesterday();
    if (days > 6)
        return dates.shortText(backup.toLocalTime().date());
    return texts.commonAgoDays(days);
}

QIcon badgedIcon(const QIcon &base, int count, bool dot, QColor badge, QColor onBadge)
{
    // Without a dot, a count of zero or less leaves the icon unbadged.
    if (!dot && count <= 0)
        return base;
    // Counts above 99 fall back to the dot: 99 is written out, 100 is not. The QIcon made from the
    // engine takes ownership of it.
    const QString text = dot || count > 99 ? QString() : QString::number(count);
    return QIcon(new BadgeIconEngine(base, text, badge, onBadge));
}

PortfolioSwitcher::PortfolioSwitcher(ListCells &lists, QWidget *parent)
    : QWidget(parent)
    , m_lists(lists)
    , m_icon(new QLabel(this))
    , m_label(new QLabel(this))
    , m_add(new QToolButton(this))
    , m_button(new QToolButton(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(m_icon);
    m_label->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_label->setProperty("tone", QStringLiteral("muted"));
    row->addWidget(m_label, 1);
    const AppLocalizations &texts = l10n(this);
    m_add->setToolTip(texts.shellNewPortfolio());
    m_add->setAccessibleName(texts.shellNewPortfolio());
    m_add->setAutoRaise(true);
    const Icons shots = icons(design::schemeOf(parent));
    m_add->setIconSize(shots.add.size());
    connect(m_add, &QToolButton::clicked, this, &PortfolioSwitcher::newPortfolio);
    row->addWidget(m_add);
    m_button->setObjectName(QStringLiteral("portfolio-switcher"));
    m_button->setProperty("outlined", true);
    m_button->setToolTip(texts.shellSwitchPortfolio());
    m_button->setAccessibleName(texts.shellSwitchPortfolio());
    m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setIconSize(shots.folder.size());
    row->addWidget(m_button);
    // Either cell changing leads to the same full rebuild, so the handlers ignore the value passed
    // and rebuild reads both cells itself.
    design::bind(this, m_lists.portfolioChoices(), [this](const QList<PortfolioChoice> &) { rebuild(); });
    design::bind(this, m_lists.activePortfolio(), [this](std::int64_t) { rebuild(); });
}

// Compact mode affects only the single-portfolio label, which then repeats its text as a tooltip.
void PortfolioSwitcher::setCompact(bool compact)
{
    m_compact = compact;
    rebuild();
}

// Answers with the text of whichever form is showing. The button's text includes the arrow that
// rebuild appends.
QString PortfolioSwitcher::labelText() const
{
    return m_label->isVisible() ? m_label->text() : m_button->text();
}

PortfolioSwitcher::Icons PortfolioSwitcher::icons(const design::ColorScheme &scheme)
{
    const design::IconStyle muted {.color = QColor::fromRgba(scheme.onSurfaceVariant)};
    return {.folder = {.name = design::IconName::folder, .style = muted, .side = 16},
        .add = {.name = design::IconName::add, .style = muted, .side = 16}};
}

// Picks one of three forms: hidden for no portfolio, icon with label and add button for exactly
// one, and a menu button for more.
void PortfolioSwitcher::rebuild()
{
    const QList<PortfolioChoice> list = m_lists.portfolioChoices().value();
    const std::int64_t active = m_lists.activePortfolio().value();
    setVisible(!list.isEmpty());
    if (list.isEmpty())
        return;
    // An active id that is not in the list falls back to the first entry for display; the cell
    // itself is not corrected. The menu's check mark follows this same choice.
    auto current = std::ranges::find(list, active, &PortfolioChoice::id);
    if (current == list.end())
        current = list.begin();
    const design::ColorScheme &scheme = design::schemeOf(this);
    const QColor muted = QColor::fromRgba(scheme.onSurfaceVariant);
    const AppLocalizations &texts = l10n(this);
    const bool single = list.size() == 1;
    m_icon->setVisible(single);
    m_label->setVisible(single);
    m_add->setVisible(single);
    m_button->setVisible(!single);
    const Icons shots = icons(scheme);
    m_icon->setPixmap(shots.folder.icon().pixmap(shots.folder.size()));
    m_add->setIcon(shots.add.icon());
    if (single) {
        const QString text = texts.shellPortfolioLabel(current->name);
        m_label->setText(text);
        m_label->setToolTip(m_compact ? text : QString());
        return;
    }
    m_button->setIcon(shots.folder.icon());
    m_button->setText(current->name + QStringLiteral("  ▾"));
    auto *menu = new QMenu(m_button);
    for (const auto &p : list) {
        QAction *a = menu->addAction(
            design::icon(p.id == current->id ? design::IconName::check : design::IconName::folder, muted),
            p.name);
        a->setCheckable(true);
        a->setChecked(p.id == current->id);
        // The id is captured by value because list is a local copy that ends with this call.
        // Setting the cell runs rebuild while this action is still being triggered.
        connect(a, &QAction::triggered, this, [this, id = p.id] { m_lists.activePortfolio().set(id); });
    }
    menu->addSeparator();
    QAction *add = menu->addAction(design::icon(design::IconName::add, muted), texts.shellNewPortfolioItem());
    add->setObjectName(QStringLiteral("portfolio-new"));
    connect(add, &QAction::triggered, this, &PortfolioSwitcher::newPortfolio);
    // Rebuilt from one of the old menu's own entries: it goes once that returned.
    QMenu *old = m_button->menu();
    m_button->setMenu(menu);
    if (old)
        old->deleteLater();
}

// Opens the name dialog without blocking; the adding happens in the accepted handler. Closing the
// dialog deletes it.
void PortfolioSwitcher::newPortfolio()
{
    const AppLocalizations &texts = l10n(this);
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("new-portfolio"));
    dialog->setWindowTitle(texts.shellNewPortfolio());
    auto *column = new QVBoxLayout(dialog);
    auto *form = new QFormLayout;
    auto *name = new QLineEdit(dialog);
    form->addRow(texts.shellPortfolioName(), name);
    column->addLayout(form);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(texts.widgetsCancel(), QDialogButtonBox::RejectRole);
    QPushButton *create = buttons->addButton(texts.shellCreate(), QDialogButtonBox::AcceptRole);
    create->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    name->setFocus();
    // Deletion on close is deferred to the event loop, so name is still alive when accepted is
    // emitted. A name of spaces only closes the dialog and adds nothing.
    connect(dialog, &QDialog::accepted, this, [this, name] {
        const QString trimmed = name->text().trimmed();
        if (trimmed.isEmpty())
            return;
        // The lambda captures nothing and takes its data as parameters, since those live in the
        // coroutine frame while captures would vanish with the temporary lambda. lists stays a
        // reference and has to outlive the await. Nobody awaits the task, so failures are caught
        // and logged inside it.
        [](ListCells &lists, QString text) -> QCoro::Task<void> {
            try {
                auto adding = lists.addPortfolio(text);
                // With no id returned, the active portfolio stays as it was.
                if (const std::optional<std::int64_t> id = co_await adding)
                    lists.activePortfolio().set(*id);
            } catch (...) {
                logSwallowed(lcShellChips(), "adding a portfolio");
            }
        }(m_lists, trimmed);
    });
    dialog->open();
}

} // namespace tl::ui
