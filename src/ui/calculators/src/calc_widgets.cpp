/*
 * Provides the parts a calculator dialog is built from: sizing rules, a filter for typed
 * characters, input, date and result fields, a grid that changes its column count, the schedule
 * table and the dialog frame. Typed text passes through the validator before the field's callback
 * hears of it, and results come back through setValue, which shrinks the font to fit. The table
 * shows one model in two views, so that the first column can stay put while the others scroll
 * sideways. Sizes are worked out again on resize, and the frame also follows the size of the
 * window it lies over.
 */
#include "tl_ui_calculators/calc_widgets.h"

#include "tl_design/compact.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QAction>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tl::ui {

// ---- layout rules ------------------------------------------------------------

std::optional<CalcDialogBox> calcDialogBox(QSize window)
{
    if (window.width() < design::compactBelow)
        return std::nullopt;
    const int widest = std::clamp(window.width() - 96, 760, 920);
    return CalcDialogBox {.width = std::min(widest, window.width() - 48), .maxHeight = window.height() - 48};
}

int calcGridColumns(double width)
{
    if (width < 600)
        return 1;
    return width < 860 ? 2 : 3;
}

// The 16 must match the horizontal spacing CalcGrid sets. At a width of 860 there are three
// columns, so each child gets (860 - 32) / 3 = 276.
double calcGridChildWidth(double width)
{
    const int columns = calcGridColumns(width);
    return (width - (columns - 1) * 16.0) / columns;
}

// At a text scale of 1 this is 20.3 + 14 = 34.3, which the table views round to 34.
double calcRowHeight(double textScale)
{
    return textScale * 14.0 * 1.45 + 14.0;
}

// The extra row is the header and the 2 is the border. At scale 1, 3 rows need 139.2 and are
// raised to 200, 8 rows get their 310.7, and 12 rows need 447.9 and are cut to 420, or 360 when
// compact; the rest scrolls.
double calcTableHeight(int rowCount, double textScale, bool compact)
{
    const double height = (rowCount + 1) * calcRowHeight(textScale) + 2;
    return std::clamp(height, 200.0, compact ? 360.0 : 420.0);
}

// ---- the key filter ------------------------------------------------------------

namespace {

// Keeps out control characters and currency signs only. Letters and other marks pass, and whether
// the text is a number is decided later by whoever parses it.
bool accepted(QChar c)
{
    return c.unicode() >= 32 && c.unicode() != 127 && c.category() != QChar::Symbol_Currency;
}

} // namespace

QString CalcKeysFormatter::clean(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (accepted(c))
            out += c;
    return out;
}

design::EditValue CalcKeysFormatter::formatEditUpdate(
    const design::EditValue &before, const design::EditValue &after)
{
    // An edit with nothing to drop passes unchanged, with its caret and selection.
    const QString cleaned = clean(after.text);
    if (cleaned == after.text)
        return after;
    const QString &a = before.text;
    const QString &b = after.text;
    // The inserted part is what lies between the common start and the common end of the two texts.
    // The suffix stops where the prefix ended, so that a repeated digit is not counted twice.
    qsizetype prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix
        && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    const QString inserted = b.mid(prefix, b.size() - prefix - suffix);
    // When the user typed or pasted nothing usable, the whole edit is undone, including the
    // removal of a selection it replaced. Typing $ over the 20 of 1200 gives 1$0, the inserted
    // part is $, and 1200 comes back.
    if (!inserted.isEmpty() && std::none_of(inserted.begin(), inserted.end(), accepted))
        return before;
    const qsizetype caret
        = after.selectionExtent < 0 ? b.size() : std::clamp<qsizetype>(after.selectionExtent, 0, b.size());
    // The caret moves left by the number of characters dropped before it: pasting $1,500 into an
    // empty field leaves 1,500 with the caret going from 6 to 5. A negative extent counts as the
    // end of the text.
    const int kept = int(clean(b.left(caret)).size());
    return {cleaned, kept, kept};
}

// The text already in the field is the first accepted state, so the first edit is compared with
// it.
CalcKeysValidator::CalcKeysValidator(QLineEdit *field)
    : QValidator(field)
    , m_accepted {field->text(), int(field->cursorPosition()), int(field->cursorPosition())}
{
}

