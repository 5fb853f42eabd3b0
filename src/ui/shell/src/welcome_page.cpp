/*
 * Builds the page seen with no document open, a centred, scrolling column of action buttons above
 * a list of recent documents, and also a small placeholder with the brand mark. The page opens and
 * removes nothing itself; presses go to the functions in m_actions. setRecentDocuments and a
 * palette change both end in rebuildRecent, which drops the rows and makes them again from
 * m_recent. The free functions turn one entry into the texts of its row.
 */
#include "tl_ui_shell/welcome_page.h"

#include "tl_design/feedback.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_retire.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tl::ui {
namespace {

// A row of the recent list: the whole row is the button, sized by the texts
// laid out inside it.
class RecentTile final : public QPushButton {
public:
    using QPushButton::QPushButton;
    // The tile sets no text of its own, so the button's usual hint would ignore the labels inside
    // it and squash the row.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override { return sizeHint(); }
    // A missing file's row cannot be pressed; its remove button still works.
    void setPressable(bool pressable)
    {
        m_pressable = pressable;
        // Without focus the row is also left out of the Tab order, so the keyboard goes straight
        // to its remove button.
        setFocusPolicy(pressable ? Qt::StrongFocus : Qt::NoFocus);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (m_pressable)
            QPushButton::mousePressEvent(event);
        else
            event->ignore();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (m_pressable)
            QPushButton::keyPressEvent(event);
        else
            event->ignore();
    }

private:
    bool m_pressable = true;
};

// A line of a recent tile: cut with an ellipsis when the tile is too narrow.
design::ElidedLabel *tileLine(const QString &text, QWidget *tile)
{
    auto *line = new design::ElidedLabel(tile);
    // The Ignored width keeps a long name or path from widening the tile; the line takes what room
    // there is and cuts the rest.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->setFullText(text);
    return line;
}

} // namespace

// A count that is absent is left out, while a known count of zero is still written. With neither
// count the result is empty, and the row then gets no counts line.
QString recentCountsLine(const AppLocalizations &texts, const document::DocumentMeta &entry)
{
    QStringList parts;
    if (entry.accounts)
        parts << texts.accountsCount(int(*entry.accounts));
    if (entry.transactions)
        parts << texts.shellWelcomeTransactions(int(*entry.transactions));
    return parts.join(QStringLiteral(" · "));
}

QString recentFolder(const QString &path)
{
    // Cuts at the last backslash and drops it: "C:\Books\home.x" gives "C:\Books". A path without
    // a backslash gives an empty string, and the row then shows no folder.
    const int cut = path.lastIndexOf(QLatin1Char('\\'));
    return cut < 0 ? QString() : path.left(cut);
}

