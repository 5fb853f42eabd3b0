/*
 * Builds the cards of the statement import: the reading options, the question about an ambiguous
 * date, the preview of the rows and the closing report. The options card does not settle a pick
 * itself: it hands the pick to a callback in ImportOptionsActions and relies on its owner to call
 * show() with the resulting state. Its show() sets the widgets without raising those callbacks, so
 * state and widgets do not chase each other. The preview card rebuilds its body on each show(),
 * and the text getters leave out old widgets that are hidden but still waiting to be deleted.
 */
#include "tl_ui_import/import_panels.h"

#include "import_page_parts.h"

#include "tl_design/icons.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::ui {
namespace {

// Text made here word-wraps unless the caller turns that off, as the one-line figures, dates and
// chips below do.
QLabel *label(const QString &text, const char *style, QWidget *parent, const char *tone = nullptr)
{
    return importCaption(text, style, parent, tone);
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setProperty("divider", true);
    line->setFixedHeight(1);
    return line;
}

// A plain container inside a card: the card's colour shows through it.
void seeThrough(QWidget *w, const char *name)
{
    // This replaces whatever object name the widget had, so a caller that has already named it
    // must pass the same name again.
    w->setObjectName(QString::fromLatin1(name));
    design::seeThrough(w);
}

// Text in a colour of the theme that the style sheet has no tone for.
void paint(QLabel *l, QRgb color, bool semiBold = false)
{
    design::paintText(l, color, semiBold);
}

// A value that no item carries makes findData give -1, which leaves the box with nothing selected
// instead of keeping the former choice. The lookup compares QVariants, so the value must be of the
// type the items were filled with.
void selectData(QComboBox *box, const QVariant &value)
{
    const QSignalBlocker block(box);
    box->setCurrentIndex(box->findData(value));
}

} // namespace

// Positions count from 0 and -1 stands for a column the file does not have. Withdrawals and
// deposits sit apart in columns 5 and 6, so amount is -1, and column 7 is read by none of these
// fields: the comment comes from column 8. Fields not named here keep the defaults of
// CsvColumnMap.
CsvColumnMap legacyColumnPreset()
{
    return {.number = 0, .date = 1, .payee = 2, .category = 3, .status = 4, .withdrawal = 5, .deposit = 6,
        .amount = -1, .comment = 8};
}

// Describes rows of four columns with one signed amount: in "2024-03-05,Shop,-12.50,lunch" the
// date is at 0, the payee at 1, the amount at 2 and the comment at 3. The withdrawal and deposit
// columns are -1 because amount takes their place.
CsvColumnMap singleAmountColumnPreset()
{
    return {.number = -1, .date = 0, .payee = 1, .category = -1, .status = -1, .withdrawal = -1, .deposit = -1,
        .amount = 2, .comment = 3};
}

// Gives year, month and day in that order whatever the locale, with month and day padded to two
// digits: 5 March 2024 becomes 2024-03-05. An invalid QDate has zero for its parts and comes out
// as 0-00-00.
QString statementLineDate(const QDate &date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// Swaps the decimal point for the user's mark and adds no grouping: with a comma as the mark, the
// text "-1234.5" becomes "-1234,5". A text without a point is returned as it is.
QString statementLineAmount(const Decimal &amount, const NumberMarks &marks)
{
    QString text = amount.toString();
    if (marks.decimal != QLatin1String("."))
        if (const qsizetype point = text.indexOf(QLatin1Char('.')); point >= 0)
            text.replace(point, 1, marks.decimal);
    return text;
}

// Puts a caption with an "auto-detected" mark above a combo box. The items pair the value handed
// to the callback with the text shown, and the mark stays hidden until show() is told that the
// value was guessed.
LabeledDropdown::LabeledDropdown(const QString &text, std::vector<std::pair<QVariant, QString>> items,
    std::function<void(const QVariant &)> chosen, QWidget *parent)
    : QWidget(parent)
    , m_chosen(std::move(chosen))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(label(text, "bodySmall", this));
    m_guessed = new QWidget(this);
    seeThrough(m_guessed, "guessedMark");
    auto *guessed = new QHBoxLayout(m_guessed);
    guessed->setContentsMargins(0, 0, 0, 0);
    guessed->setSpacing(2);
    const QColor primary = QColor::fromRgba(design::schemeOf(parent).primary);
    auto *sparkle = new QLabel(m_guessed);
    sparkle->setPixmap(design::icon(design::IconName::wand, primary).pixmap(14, 14));
    guessed->addWidget(sparkle);
    guessed->addWidget(label(l10n(parent).importAutoDetected(), "labelSmall", m_guessed, "primary"));
    row->addWidget(m_guessed);
    row->addStretch(1);
    column->addLayout(row);
    m_box = new QComboBox(this);
    m_box->setObjectName(QStringLiteral("box"));
    m_box->setAccessibleName(text);
    for (const auto &[value, itemText] : items)
        m_box->addItem(itemText, value);
    column->addWidget(m_box);
    m_guessed->hide();
    // The activated signal comes from the user's own pick and not from setCurrentIndex, so show()
    // can change the selection without calling m_chosen. Picking the item already selected does
    // raise it, so the callback must bear being told the same value twice.
    connect(m_box, &QComboBox::activated, this, [this](int index) {
        const QVariant value = m_box->itemData(index);
        if (value.isValid() && m_chosen)
            m_chosen(value);
    });
}

