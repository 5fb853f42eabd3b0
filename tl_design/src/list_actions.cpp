/*
 * Export and print buttons that follow the width of the window they sit in, plus the work behind
 * an export: turning grids into text, saving it and reporting the result. A watcher object filters
 * the events of its widget and of that widget's window, then calls back into the button or button
 * row, which asks isCompact() and changes its form. Choosing a format hands its code to the
 * caller's export callback, and exportGridText() accepts the same codes. Saving is a coroutine
 * that may outlive the widget it reports over.
 */
#include "tl_design/list_actions.h"

#include "tl_core/failure.h"
#include "tl_design/compact.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QStyle>

#include <stdexcept>

namespace tl::design {
namespace {

const QString kCsv = QStringLiteral("csv");
const QString kHtml = QStringLiteral("html");
const QString kTxt = QStringLiteral("txt");

// The action's data carries the format code, so an entry can be found without its translated text.
// Callback and code are copied into each connection, because the array here and the caller's
// reference may be gone when the entry is chosen.
void addFormats(QMenu &menu, const AppLocalizations &texts, const ListExportAction &onExport)
{
    const std::pair<QString, QString> formats[] = {{texts.widgetsFormatCsv(), kCsv},
        {texts.widgetsFormatHtml(), kHtml}, {texts.widgetsFormatTxt(), kTxt}};
    for (const auto &[text, value] : formats) {
        QAction *action = menu.addAction(text);
        action->setData(value);
        QObject::connect(action, &QAction::triggered, &menu, [onExport, format = value] {
            if (onExport)
                onExport(format);
        });
    }
}

QColor iconTone(const QWidget *w)
{
    return QColor::fromRgba(schemeOf(w).onSurfaceVariant);
}

// Calls `changed` when its widget is shown or moves to another window, and
// whenever that window is resized.
class WindowWidthWatch final : public QObject {
public:
    WindowWidthWatch(QWidget &widget, std::function<void()> changed)
        : QObject(&widget)
        , m_widget(widget)
        , m_changed(std::move(changed))
    {
        widget.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Show and ParentChange count only from the widget and may mean a new window; Resize
        // counts only from the window. When the widget is its own window, the filter installed in
        // the constructor serves both branches.
        if (watched == &m_widget && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange))
            follow();
        else if (watched == m_window && event->type() == QEvent::Resize)
            m_changed();
        // The event is only observed; the widget and its window must still handle it.
        return false;
    }

private:
    void follow()
    {
        QWidget *w = m_widget.window();
        if (w != m_window) {
            // The filter on the widget itself stays in place even when the widget was its own
            // window: removing it would end the Show and ParentChange reports.
            if (m_window && m_window != &m_widget)
                m_window->removeEventFilter(this);
            m_window = w;
            if (w != &m_widget)
                w->installEventFilter(this);
        }
        m_changed();
    }

    QWidget &m_widget;
    std::function<void()> m_changed;
    // Becomes null when the window is destroyed, so follow() does not call into a dead one.
    QPointer<QWidget> m_window;
};

} // namespace

// CSV is made from its own grid, HTML and TXT from the display grid, and the title goes into the
// HTML only. An unknown code throws instead of falling back to some format.
QString exportGridText(const QString &format, const reports::ReportGrid &csvGrid,
    const reports::ReportGrid &displayGrid, const QString &title)
{
    if (format == kCsv)
        return reports::gridToCsv(csvGrid);
    if (format == kHtml)
        return reports::gridToHtml(displayGrid, title);
    if (format == kTxt)
        return reports::gridToTxt(displayGrid);
    throw std::invalid_argument("format: not one of [csv, html, txt]");
}

QCoro::Task<void> saveGridExport(const QWidget *over, QString baseName, reports::ReportGrid csvGrid,
    QString format, reports::ReportGrid displayGrid, reports::SaveFileChooser chooser)
{
    // The widget may be destroyed while the save is awaited; the guard then reads null. The grids
    // and strings are taken by value, so they live in the coroutine's frame.
    QPointer<const QWidget> guard(over);
    std::optional<QString> path;
    try {
        QString text = exportGridText(format, csvGrid, displayGrid, baseName);
        // A base name "stock" with format "csv" gives "stock.csv".
        auto saving
            = reports::saveTextFile(std::move(text), format, baseName + QLatin1Char('.') + format, chooser);
        path = co_await saving;
    } catch (...) {
        reportFailure(guard.data(), std::current_exception(), &AppLocalizations::accountsExportFailed);
        co_return;
    }
    // Without a path, or without a snack bar host, the export ends silently.
    if (SnackBarHost *snacks = snackBarsOf(guard.data()); path && snacks)
        snacks->show(SnackBar::notice(reports::describeSaveResult(l10n(guard.data()), *path)));
}