WelcomePage::WelcomePage(WelcomeActions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // The canvas follows the size of the view, so the stretches inside it can centre the column;
    // it scrolls only when the content needs more height than there is.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *canvas = new QWidget(scroll);
    scroll->setWidget(canvas);
    auto *centring = new QHBoxLayout(canvas);
    auto *columnWidget = new QWidget(canvas);
    columnWidget->setMaximumWidth(460);
    centring->addStretch(1);
    // The factor of 100 against 1 on each side gives the column nearly all the width until it
    // reaches its maximum. In a canvas 1000 wide it stops at 460 and the two sides share the rest
    // equally.
    centring->addWidget(columnWidget, 100);
    centring->addStretch(1);

    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(16, 32, 16, 32);
    column->setSpacing(12);
    // Pairs with the stretch at the end of the column: together they hold the content in the
    // middle of a tall window.
    column->addStretch(1);
    auto *mark = new design::BrandMark(columnWidget);
    column->addWidget(mark, 0, Qt::AlignHCenter);
    const AppLocalizations &texts = l10n(this);
    auto *title = new QLabel(texts.shellApplicationTitle(), columnWidget);
    title->setProperty("textStyle", QStringLiteral("headlineLarge"));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto *line = new QLabel(texts.welcomeNoDocumentOpen(), columnWidget);
    line->setProperty("textStyle", QStringLiteral("bodyMedium"));
    line->setProperty("tone", QStringLiteral("muted"));
    line->setAlignment(Qt::AlignCenter);
    column->addWidget(line);
    column->addSpacing(8);

    const QColor onPrimary = QColor::fromRgba(design::schemeOf(this).onPrimary);
    const QColor primary = QColor::fromRgba(design::schemeOf(this).primary);
    const auto button = [&](design::IconName iconName, const QString &text, bool filled,
                            const std::function<void()> &fn) {
        auto *b = new QPushButton(design::icon(iconName, filled ? onPrimary : primary), text, columnWidget);
        if (filled)
            b->setProperty("buttonStyle", QStringLiteral("filled"));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // An action that was not supplied leaves its button visible but disabled, and it is not
        // connected, since calling an empty function would throw.
        b->setEnabled(static_cast<bool>(fn));
        if (fn)
            connect(b, &QPushButton::clicked, this, [fn] { fn(); });
        column->addWidget(b);
    };
    button(design::IconName::home, texts.welcomeContinueWithDefault(), true, m_actions.openHome);
    button(design::IconName::newNote, texts.welcomeNewDocument(), false, m_actions.newDocument);
    button(design::IconName::folder, texts.welcomeOpen(), false, m_actions.open);
    button(design::IconName::download, texts.welcomeImportData(), false, m_actions.import);

    m_recentSection = new QWidget(columnWidget);
    m_recentColumn = new QVBoxLayout(m_recentSection);
    m_recentColumn->setContentsMargins(0, 16, 0, 0);
    m_recentColumn->setSpacing(4);
    column->addWidget(m_recentSection);
    column->addStretch(1);
    // Comes last because it needs both m_recentSection and m_recentColumn; with an empty list it
    // just hides the section.
    rebuildRecent();
}

void WelcomePage::setRecentDocuments(const RecentDocumentList &recent)
{
    m_recent = recent;
    rebuildRecent();
}