// Keeps the last accepted text, because the filter needs the text before the edit and Qt passes
// only the one after. Invalid makes the line edit take the edit back; otherwise the cleaned text
// and caret are handed back through the arguments. Acceptable speaks of the characters alone, not
// of a valid number.
QValidator::State CalcKeysValidator::validate(QString &input, int &pos) const
{
    const design::EditValue shown = CalcKeysFormatter::formatEditUpdate(m_accepted, {input, pos, pos});
    if (shown == m_accepted && input != m_accepted.text)
        return Invalid;
    input = shown.text;
    pos = std::clamp(shown.selectionExtent, 0, int(input.size()));
    m_accepted = {input, pos, pos};
    return Acceptable;
}

// ---- fields and results ------------------------------------------------------------

namespace {

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("tone", QStringLiteral("variant"));
    return label;
}

} // namespace

CalcInputField::CalcInputField(
    const QString &label, const QString &text, std::function<void(const QString &)> changed, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QLabel *caption = fieldLabel(label, this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("edit"));
    // Set before the validator is installed, so that the validator starts from this text.
    m_edit->setText(text);
    m_edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhNoPredictiveText);
    m_edit->setValidator(new CalcKeysValidator(m_edit));
    m_edit->setAccessibleName(label);
    caption->setBuddy(m_edit);
    m_error = design::fieldErrorLine(this);
    m_error->setObjectName(QStringLiteral("error"));
    column->addWidget(caption);
    column->addWidget(m_edit);
    column->addWidget(m_error);
    // textEdited fires for the user's edits but not for setText, so text set by code does not come
    // back as typed input.
    connect(m_edit, &QLineEdit::textEdited, this, [changed = std::move(changed)](const QString &t) {
        if (changed)
            changed(t);
    });
}

// Shows the sentence under the field; the line edit and its text are left alone.
void CalcInputField::setError(const QString &sentence)
{
    design::showOrHide(m_error, sentence);
}

// A read-only line edit that acts as a button: the calendar action and the event filter both lead
// to the same callback. The owner then sets the new text through setDateText, as nothing here
// changes the date.
CalcDateField::CalcDateField(const QString &label, std::function<void()> tapped, QWidget *parent)
    : QWidget(parent)
    , m_tapped(std::move(tapped))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QLabel *caption = fieldLabel(label, this);
    m_entry = new QLineEdit(this);
    m_entry->setObjectName(QStringLiteral("entry"));
    m_entry->setReadOnly(true);
    m_entry->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_entry->setAccessibleName(label);
    m_entry->setCursor(Qt::PointingHandCursor);
    QAction *pick = m_entry->addAction(
        design::icon(design::IconName::calendar, QColor::fromRgba(design::schemeOf(this).onSurfaceVariant)),
        QLineEdit::TrailingPosition);
    pick->setToolTip(l10n(this).calcPickDate());
    connect(pick, &QAction::triggered, this, [this] {
        if (m_tapped)
            m_tapped();
    });
    m_entry->installEventFilter(this);
    caption->setBuddy(m_entry);
    column->addWidget(caption);
    column->addWidget(m_entry);
}

void CalcDateField::setDateText(const QString &text)
{
    m_entry->setText(text);
}

// Swallows the events it acts on. Without that, Return would go on to the dialog and press its
// default button, closing it instead of opening the date picker. With no callback set, events take
// their usual course.
bool CalcDateField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_entry && m_tapped) {
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_tapped();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_tapped();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

CalcResult::CalcResult(const QString &label, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QLabel *caption = fieldLabel(label, this);
    caption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("valueLabel"));
    m_value->setProperty("textStyle", QStringLiteral("titleMedium"));
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_value->setWordWrap(false);
    // Ignored lets the label be narrower than its text, so a long amount does not push the grid
    // wider and fit can shrink the font instead.
    m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_value->setAccessibleName(label);
    column->addWidget(caption);
    column->addWidget(m_value);
}

void CalcResult::setValue(const QString &value)
{
    m_value->setText(value);
    fit();
}

QString CalcResult::value() const
{
    return m_value->text();
}

void CalcResult::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fit();
}