ListActionButton::ListActionButton(QString label, IconName icon, QString text, QWidget *parent)
    : QToolButton(parent)
    , m_icon(icon)
{
    setMinimumSize(36, 36);
    setIconSize(QSize(20, 20));
    setAutoRaise(true);
    setToolTip(label);
    setAccessibleName(label);
    setText(text);
    new WindowWidthWatch(*this, [this] { follow(); });
    applyForm(false);
}

void ListActionButton::follow()
{
    const bool compact = isCompact(this);
    // m_applied lets the first call through whatever m_compact holds; after that, a resize that
    // keeps the form costs no repolish.
    if (m_applied && compact == m_compact)
        return;
    m_applied = true;
    m_compact = compact;
    applyForm(compact);
}

void ListActionButton::applyForm(bool compact)
{
    setIcon(design::icon(m_icon, iconTone(this)));
    setProperty("pill", !compact);
    if (menu())
        setProperty("iconMenu", compact);
    setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    setIconSize(compact ? QSize(20, 20) : QSize(18, 18));
    // The properties set above can change how the style treats the button, so the polish is
    // repeated after them, not before.
    style()->unpolish(this);
    style()->polish(this);
}

ListExportPill::ListExportPill(QString label, ListExportAction onExport, QWidget *parent)
    : ListActionButton(std::move(label), IconName::share, l10n(parent).widgetsExport(), parent)
{
    setObjectName(QStringLiteral("list-export"));
    setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(this);
    addFormats(*menu, l10n(this), onExport);
    setMenu(menu);
    // The base constructor ran applyForm() before there was a menu, which skipped this property,
    // so it gets its first value here.
    setProperty("iconMenu", false);
}

ListPrintPill::ListPrintPill(QString label, ListPrintAction onPrint, QWidget *parent)
    : ListActionButton(std::move(label), IconName::print, l10n(parent).widgetsPrint(), parent)
{
    setObjectName(QStringLiteral("list-print"));
    connect(this, &QToolButton::clicked, this, [onPrint = std::move(onPrint)] {
        if (onPrint)
            onPrint();
    });
}

ListActions::ListActions(QString exportLabel, QString printLabel, ListExportAction onExport,
    ListPrintAction onPrint, QWidget *parent)
    : QWidget(parent)
    , m_export(new ListExportPill(exportLabel, onExport, this))
    , m_print(new ListPrintPill(printLabel, onPrint, this))
    , m_compactMenu(new QToolButton(this))
{
    const AppLocalizations &texts = l10n(this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_export);
    layout->addWidget(m_print);
    layout->addWidget(m_compactMenu);
    layout->addStretch();

    m_compactMenu->setObjectName(QStringLiteral("list-actions-menu"));
    m_compactMenu->setToolTip(exportLabel);
    m_compactMenu->setAccessibleName(exportLabel);
    m_compactMenu->setIconSize(QSize(20, 20));
    m_compactMenu->setMinimumSize(36, 36);
    m_compactMenu->setAutoRaise(true);
    m_compactMenu->setPopupMode(QToolButton::InstantPopup);
    m_compactMenu->setProperty("iconMenu", true);
    auto *menu = new QMenu(m_compactMenu);
    addFormats(*menu, texts, onExport);
    menu->addSeparator();
    QAction *print = menu->addAction(texts.widgetsPrintMenuEntry());
    print->setData(QStringLiteral("print"));
    connect(print, &QAction::triggered, this, [onPrint] {
        if (onPrint)
            onPrint();
    });
    m_compactMenu->setMenu(menu);
    // Hidden until follow() has a window to measure and can choose between the pills and this
    // menu.
    m_compactMenu->hide();
    new WindowWidthWatch(*this, [this] { follow(); });
}

// Shows either the two pills or the single menu button. The menu button also gets its icon here,
// not in the constructor, with the colour read afresh on each call.
void ListActions::follow()
{
    m_compactMenu->setIcon(design::icon(IconName::share, iconTone(this)));
    const bool compact = isCompact(this);
    m_export->setVisible(!compact);
    m_print->setVisible(!compact);
    m_compactMenu->setVisible(compact);
}

} // namespace tl::design