void WelcomePage::rebuildRecent()
{
    // A tile's own Remove is what brings us here.
    design::retireLayoutItems(m_recentColumn);
    m_recentSection->setVisible(!m_recent.isEmpty());
    if (m_recent.isEmpty())
        return;
    const AppLocalizations &words = l10n(this);
    auto *label = new QLabel(words.welcomeRecent(), m_recentSection);
    label->setProperty("textStyle", QStringLiteral("labelLarge"));
    label->setProperty("tone", QStringLiteral("muted"));
    m_recentColumn->addWidget(label);
    for (const auto &entry : m_recent) {
        // Asked again at every rebuild, so a row shows whether the file was there when the list
        // was last built. fileExists must be set once the list has entries: it is called without
        // the check that openRecent and removeRecent get.
        const bool exists = m_actions.fileExists(entry.path);
        auto *tile = new RecentTile(m_recentSection);
        tile->setObjectName(QStringLiteral("recentTile"));
        tile->setFlat(true);
        // The tile stays enabled even for a missing file, because disabling it would disable its
        // children too, the remove button among them. setPressable blocks only the row's own
        // presses.
        tile->setEnabled(true);
        tile->setPressable(exists && m_actions.openRecent);
        auto *row = new QHBoxLayout(tile);
        row->setContentsMargins(8, 4, 4, 4);
        auto *leading = new QLabel(tile);
        const QColor iconColor = exists ? QColor::fromRgba(design::schemeOf(this).onSurfaceVariant)
                                        : QColor::fromRgba(design::schemeOf(this).error);
        leading->setPixmap(
            design::icon(exists ? design::IconName::document : design::IconName::errorOutline, iconColor)
                .pixmap(20, 20));
        row->addWidget(leading);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *name = tileLine(entry.name, tile);
        name->setProperty("textStyle", QStringLiteral("bodyMedium"));
        texts->addWidget(name);
        if (const QString folder = recentFolder(entry.path); !folder.isEmpty()) {
            auto *f = tileLine(folder, tile);
            f->setProperty("textStyle", QStringLiteral("bodySmall"));
            f->setProperty("tone", QStringLiteral("muted"));
            texts->addWidget(f);
        }
        // A missing file gets its notice in place of the counts. The text can be empty only for a
        // file that exists and has neither count.
        const QString counts = exists ? recentCountsLine(words, entry) : words.welcomeMissingFile();
        if (!counts.isEmpty()) {
            auto *c = tileLine(counts, tile);
            c->setProperty("textStyle", QStringLiteral("bodySmall"));
            c->setProperty("tone", exists ? QStringLiteral("muted") : QStringLiteral("error"));
            texts->addWidget(c);
        }
        // Read out as one: the name, the folder and the counts or the missing file.
        QStringList spoken {entry.name};
        if (const QString folder = recentFolder(entry.path); !folder.isEmpty())
            spoken << folder;
        if (!counts.isEmpty())
            spoken << counts;
        // The visible texts belong to labels inside the tile, so the button itself would have no
        // name for a screen reader without this.
        tile->setAccessibleName(spoken.join(QStringLiteral(", ")));
        row->addLayout(texts, 1);
        if (entry.hasOpenedTime()) {
            auto *ago = new QLabel(recentAgo(words, entry.lastOpened, m_actions.now()), tile);
            ago->setProperty("textStyle", QStringLiteral("labelSmall"));
            ago->setProperty("tone", QStringLiteral("muted"));
            row->addWidget(ago);
        }
        auto *remove = new QToolButton(tile);
        remove->setIcon(
            design::icon(design::IconName::close, QColor::fromRgba(design::schemeOf(this).onSurfaceVariant)));
        remove->setIconSize(QSize(18, 18));
        remove->setToolTip(words.welcomeRemoveFromRecents());
        remove->setAccessibleName(words.welcomeRemoveFromRecents());
        remove->setEnabled(static_cast<bool>(m_actions.removeRecent));
        // The function and the path are copied into the connection. entry refers into m_recent,
        // which setRecentDocuments can replace while the click is still being handled.
        if (m_actions.removeRecent)
            connect(remove, &QToolButton::clicked, this,
                [fn = m_actions.removeRecent, path = entry.path] { fn(path); });
        row->addWidget(remove);
        if (exists && m_actions.openRecent)
            connect(tile, &QPushButton::clicked, this,
                [fn = m_actions.openRecent, path = entry.path] { fn(path); });
        else {
            // Reached when the file is missing or when there is no openRecent to call. The effect
            // covers the whole tile, its remove button included, though that button keeps working.
            // The tile owns the effect.
            auto *fade = new QGraphicsOpacityEffect(tile);
            fade->setOpacity(0.5);
            tile->setGraphicsEffect(fade);
        }
        m_recentColumn->addWidget(tile);
    }
}

// Goes from the smallest unit to the largest, and each division drops the remainder: 90 minutes
// read as 1 hour and 13 days as 1 week. A time in the future gives a negative difference, which
// falls under the first test and reads as just now.
QString recentAgo(const AppLocalizations &texts, const QDateTime &lastOpened, const QDateTime &now)
{
    const qint64 ms = lastOpened.msecsTo(now);
    const qint64 minutes = ms / 60'000;
    if (minutes < 1)
        return texts.commonJustNow();
    if (minutes < 60)
        return texts.commonAgoMinutes(minutes);
    if (const qint64 hours = ms / 3'600'000; hours < 24)
        return texts.commonAgoHours(hours);
    const qint64 days = ms / 86'400'000;
    if (days < 7)
        return texts.commonAgoDays(days);
    if (days < 30)
        return texts.commonAgoWeeks(days / 7);
    // Years are tested before months, so 365 days read as 1 year. What is left is 30 to 364 days,
    // which gives 1 to 12 months: 364 / 30 is 12.
    if (days > 364)
        return texts.commonAgoYears(days / 365);
    return texts.commonAgoMonths(days / 30);
}

void WelcomePage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The rows' icons are drawn in the theme's colours.
    if (event->type() == QEvent::PaletteChange)
        rebuildRecent();
}

LaunchPlaceholder::LaunchPlaceholder(QWidget *parent)
    : QWidget(parent)
{
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(this);
    auto *mark = new design::BrandMark(this);
    mark->setObjectName(QStringLiteral("placeholder-mark"));
    mark->setFixedSize(56, 56);
    column->addWidget(mark, 0, Qt::AlignCenter);
}

} // namespace tl::ui