// Despite its name this does not make the widget visible: it selects the value and turns the
// guessed mark on or off. The callback is not called.
void LabeledDropdown::show(const QVariant &value, bool guessed)
{
    selectData(m_box, value);
    m_guessed->setVisible(guessed);
}

// isVisibleTo asks whether the mark would be seen if this widget were, so the answer holds even
// before the window is on screen, when isVisible() would be false.
bool LabeledDropdown::guessedShown() const
{
    return m_guessed->isVisibleTo(this);
}

// Creates the widgets for both file kinds and both layouts once, and leaves it to show() to hide
// those that do not apply. The handlers call a callback only where the owner has given one, so a
// partly filled ImportOptionsActions is allowed.
ImportOptionsPanel::ImportOptionsPanel(ImportOptionsActions actions, QWidget *parent)
    : QFrame(parent)
    , m_actions(std::move(actions))
{
    setProperty("card", true);
    const AppLocalizations &texts = l10n(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(label(texts.importOptionsHeading(), "titleMedium", this));

    auto *pair = new QHBoxLayout;
    pair->setSpacing(12);
    // The enums travel as int inside the QVariant: show() passes int(state.dateFormat) to find the
    // item, and the handler casts the int back. Storing another type here would break that
    // pairing.
    m_date = new LabeledDropdown(texts.importDateFormat(),
        {{int(QifDateFormat::monthDayYear), texts.importDateMonthDayYear()},
            {int(QifDateFormat::dayMonthYear), texts.importDateDayMonthYear()},
            {int(QifDateFormat::yearMonthDay), texts.importDateYearMonthDay()}},
        [this](const QVariant &v) {
            if (m_actions.dateFormat)
                m_actions.dateFormat(QifDateFormat(v.toInt()));
        },
        this);
    m_date->setObjectName(QStringLiteral("dateFormat"));
    m_decimal = new LabeledDropdown(texts.importDecimalSeparator(),
        {{int(QifDecimalSeparator::period), texts.importDecimalPeriod()},
            {int(QifDecimalSeparator::comma), texts.importDecimalComma()}},
        [this](const QVariant &v) {
            if (m_actions.decimalSeparator)
                m_actions.decimalSeparator(QifDecimalSeparator(v.toInt()));
        },
        this);
    m_decimal->setObjectName(QStringLiteral("decimalSeparator"));
    pair->addWidget(m_date, 1);
    pair->addWidget(m_decimal, 1);
    column->addLayout(pair);

    // Holds everything that matters for CSV files alone, so that show() can take it away for other
    // formats by hiding one widget.
    m_csv = new QWidget(this);
    seeThrough(m_csv, "csvOptions");
    auto *csv = new QVBoxLayout(m_csv);
    csv->setContentsMargins(0, 0, 0, 0);
    csv->setSpacing(8);
    csv->addWidget(divider(m_csv));
    auto *mappingRow = new QHBoxLayout;
    mappingRow->setSpacing(4);
    mappingRow->addWidget(label(texts.importColumnMapping(), "titleMedium", m_csv));
    m_columnsGuessed = new QWidget(m_csv);
    seeThrough(m_columnsGuessed, "columnsGuessed");
    auto *guessedRow = new QHBoxLayout(m_columnsGuessed);
    guessedRow->setContentsMargins(0, 0, 0, 0);
    guessedRow->setSpacing(2);
    auto *sparkle = new QLabel(m_columnsGuessed);
    sparkle->setPixmap(
        design::icon(design::IconName::wand, QColor::fromRgba(design::schemeOf(parent).primary))
            .pixmap(14, 14));
    guessedRow->addWidget(sparkle);
    guessedRow->addWidget(label(texts.importAutoDetected(), "labelSmall", m_columnsGuessed, "primary"));
    mappingRow->addWidget(m_columnsGuessed);
    mappingRow->addStretch(1);
    csv->addLayout(mappingRow);
    auto *delimiterRow = new QHBoxLayout;
    delimiterRow->addWidget(label(texts.importDelimiter(), "bodyMedium", m_csv));
    m_delimiter = new QComboBox(m_csv);
    m_delimiter->setObjectName(QStringLiteral("delimiter"));
    m_delimiter->setAccessibleName(texts.importDelimiter());
    // The data is a QString of one character, the same type show() builds from state.delimiter. A
    // delimiter other than these four finds no item and leaves the box empty.
    m_delimiter->addItem(texts.importDelimiterComma(), QString(QLatin1Char(',')));
    m_delimiter->addItem(texts.importDelimiterSemicolon(), QString(QLatin1Char(';')));
    m_delimiter->addItem(texts.importDelimiterTab(), QString(QLatin1Char('\t')));
    m_delimiter->addItem(texts.importDelimiterBar(), QString(QLatin1Char('|')));
    connect(m_delimiter, &QComboBox::activated, this, [this](int index) {
        const QString value = m_delimiter->itemData(index).toString();
        if (!value.isEmpty() && m_actions.delimiter)
            m_actions.delimiter(value.front());
    });
    delimiterRow->addWidget(m_delimiter);
    delimiterRow->addStretch(1);
    csv->addLayout(delimiterRow);
    m_legacy = new QRadioButton(texts.importLegacyLayout(), m_csv);
    m_legacy->setObjectName(QStringLiteral("legacyLayout"));
    m_custom = new QRadioButton(texts.importCustomLayout(), m_csv);
    m_custom->setObjectName(QStringLiteral("customLayout"));
    auto *layouts = new QButtonGroup(m_csv);
    layouts->addButton(m_legacy);
    layouts->addButton(m_custom);
    // seeThrough names the widget again, so the names here repeat the ones set above. Another name
    // would make the buttons unfindable under the first.
    seeThrough(m_legacy, "legacyLayout");
    seeThrough(m_custom, "customLayout");
    for (QRadioButton *choice : {m_legacy, m_custom}) {
        csv->addWidget(choice);
        // The clicked signal is used because one choice raises it once, while toggled would also
        // fire for the button being switched off and for setChecked in show(). The callback gets
        // true for the legacy layout and false for the custom one.
        connect(choice, &QRadioButton::clicked, this, [this, choice] {
            if (m_actions.layout)
                m_actions.layout(choice != m_custom);
        });
    }

    // The part for custom columns. It lies inside m_csv, so hiding the CSV options hides it too,
    // whatever the layout.
    m_form = new QWidget(m_csv);
    seeThrough(m_form, "customColumns");
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 4, 0, 0);
    form->setSpacing(6);
    m_single = new QCheckBox(texts.importSingleAmount(), m_form);
    m_single->setObjectName(QStringLiteral("singleAmount"));
    seeThrough(m_single, "singleAmount");
    // The tick is passed on and nothing else happens here: the amount rows change places when the
    // owner answers with show().
    connect(m_single, &QCheckBox::clicked, this, [this](bool on) {
        if (m_actions.singleSignedAmount)
            m_actions.singleSignedAmount(on);
    });
    form->addWidget(m_single);
    form->addWidget(label(texts.importSingleAmountSubtitle(), "bodySmall", m_form, "variant"));
    m_minorUnits = new QCheckBox(texts.importMinorUnits(), m_form);
    m_minorUnits->setObjectName(QStringLiteral("minorUnits"));
    seeThrough(m_minorUnits, "minorUnits");
    connect(m_minorUnits, &QCheckBox::clicked, this, [this](bool on) {
        if (!m_actions.columns)
            return;
        // The change is made on a copy of the last shown mapping, so the other columns go out
        // unchanged. m_state itself is not updated; the owner has to call show() with the new
        // mapping, or the next change would start from the old one and lose this one.
        CsvColumnMap map = m_state.customColumns;
        map.minorUnits = on;
        m_actions.columns(map);
    });
    form->addWidget(m_minorUnits);
    // The keys tie a row to its CsvColumnMap field in three places: the handler below, positionOf
    // in show() and column(). Both chains of comparisons end in comment, so a key added here
    // without a branch in each would read and write the comment column.
    const std::vector<std::pair<QString, QString>> rows {{QStringLiteral("date"), texts.importColumnDate()},
        {QStringLiteral("payee"), texts.importColumnPayee()},
        {QStringLiteral("category"), texts.importColumnCategory()},
        {QStringLiteral("number"), texts.importColumnNumber()},
        {QStringLiteral("status"), texts.importColumnStatus()},
        {QStringLiteral("amount"), texts.importColumnAmount()},
        {QStringLiteral("withdrawal"), texts.importColumnWithdrawal()},
        {QStringLiteral("deposit"), texts.importColumnDeposit()},
        {QStringLiteral("sign"), texts.importColumnSign()},
        {QStringLiteral("comment"), texts.importColumnComment()}};
    for (const auto &[key, name] : rows) {
        auto *row = new QWidget(m_form);
        seeThrough(row, "columnRow");
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // The date is the one column that must exist. Its box gets no "not present" item, so the
        // user cannot pick -1 for it.
        const bool required = key == QLatin1String("date");
        QLabel *caption = label(required ? texts.importColumnRequired(name) : name, "bodyMedium", row);
        caption->setFixedWidth(110);
        line->addWidget(caption);
        auto *box = new QComboBox(row);
        box->setAccessibleName(name);
        if (!required)
            box->addItem(texts.importNotPresent(), -1);
        // Offers positions 0 to 19. A mapping that points to 20 or beyond finds no item, and its
        // box then shows no selection, while the mapping itself keeps the number.
        for (int position = 0; position < 20; ++position)
            box->addItem(texts.importColumnPosition(position), position);
        line->addWidget(box, 1);
        form->addWidget(row);
        // The row is kept so that show() can hide caption and box together; the box is kept so
        // that its selection can be set and column() can return it.
        m_rows.emplace_back(key, row);
        m_columns.emplace_back(key, box);
        // The key is copied into the handler, because the list of rows is gone once the
        // constructor returns.
        connect(box, &QComboBox::activated, this, [this, box, key = key](int index) {
            const QVariant value = box->itemData(index);
            if (!value.isValid() || !m_actions.columns)
                return;
            CsvColumnMap map = m_state.customColumns;
            const int position = value.toInt();
            if (key == QLatin1String("date"))
                map.date = position;
            else if (key == QLatin1String("payee"))
                map.payee = position;
            else if (key == QLatin1String("category"))
                map.category = position;
            else if (key == QLatin1String("number"))
                map.number = position;
            else if (key == QLatin1String("status"))
                map.status = position;
            else if (key == QLatin1String("amount"))
                map.amount = position;
            else if (key == QLatin1String("withdrawal"))
                map.withdrawal = position;
            else if (key == QLatin1String("deposit"))
                map.deposit = position;
            else if (key == QLatin1String("sign"))
                map.sign = position;
            else
                map.comment = position;
            m_actions.columns(map);
        });
    }
    csv->addWidget(m_form);
    column->addWidget(m_csv);
    // Has to come last, as show() touches the widgets made above. It brings them in line with the
    // default state before the owner has sent one.
    show(m_state);
}

