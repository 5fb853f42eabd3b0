#include "tl_design/list_actions.h"

#include "tl_core/failure.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QStyle>

#include <stdexcept>

namespace tl::design {
namespace {

constexpr int kCompactBelow = 600;

const QString kCsv = QStringLiteral("csv");
const QString kHtml = QStringLiteral("html");
const QString kTxt = QStringLiteral("txt");

void addFormats(QMenu &menu, const AppLocalizations &texts, const ListExportAction &onExport)
{
    const std::pair<QString, QString> formats[] = {{texts.widgetsFormatCsv(), kCsv},
        {texts.widgetsFormatHtml(), kHtml}, {texts.widgetsFormatTxt(), kTxt}};
    for (const auto &[text, value] : formats) {
        QAction *action = menu.addAction(text);
        action->setData(value);
        QObject::connect(action, &QAction::triggered, &menu, [onExport, value] {
            if (onExport)
                onExport(value);
        });
    }
}

QColor iconTone(const QWidget *w)
{
    return QColor::fromRgba(schemeOf(w).onSurfaceVariant);
}

} // namespace

bool isCompactWindow(const QWidget *widget)
{
    return widget && widget->window()->width() < kCompactBelow;
}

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

QCoro::Task<void> saveGridExport(SnackBarHost &snacks, const AppLocalizations &texts, QString baseName,
    reports::ReportGrid csvGrid, QString format, reports::ReportGrid displayGrid,
    reports::SaveFileChooser chooser)
{
    std::optional<QString> path;
    QString failure;
    try {
        QString text = exportGridText(format, csvGrid, displayGrid, baseName);
        auto saving
            = reports::saveTextFile(std::move(text), format, baseName + QLatin1Char('.') + format, chooser);
        path = co_await saving;
    } catch (const Failure &f) {
        failure = texts.render(f.message());
    } catch (const std::exception &) {
        // Its text may hold a path or a class name: the user reads the general sentence.
        failure = texts.failureReasonUnknown();
    }
    if (!failure.isEmpty()) {
        snacks.showFailureSnackBarOnce(texts.accountsExportFailed(failure));
        co_return;
    }
    if (path)
        snacks.show(SnackBar::notice(reports::describeSaveResult(texts, *path)));
}

ListActionButton::ListActionButton(QWidget *parent)
    : QToolButton(parent)
{
    setMinimumSize(36, 36);
    setIconSize(QSize(20, 20));
    setAutoRaise(true);
}

bool ListActionButton::event(QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)
        follow();
    return QToolButton::event(event);
}

bool ListActionButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        follow();
    return QToolButton::eventFilter(watched, event);
}

void ListActionButton::follow()
{
    QWidget *w = window();
    if (w != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = w;
        if (w != this)
            w->installEventFilter(this);
    }
    const bool compact = isCompactWindow(this);
    if (m_applied && compact == m_compact)
        return;
    m_applied = true;
    m_compact = compact;
    applyForm(compact);
}

ListExportPill::ListExportPill(QString label, ListExportAction onExport, QWidget *parent)
    : ListActionButton(parent)
    , m_label(std::move(label))
    , m_onExport(std::move(onExport))
{
    setObjectName(QStringLiteral("list-export"));
    setToolTip(m_label);
    setAccessibleName(m_label);
    setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(this);
    addFormats(*menu, l10n(this), m_onExport);
    setMenu(menu);
    applyForm(false);
}

void ListExportPill::applyForm(bool compact)
{
    setIcon(design::icon(IconName::share, iconTone(this)));
    setProperty("pill", !compact);
    setProperty("iconMenu", compact);
    setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    setIconSize(compact ? QSize(20, 20) : QSize(18, 18));
    setText(l10n(this).widgetsExport());
    style()->unpolish(this);
    style()->polish(this);
}

ListPrintPill::ListPrintPill(QString label, ListPrintAction onPrint, QWidget *parent)
    : ListActionButton(parent)
    , m_label(std::move(label))
    , m_onPrint(std::move(onPrint))
{
    setObjectName(QStringLiteral("list-print"));
    setToolTip(m_label);
    setAccessibleName(m_label);
    connect(this, &QToolButton::clicked, this, [this] {
        if (m_onPrint)
            m_onPrint();
    });
    applyForm(false);
}

void ListPrintPill::applyForm(bool compact)
{
    setIcon(design::icon(IconName::print, iconTone(this)));
    setProperty("pill", !compact);
    setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    setIconSize(compact ? QSize(20, 20) : QSize(18, 18));
    setText(l10n(this).widgetsPrint());
    style()->unpolish(this);
    style()->polish(this);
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
    m_compactMenu->hide();
}

bool ListActions::event(QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)
        follow();
    return QWidget::event(event);
}

bool ListActions::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        follow();
    return QWidget::eventFilter(watched, event);
}

void ListActions::follow()
{
    QWidget *w = window();
    if (w != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = w;
        if (w != this)
            w->installEventFilter(this);
    }
    m_compactMenu->setIcon(design::icon(IconName::share, iconTone(this)));
    const bool compact = isCompactWindow(this);
    m_export->setVisible(!compact);
    m_print->setVisible(!compact);
    m_compactMenu->setVisible(compact);
}

} // namespace tl::design
