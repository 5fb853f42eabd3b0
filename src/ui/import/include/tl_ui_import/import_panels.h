#pragma once

#include "tl_core/money/money.h"
#include "tl_models/bankfeed_import/import_results.h"
#include "tl_models/bankfeed_import/qif_csv_readers.h"

#include <QFrame>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace tl::design {
class JobProgressLine;
}

namespace tl::ui {

// The columns of the older product's 9-column export, and of a file with
// one signed amount column.
[[nodiscard]] CsvColumnMap legacyColumnPreset();
[[nodiscard]] CsvColumnMap singleAmountColumnPreset();

// A statement line's day as 2024-03-05, and its amount as its shortest
// text with the person's decimal mark: -12,5.
[[nodiscard]] QString statementLineDate(const QDate &date);
[[nodiscard]] QString statementLineAmount(const Decimal &amount, const NumberMarks &marks);

// A small label over a drop-down that fills the width; with the guessed
// flag a sparkle and "auto-detected" beside the label. Choosing an item
// passes its value on.
class LabeledDropdown : public QWidget {
    Q_OBJECT
public:
    LabeledDropdown(const QString &label, std::vector<std::pair<QVariant, QString>> items,
        std::function<void(const QVariant &)> chosen, QWidget *parent = nullptr);
    void show(const QVariant &value, bool guessed);
    [[nodiscard]] bool guessedShown() const;

private:
    QComboBox *m_box;
    QWidget *m_guessed;
    std::function<void(const QVariant &)> m_chosen;
};

// What the option panel shows and where each change goes (the page decides
// what a change does).
struct ImportOptionsState {
    BankFeedFormat format = BankFeedFormat::unknown;
    QifDateFormat dateFormat = QifDateFormat::monthDayYear;
    bool dateFormatGuessed = false;
    QifDecimalSeparator decimalSeparator = QifDecimalSeparator::period;
    bool separatorGuessed = false;
    bool legacyLayout = true;
    QChar delimiter = QLatin1Char(',');
    bool singleSignedAmount = false;
    CsvColumnMap customColumns = {};
    // The custom columns are what the file's header row named.
    bool columnsGuessed = false;
};

struct ImportOptionsActions {
    std::function<void(QifDateFormat)> dateFormat = {};
    std::function<void(QifDecimalSeparator)> decimalSeparator = {};
    std::function<void(QChar)> delimiter = {};
    std::function<void(bool legacy)> layout = {};
    std::function<void(bool on)> singleSignedAmount = {};
    std::function<void(const CsvColumnMap &)> columns = {}; // a column or the cents option
};

// The reading options as a card: the date order and the decimal mark side
// by side, and for CSV the delimiter, the layout and the custom columns.
class ImportOptionsPanel : public QFrame {
    Q_OBJECT
public:
    explicit ImportOptionsPanel(ImportOptionsActions actions, QWidget *parent = nullptr);
    void show(const ImportOptionsState &state);

    // The custom form's drop-down of a column ("date", "payee", ... "comment").
    [[nodiscard]] QComboBox *column(const QString &key) const;
    [[nodiscard]] bool csvShown() const;
    [[nodiscard]] bool customFormShown() const;

private:
    ImportOptionsActions m_actions;
    ImportOptionsState m_state;
    LabeledDropdown *m_date;
    LabeledDropdown *m_decimal;
    QWidget *m_csv;
    QComboBox *m_delimiter;
    QRadioButton *m_legacy;
    QRadioButton *m_custom;
    QWidget *m_form;
    QCheckBox *m_single;
    QCheckBox *m_minorUnits;
    QWidget *m_columnsGuessed;
    std::vector<std::pair<QString, QWidget *>> m_rows; // key, row
    std::vector<std::pair<QString, QComboBox *>> m_columns;
};

// The question a file leaves open when each of its dates reads as a day
// either way: one of its rows, and a button for each reading.
class DateOrderQuestion : public QFrame {
    Q_OBJECT
public:
    DateOrderQuestion(std::function<void(QifDateFormat)> chosen, QWidget *parent = nullptr);
    // The date's two readings and the row it stands in.
    void ask(const AmbiguousDate &date, const QString &row);

private:
    std::function<void(QifDateFormat)> m_chosen;
    QLabel *m_row;
    QPushButton *m_monthFirst;
    QPushButton *m_dayFirst;
};

// The live preview: its count chips and sample lines, or why it failed.
class PreviewPanel : public QFrame {
    Q_OBJECT
public:
    explicit PreviewPanel(QWidget *parent = nullptr);
    void show(bool previewing, const std::optional<QString> &error,
        const std::optional<BankFeedPreviewResult> &preview, const NumberMarks &marks);
    // The texts shown, top to bottom, for tests and pictures.
    [[nodiscard]] QStringList texts() const;
    [[nodiscard]] QStringList chipTexts() const;
    [[nodiscard]] design::JobProgressLine *progressLine() const { return m_line; }

private:
    QLabel *m_heading;
    design::JobProgressLine *m_line;
    QVBoxLayout *m_body;
};

// The result of an import: the counts and every warning.
class ReportCard : public QFrame {
    Q_OBJECT
public:
    explicit ReportCard(const BankFeedImportReport &report, QWidget *parent = nullptr);
};

// The texts a widget tree shows in its labels, top to bottom as laid out.
[[nodiscard]] QStringList shownTexts(const QWidget *root);

} // namespace tl::ui