// Finds a column's box by the keys used in the constructor, such as "payee"; an unknown key gives
// nullptr.
QComboBox *ImportOptionsPanel::column(const QString &key) const
{
    for (const auto &[k, box] : m_columns)
        if (k == key)
            return box;
    return nullptr;
}

bool ImportOptionsPanel::csvShown() const
{
    return m_csv->isVisibleTo(this);
}

// Takes the parents up to this panel into account: with a format other than CSV the answer is
// false even if the custom layout is chosen, since m_csv is hidden around the form.
bool ImportOptionsPanel::customFormShown() const
{
    return m_form->isVisibleTo(this);
}

// Puts a whole state into the widgets without reporting it as the user's choice. The panel's own
// visibility is not changed.
void ImportOptionsPanel::show(const ImportOptionsState &state)
{
    // Kept as the base for the next column change, which copies m_state.customColumns and alters
    // one field.
    m_state = state;
    m_date->show(int(state.dateFormat), state.dateFormatGuessed);
    m_decimal->show(int(state.decimalSeparator), state.separatorGuessed);
    m_csv->setVisible(state.format == BankFeedFormat::csv);
    selectData(m_delimiter, QString(state.delimiter));
    {
        // The two buttons exclude each other, and the checked one of such a group cannot be
        // unchecked directly. When the state turns to custom, the first call has no effect and the
        // second checks m_custom, which unchecks m_legacy. When it turns to legacy, the first call
        // does both.
        const QSignalBlocker a(m_legacy), b(m_custom);
        m_legacy->setChecked(state.legacyLayout);
        m_custom->setChecked(!state.legacyLayout);
    }
    m_form->setVisible(!state.legacyLayout);
    {
        const QSignalBlocker block(m_single), cents(m_minorUnits);
        m_single->setChecked(state.singleSignedAmount);
        m_minorUnits->setChecked(state.customColumns.minorUnits);
    }
    // The mark speaks of the custom mapping, so it stays away while the legacy layout is in use,
    // even if columns were guessed.
    m_columnsGuessed->setVisible(state.columnsGuessed && !state.legacyLayout);
    const CsvColumnMap &map = state.customColumns;
    // The reading side of the handler's chain in the constructor: the same keys, the same fields,
    // and comment as the last case.
    const auto positionOf = [&map](const QString &key) {
        if (key == QLatin1String("date"))
            return map.date;
        if (key == QLatin1String("payee"))
            return map.payee;
        if (key == QLatin1String("category"))
            return map.category;
        if (key == QLatin1String("number"))
            return map.number;
        if (key == QLatin1String("status"))
            return map.status;
        if (key == QLatin1String("amount"))
            return map.amount;
        if (key == QLatin1String("withdrawal"))
            return map.withdrawal;
        if (key == QLatin1String("deposit"))
            return map.deposit;
        if (key == QLatin1String("sign"))
            return map.sign;
        return map.comment;
    };
    for (const auto &[key, box] : m_columns)
        selectData(box, positionOf(key));
    // With a single signed amount the amount row is shown and the withdrawal and deposit rows are
    // hidden; otherwise it is the reverse. The other rows, sign included, stay. Hiding a row does
    // not clear its position: the mapping keeps it for when the row returns.
    for (const auto &[key, row] : m_rows) {
        const bool amount = key == QLatin1String("amount");
        const bool split = key == QLatin1String("withdrawal") || key == QLatin1String("deposit");
        row->setVisible(amount ? state.singleSignedAmount : split ? !state.singleSignedAmount : true);
    }
}