void CalcResult::fit()
{
    // The style sheet sets the size; take it as the upper bound once polished.
    m_value->ensurePolished();
    QFont font = m_value->font();
    // Taken once, before any shrinking. Reading it again later would take a reduced size as the
    // base, and the text could never grow back.
    if (m_basePoints <= 0)
        m_basePoints = font.pointSizeF();
    font.setPointSizeF(m_basePoints);
    const int room = std::max(1, width());
    const int needed = QFontMetrics(font).horizontalAdvance(m_value->text());
    // The text is measured at the full size each time, then scaled in proportion: at 16 points, a
    // text 200 wide in a room of 150 gets 12 points. Below 6 points it shrinks no further and may
    // be cut off.
    if (needed > room)
        font.setPointSizeF(std::max(6.0, m_basePoints * room / needed));
    // Setting a font makes the label lay itself out again, so an unchanged one is left alone.
    if (font != m_value->font())
        m_value->setFont(font);
}

CalcGrid::CalcGrid(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QGridLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setHorizontalSpacing(16);
    m_layout->setVerticalSpacing(12);
}

void CalcGrid::add(QWidget *child)
{
    child->setParent(this);
    m_children.push_back(child);
    // calcGridColumns never returns 0, so this makes reflow place the children again even when the
    // column count stays the same.
    m_columns = 0;
    reflow();
}

void CalcGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    reflow();
}

int CalcGrid::steadyWidth() const
{
    // The body's scroll bar comes and goes with the content's height (an edit
    // that adds rows to the table); the columns read the width as if it were
    // never there, so the fields never move under the pointer.
    for (const QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (const auto *area = qobject_cast<const QScrollArea *>(w)) {
            const QScrollBar *bar = area->verticalScrollBar();
            // Visibility is asked relative to the scroll area, so the answer holds while the
            // dialog itself is still hidden. With a bar 14 wide, a grid of 590 counts as 604 and
            // keeps its two columns.
            if (bar && bar->isVisibleTo(area) && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
                return width() + bar->width();
            return width();
        }
        if (w->isWindow())
            break;
    }
    return width();
}

// Does its work only when the column count changes, which spares the layout during most resizes.
// Removing a widget from the layout leaves it a child of the grid, so it can be added again at its
// new cell.
void CalcGrid::reflow()
{
    const int columns = calcGridColumns(steadyWidth());
    if (columns == m_columns)
        return;
    for (QWidget *child : m_children)
        m_layout->removeWidget(child);
    // All three columns are set, as one no longer used would otherwise keep its stretch and take a
    // share of the width.
    for (int c = 0; c < 3; ++c)
        m_layout->setColumnStretch(c, c < columns ? 1 : 0);
    // Fills row by row in the order of adding: with two columns, the fifth child goes to row 2,
    // column 0.
    for (std::size_t k = 0; k < m_children.size(); ++k)
        m_layout->addWidget(m_children[k], int(k) / columns, int(k) % columns);
    m_columns = columns;
}

// ---- the schedule table ------------------------------------------------------------

void CalcTableModel::setRows(std::vector<CalcColumn> columns, int rowCount)
{
    const bool reshaped = columns.size() != m_columns.size();
    if (reshaped) {
        beginResetModel();
        m_columns = std::move(columns);
        m_rows = rowCount;
        endResetModel();
        return;
    }
    m_columns = std::move(columns);
    if (rowCount > m_rows) {
        beginInsertRows({}, m_rows, rowCount - 1);
        m_rows = rowCount;
        endInsertRows();
    } else if (rowCount < m_rows) {
        beginRemoveRows({}, rowCount, m_rows - 1);
        m_rows = rowCount;
        endRemoveRows();
    }
    if (m_rows > 0)
        Q_EMIT dataChanged(index(0, 0), index(m_rows - 1, int(m_columns.size()) - 1), {Qt::DisplayRole});
}

int CalcTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int CalcTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant CalcTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || index.column() >= int(m_columns.size()))
        return {};
    // Texts are not stored: the column's function makes each one when it is asked for, so it must
    // stay callable for every row until the next setRows.
    if (role == Qt::DisplayRole)
        return m_columns[std::size_t(index.column())].cell(index.row());
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant CalcTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= int(m_columns.size()))
        return {};
    if (role == Qt::DisplayRole)
        return m_columns[std::size_t(section)].header;
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

namespace {

// Both halves of the table are made here so that their rows and headers have equal heights. Pixel
// scrolling gives their scroll bars the same unit, which follow relies on when it copies a value
// across. Fixed sections leave the widths to relayout alone.
QTableView *tableView(CalcTableModel *model, QWidget *parent)
{
    auto *view = new QTableView(parent);
    view->setModel(model);
    view->setFrameShape(QFrame::NoFrame);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setTextElideMode(Qt::ElideNone);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(int(std::round(calcRowHeight(1.0))));
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setFixedHeight(int(std::round(calcRowHeight(1.0))));
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    return view;
}

} // namespace