// Makes the card with two buttons that have no text yet: ask() must be called to fill in the row
// and the two readings of its date.
DateOrderQuestion::DateOrderQuestion(std::function<void(QifDateFormat)> chosen, QWidget *parent)
    : QFrame(parent)
    , m_chosen(std::move(chosen))
{
    setProperty("card", true);
    const AppLocalizations &texts = l10n(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(label(texts.importDateOrderQuestion(), "titleMedium", this));
    column->addWidget(label(texts.importDateOrderExample(), "bodyMedium", this, "variant"));
    m_row = label({}, "bodyMedium", this);
    m_row->setObjectName(QStringLiteral("dateOrderRow"));
    // The row comes from the user's file, so it is shown letter for letter: a payee such as
    // "<b>Shop</b>" is not taken for markup.
    m_row->setTextFormat(Qt::PlainText);
    column->addWidget(m_row);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_monthFirst = new QPushButton(this);
    m_monthFirst->setObjectName(QStringLiteral("monthFirstButton"));
    m_dayFirst = new QPushButton(this);
    m_dayFirst->setObjectName(QStringLiteral("dayFirstButton"));
    for (QPushButton *button : {m_monthFirst, m_dayFirst}) {
        // In a dialog, an auto-default button can be pressed by the Enter key. Turning this off
        // keeps a stray Enter from answering the question.
        button->setAutoDefault(false);
        buttons->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, button] {
            if (m_chosen)
                m_chosen(button == m_monthFirst ? QifDateFormat::monthDayYear : QifDateFormat::dayMonthYear);
        });
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
}

// Shows the row in doubt and writes both readings of its date out in full, so the user compares
// dates and not patterns: 03/04/2024 is 4 March on one button and 3 April on the other. Calling it
// again replaces the former question.
void DateOrderQuestion::ask(const AmbiguousDate &date, const QString &row)
{
    const AppLocalizations &texts = l10n(this);
    const QLocale locale = this->locale();
    m_row->setText(row);
    // A button reads "&" as its access key's mark: a date never means one.
    const auto words = [](QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); };
    m_monthFirst->setText(
        words(texts.importDateMonthFirst(locale.toString(date.monthFirst, QLocale::LongFormat))));
    m_dayFirst->setText(words(texts.importDateDayFirst(locale.toString(date.dayFirst, QLocale::LongFormat))));
}

// The heading and the progress line live as long as the panel. What show() replaces is kept apart
// in m_body, a layout without a widget of its own, so its labels are children of the panel.
PreviewPanel::PreviewPanel(QWidget *parent)
    : QFrame(parent)
{
    setProperty("card", true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto *top = new QHBoxLayout;
    m_heading = label(l10n(parent).importPreviewHeading(), "titleMedium", this);
    top->addWidget(m_heading);
    m_line = new design::JobProgressLine(this);
    m_line->setObjectName(QStringLiteral("previewProgressLine"));
    m_line->setMaximumWidth(120);
    top->addWidget(m_line);
    top->addStretch(1);
    column->addLayout(top);
    m_body = new QVBoxLayout;
    m_body->setSpacing(4);
    column->addLayout(m_body);
}

// An error comes before a preview, and a preview before the waiting text. previewing only chooses
// the wording when there is neither, so a preview handed in during a new computation stays
// readable.
void PreviewPanel::show(bool previewing, const std::optional<QString> &error,
    const std::optional<BankFeedPreviewResult> &preview, const NumberMarks &marks)
{
    // Labels only: nothing here is deleted from its own signal.
    while (QLayoutItem *item = m_body->takeAt(0)) {
        // takeAt gives back the layout item but leaves its widget a child of the panel, so the
        // widget has to be removed as well as the item.
        if (QWidget *w = item->widget()) {
            // deleteLater waits for the event loop, and until then the old label would lie among
            // the new ones. Hiding it takes it off at once and also marks it as explicitly hidden,
            // which is how texts() and chipTexts() know to skip it.
            w->hide();
            w->deleteLater();
        } else if (QLayout *l = item->layout()) {
            // One level down is enough: the layouts put into m_body below, the chips and the
            // transaction rows, hold widgets and stretches but no further layouts.
            while (QLayoutItem *inner = l->takeAt(0)) {
                if (QWidget *w = inner->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete inner;
            }
        }
        // For a nested layout the item is the layout itself, so it may be deleted only after the
        // loop above has emptied it.
        delete item;
    }
    const AppLocalizations &texts = l10n(this);
    const design::ColorScheme scheme = design::schemeOf(this);
    const design::FinanceColors money = design::FinanceColors::palette(scheme.brightness, false);
    if (error) {
        // The panel turns from a card into an error notice by its properties. A style sheet does
        // not look at changed properties by itself, hence the unpolish and polish afterwards.
        setProperty("card", false);
        setProperty("notice", QStringLiteral("error"));
        m_heading->hide();
        m_body->addWidget(label(*error, "bodyMedium", this));
        style()->unpolish(this);
        style()->polish(this);
        return;
    }
    setProperty("card", true);
    // Setting an invalid QVariant removes the property, so the error look does not outlast the
    // error.
    setProperty("notice", QVariant());
    style()->unpolish(this);
    style()->polish(this);
    m_heading->show();
    if (!preview) {
        m_body->addWidget(label(previewing ? texts.importComputingPreview() : texts.importPreviewPrompt(),
            "bodyMedium", this, "variant"));
        return;
    }
    const auto n = preview->newLines.size();
    const auto d = preview->duplicates.size();
    const auto k = preview->warnings.size();
    auto *chips = new QHBoxLayout;
    chips->setSpacing(16);
    // Makes one icon with a count. The name "countChip" is what chipTexts() searches for, and
    // without a colour of its own a chip takes onSurfaceVariant.
    const auto chip = [&](design::IconName icon, const QString &text, std::optional<QRgb> color) {
        auto *box = new QWidget(this);
        seeThrough(box, "countChip");
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        const QRgb tone = color.value_or(scheme.onSurfaceVariant);
        auto *glyph = new QLabel(box);
        glyph->setPixmap(design::icon(icon, QColor::fromRgba(tone)).pixmap(16, 16));
        row->addWidget(glyph);
        QLabel *words = label(text, "bodyMedium", box);
        words->setWordWrap(false);
        paint(words, tone);
        row->addWidget(words);
        chips->addWidget(box);
    };
    // The count of new lines is shown even when it is 0, so the user sees that nothing would be
    // added; the other two chips appear above zero.
    chip(design::IconName::add, texts.importNewCount(n), std::nullopt);
    if (d > 0)
        chip(design::IconName::copy, texts.importDuplicateCount(d), std::nullopt);
    if (k > 0)
        chip(design::IconName::warning, texts.importSkippedCount(k), scheme.error);
    chips->addStretch(1);
    m_body->addLayout(chips);
    // What the file holds beyond its lines comes first: a cut file, say.
    for (const Message &note : preview->notes)
        m_body->addWidget(label(texts.render(note), "bodyMedium", this, "error"));

    // Adds one transaction as a row of date, payee, category and amount. Dimmed rows, used for
    // duplicates, have the outline colour throughout; in the others the amount alone is coloured
    // by its sign.
    const auto line = [&](const TransactionInfo &info, bool dimmed) {
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        QLabel *day = label(statementLineDate(info.date), "bodyMedium", this);
        day->setFixedWidth(90);
        day->setWordWrap(false);
        QLabel *payee = label(info.payee.isEmpty() ? texts.importNoPayee() : info.payee, "bodyMedium", this);
        payee->setWordWrap(false);
        // The payee's text length is ignored when the row is measured, so a long name is cut
        // instead of widening the whole panel. It takes the room the other labels leave, and at
        // least 40 pixels.
        payee->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        payee->setMinimumWidth(40);
        // The category the row is written with, where it has one.
        QLabel *category = label(info.category, "bodySmall", this, "variant");
        category->setWordWrap(false);
        // A hidden label takes no room in the row, so lines without a category have no gap before
        // the amount.
        category->setVisible(!info.category.isEmpty());
        QLabel *amount = label(statementLineAmount(info.amount, marks), "bodyMedium", this);
        amount->setWordWrap(false);
        if (dimmed) {
            for (QLabel *l : {day, payee, category, amount})
                paint(l, scheme.outline);
        } else {
            // Zero is not negative and so gets the positive colour.
            paint(amount, info.amount.isNegative() ? scheme.error : money.positive, true);
        }
        row->addWidget(day);
        row->addWidget(payee, 1);
        row->addWidget(category);
        row->addWidget(amount);
        m_body->addLayout(row);
    };
    if (k > 0) {
        m_body->addWidget(label(texts.importSkippedRows(), "labelLarge", this));
        // Long lists are cut and the rest is counted: 12 warnings give 10 bullets and an "and
        // more" line for 2. Duplicates and new lines are cut at 5 in the same way, so 7 duplicates
        // give 5 rows and a line for 2.
        for (qsizetype i = 0; i < std::min<qsizetype>(k, 10); ++i)
            m_body->addWidget(label(texts.importBullet(preview->warnings[i]), "bodySmall", this));
        if (k > 10)
            m_body->addWidget(label(texts.importAndMore(k - 10), "bodySmall", this));
    }
    if (d > 0) {
        m_body->addWidget(label(texts.importTreatedAsDuplicates(), "labelLarge", this));
        for (qsizetype i = 0; i < std::min<qsizetype>(d, 5); ++i)
            line(preview->duplicates[i].info, true);
        if (d > 5) {
            QLabel *more = label(texts.importAndMore(d - 5), "bodySmall", this);
            paint(more, scheme.outline);
            m_body->addWidget(more);
        }
    }
    if (n > 0) {
        m_body->addWidget(label(texts.importSampleRows(), "labelLarge", this));
        for (qsizetype i = 0; i < std::min<qsizetype>(n, 5); ++i)
            line(preview->newLines[i], false);
        if (n > 5)
            m_body->addWidget(label(texts.importAndMore(n - 5), "bodySmall", this));
    }
}

QStringList PreviewPanel::texts() const
{
    return shownTexts(this);
}

// Chips of an earlier show() can still be children here, waiting for deleteLater; they were hidden
// explicitly and are skipped. A chip made a moment ago may be hidden too, but without the explicit
// mark, and it counts.
QStringList PreviewPanel::chipTexts() const
{
    QStringList out;
    for (QWidget *chip : findChildren<QWidget *>(QStringLiteral("countChip")))
        if (!(chip->isHidden() && chip->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            for (QLabel *l : chip->findChildren<QLabel *>())
                if (!l->text().isEmpty())
                    out << l->text();
    return out;
}

// Built once from a finished report and not updated later. The added and duplicate counts appear
// even at 0, the count of marked rows only above it, and unlike in the preview the warnings are
// listed in full.
ReportCard::ReportCard(const BankFeedImportReport &report, QWidget *parent)
    : QFrame(parent)
{
    setProperty("card", true);
    setObjectName(QStringLiteral("reportCard"));
    const AppLocalizations &texts = l10n(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(6);
    column->addWidget(label(texts.importComplete(), "titleMedium", this));
    const auto row = [&](const QString &name, int value) {
        auto *line = new QHBoxLayout;
        line->addWidget(label(name, "bodyMedium", this), 1);
        QLabel *figure = label(QString::number(value), "labelLarge", this);
        figure->setWordWrap(false);
        line->addWidget(figure);
        column->addLayout(line);
    };
    row(texts.importTransactionsAdded(), report.added);
    row(texts.importDuplicatesSkipped(), report.duplicates);
    if (report.markedImported > 0)
        row(texts.importMarkedImported(), report.markedImported);
    for (const Message &note : report.notes)
        column->addWidget(label(texts.render(note), "bodyMedium", this, "error"));
    if (!report.warnings.isEmpty()) {
        column->addWidget(label(texts.importWarningsHeading(), "labelLarge", this));
        for (const QString &warning : report.warnings)
            column->addWidget(label(texts.importBullet(warning), "bodySmall", this));
    }
}

// Collects the texts of the labels at whatever depth below root, leaving out empty ones such as
// labels that carry just an icon.
QStringList shownTexts(const QWidget *root)
{
    // In the order they were made, which is the order they are laid out in;
    // one made a moment ago counts once its layout shows it.
    const auto shown = [root](const QWidget *w) {
        // Walks up to root, so a label inside a hidden container is left out even if it was not
        // hidden itself. Whether root is hidden is not asked.
        for (; w && w != root; w = w->parentWidget())
            if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))
                return false;
        return true;
    };
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>())
        if (shown(l) && !l->text().isEmpty())
            out << l->text();
    return out;
}

} // namespace tl::ui