CalcTable::CalcTable(QWidget *parent)
    : QWidget(parent)
    , m_model(new CalcTableModel(this))
{
    setObjectName(QStringLiteral("calc-table"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);
    m_frozen = tableView(m_model, this);
    m_frozen->setObjectName(QStringLiteral("calc-table-frozen"));
    m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body = tableView(m_model, this);
    m_body->setObjectName(QStringLiteral("calc-table-body"));
    row->addWidget(m_frozen);
    row->addWidget(m_body, 1);
    m_frozen->hide();
    // Each view drives the other, so scrolling over either half moves both.
    connect(
        m_frozen->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { follow(m_frozen, m_body); });
    connect(
        m_body->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { follow(m_body, m_frozen); });
    // Draws the border for the first time; a null event stands for no real change.
    changeEvent(nullptr);
}

// The model goes first, because relayout measures the new texts and row count.
void CalcTable::setRows(std::vector<CalcColumn> columns, int rowCount)
{
    m_model->setRows(std::move(columns), rowCount);
    relayout();
}

// Widths come from the header in semi-bold and at most three cells: the longest by character
// count, the first and the last. Every text is still made once to find the longest, but few are
// measured in pixels. Each width has 22 pixels beyond its text.
std::vector<int> CalcTable::measuredWidths() const
{
    QFont headerFont = m_body->font();
    headerFont.setWeight(QFont::DemiBold);
    const QFontMetrics header(headerFont);
    const QFontMetrics body(m_body->font());
    std::vector<int> widths;
    const int rows = m_model->rowCount();
    for (const CalcColumn &column : m_model->columns()) {
        int widest = header.horizontalAdvance(column.header);
        if (rows > 0) {
            // The longest text by characters (the first wins a tie), the first and the last.
            int longest = 0;
            qsizetype longestSize = -1;
            for (int r = 0; r < rows; ++r) {
                const qsizetype size = column.cell(r).size();
                if (size > longestSize) {
                    longestSize = size;
                    longest = r;
                }
            }
            for (const int r : {longest, 0, rows - 1})
                widest = std::max(widest, body.horizontalAdvance(column.cell(r)));
        }
        widths.push_back(widest + 22);
    }
    return widths;
}

void CalcTable::relayout()
{
    const std::vector<int> widths = measuredWidths();
    const int columns = int(widths.size());
    // Resizes can come before the first setRows; there is nothing to lay out then, and the
    // division by columns below needs at least one.
    if (columns == 0)
        return;
    int total = 0;
    for (const int w : widths)
        total += w;
    // The room left beside the up-and-down scroll bar, when the rows need one.
    const int rowsHeight = int(std::round(calcRowHeight(1.0))) * (m_model->rowCount() + 1);
    const int bar = rowsHeight > height() - 2 ? m_body->verticalScrollBar()->sizeHint().width() : 0;
    const int room = std::max(0, width() - 2 - bar);
    // The first column is split off only when the columns do not fit side by side. The 2 taken
    // from the width is the layout's one-pixel margin on both sides.
    m_isFrozen = total > room;
    if (!m_isFrozen) {
        m_frozen->hide();
        const double extra = double(room - total) / columns;
        double used = 0;
        for (int c = 0; c < columns; ++c) {
            m_body->setColumnHidden(c, false);
            const double edge = used + widths[std::size_t(c)] + extra;
            // Rounding the running edge, not each width, keeps errors from adding up, and the last
            // column takes what is left. Three columns of 100 in a room of 400 become 133, 134 and
            // 133.
            const int w
                = c == columns - 1 ? room - int(std::round(used)) : int(std::round(edge) - std::round(used));
            m_body->setColumnWidth(c, w);
            used = edge;
        }
        m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        return;
    }
    m_frozen->show();
    for (int c = 0; c < columns; ++c) {
        // The two views split the columns: the frozen one shows only the first, the body all but
        // the first.
        m_frozen->setColumnHidden(c, c != 0);
        m_body->setColumnHidden(c, c == 0);
        m_body->setColumnWidth(c, widths[std::size_t(c)]);
    }
    m_frozen->setColumnWidth(0, widths[0]);
    m_frozen->setFixedWidth(widths[0]);
    // The body's sideways scroll bar would leave the two lists different ranges.
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The disabled bar is there for its height alone, which matches the bar under the body.
    m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_frozen->horizontalScrollBar()->setEnabled(false);
}

void CalcTable::follow(QTableView *source, QTableView *target)
{
    // setValue below makes the target report its own change, which would call this again the other
    // way round; m_syncing stops that. With either view hidden there is nothing to keep in step.
    if (m_syncing || !source->isVisible() || !target->isVisible())
        return;
    QScrollBar *from = source->verticalScrollBar();
    QScrollBar *to = target->verticalScrollBar();
    if (std::abs(from->value() - to->value()) < 0.5)
        return;
    m_syncing = true;
    to->setValue(std::clamp(from->value(), to->minimum(), to->maximum()));
    m_syncing = false;
}

void CalcTable::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void CalcTable::changeEvent(QEvent *event)
{
    if (event)
        QWidget::changeEvent(event);
    // Colours depend on the palette and style only, so other changes leave the border as it is.
    if (event && event->type() != QEvent::PaletteChange && event->type() != QEvent::StyleChange)
        return;
    const design::ColorScheme scheme = design::schemeOf(this);
    const QRgb border = scheme.outlineVariant ? scheme.outlineVariant : scheme.onSurface;
    setAttribute(Qt::WA_StyledBackground, true);
    design::outlineBox(this, border);
}

// ---- the frame ------------------------------------------------------------

CalcDialogFrame::CalcDialogFrame(const QString &title, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setModal(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    m_titleBar = new QWidget(this);
    auto *titleRow = new QHBoxLayout(m_titleBar);
    titleRow->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(title, m_titleBar);
    m_title->setProperty("textStyle", QStringLiteral("titleLarge"));
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titleRow->addWidget(m_title, 1);
    column->addWidget(m_titleBar);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(m_scroll);
    m_bodyColumn = new QVBoxLayout(content);
    m_bodyColumn->setObjectName(QStringLiteral("body"));
    m_bodyColumn->setContentsMargins(0, 4, 8, 4);
    m_bodyColumn->setSpacing(16);
    m_scroll->setWidget(content);
    column->addWidget(m_scroll, 1);

    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    m_ok = new QPushButton(l10n(this).widgetsOk(), this);
    m_ok->setObjectName(QStringLiteral("calc-ok"));
    m_ok->setProperty("buttonStyle", QStringLiteral("text"));
    m_ok->setDefault(true);
    actions->addWidget(m_ok);
    column->addLayout(actions);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    // The frame watches the window it lies over, so that it can be placed again when that window
    // is resized.
    if (parent && parent->window())
        parent->window()->installEventFilter(this);
}

void CalcDialogFrame::place()
{
    QWidget *over = parentWidget() ? parentWidget()->window() : nullptr;
    const QSize window = over ? over->size() : size();
    const QPoint origin = over ? over->mapToGlobal(QPoint(0, 0)) : pos();
    const std::optional<CalcDialogBox> box = calcDialogBox(window);
    m_fullWindow = !box;
    if (!box) {
        // An earlier placing may have fixed the width and capped the height; both limits must be
        // lifted before the dialog can fill the window.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setGeometry(QRect(origin, window));
        return;
    }
    // The body's own height, not the scroll area's small hint.
    const QMargins margins = layout()->contentsMargins();
    // Adds up the title, the body and the button with the two gaps between them. In a window of
    // 1000 by 800, a content height of 500 puts a 904 by 500 box at 48, 150; taller content stops
    // at 752 and starts at 24.
    const int content = margins.top() + margins.bottom() + m_titleBar->sizeHint().height()
        + m_scroll->widget()->sizeHint().height() + m_ok->sizeHint().height() + 2 * layout()->spacing();
    const int height = std::min(box->maxHeight, content);
    setFixedWidth(box->width);
    resize(box->width, height);
    setMaximumHeight(box->maxHeight);
    move(origin + QPoint((window.width() - box->width) / 2, std::max(24, (window.height() - height) / 2)));
}

// Placed at every show, since the window may have been moved or resized while the dialog was
// hidden.
void CalcDialogFrame::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    place();
}

// Only watches: the event is passed on, so the window still handles its own resize.
bool CalcDialogFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && isVisible() && parentWidget()
        && watched == parentWidget()->window())
        place();
    return QDialog::eventFilter(watched, event);
}

} // namespace tl::ui
