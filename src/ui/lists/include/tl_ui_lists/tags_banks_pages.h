#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_design/keyed_rows.h"
#include "tl_state/entity_lists.h"
#include "tl_ui_lists/list_page.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QWidget>

#include <array>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace tl {
class AppLocalizations;
class AppState;
class Clock;
} // namespace tl

namespace tl::design {
class ActionListView;
class InlineFailure;
} // namespace tl::design

namespace tl::ui {

// ---- tags -----------------------------------------------------------------------------------

// The colours a tag may take, in the dialog's order.
inline constexpr std::array<std::uint32_t, 16> kTagPalette {0xFFE53935, 0xFFD81B60, 0xFF8E24AA, 0xFF5E35B1,
    0xFF3949AB, 0xFF1E88E5, 0xFF00ACC1, 0xFF00897B, 0xFF43A047, 0xFF7CB342, 0xFFC0CA33, 0xFFFDD835,
    0xFFFFB300, 0xFFFB8C00, 0xFF6D4C41, 0xFF757575};

// One round colour choice of the tag dialog.
class ColorSwatch final : public QAbstractButton {
    Q_OBJECT
public:
    ColorSwatch(std::uint32_t color, QWidget *parent = nullptr);
    [[nodiscard]] std::uint32_t color() const { return m_color; }
    [[nodiscard]] QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::uint32_t m_color;
};

// Adds a tag, or edits one's name and colour.
class TagDialog : public ListDialog {
    Q_OBJECT
public:
    TagDialog(EntityLists &lists, std::optional<TagItem> tag, QWidget *parent = nullptr);
    ~TagDialog() override;

    [[nodiscard]] const QList<ColorSwatch *> &swatches() const { return m_swatches; }
    [[nodiscard]] std::uint32_t chosenColor() const { return m_color; }
    [[nodiscard]] QString nameError() const;

    QCoro::Task<void> save() override;

private:
    EntityLists &m_lists;
    std::optional<TagItem> m_tag;
    std::uint32_t m_color;
    QLineEdit *m_name;
    design::InlineFailure *m_nameError;
    QList<ColorSwatch *> m_swatches;
};

class TagRowsModel final : public design::KeyedRows<TagItem, std::int64_t> {
public:
    explicit TagRowsModel(QObject *parent = nullptr);
    [[nodiscard]] QVariant rowData(const TagItem &row, int role) const override;
};

// The page of the shell's Tags destination.
class TagsPage : public ListPage {
    Q_OBJECT
public:
    explicit TagsPage(ListPageOptions options, QWidget *parent = nullptr);
    ~TagsPage() override;

    [[nodiscard]] TagRowsModel &rows() const { return *m_model; }
    // Name and colour (#RRGGBB) of each tag.
    [[nodiscard]] ListGrids grids() const override;

    QCoro::Task<void> openDialog(std::optional<TagItem> tag);
    QCoro::Task<void> confirmDelete(TagItem tag);

private:
    QLabel *m_count;
    QPushButton *m_add;
    TagRowsModel *m_model;
    design::ActionListView *m_view;
};

// ---- banks ---------------------------------------------------------------------------------------

// The subtitle of a bank's row: country, phone and website; the codes; the
// comment; each line only with content, none at all without any.
[[nodiscard]] QString bankSubtitle(const AppLocalizations &texts, const BankFields &bank);
// The refusal of deleting a bank that live accounts use.
[[nodiscard]] QString bankInUseText(const AppLocalizations &texts, const QStringList &accountNames);

class BankDialog : public ListDialog {
    Q_OBJECT
public:
    BankDialog(EntityLists &lists, std::optional<BankItem> bank, QWidget *parent = nullptr);
    ~BankDialog() override;

    // Name, country, phone, website, bank number, SWIFT, transfer code.
    [[nodiscard]] const QList<QLineEdit *> &lineFields() const { return m_lines; }
    [[nodiscard]] QString nameError() const;

    QCoro::Task<void> save() override;

private:
    EntityLists &m_lists;
    std::optional<BankItem> m_bank;
    QList<QLineEdit *> m_lines;
    QPlainTextEdit *m_address;
    QPlainTextEdit *m_comment;
    design::InlineFailure *m_nameError;
};

class BankRowsModel final : public design::KeyedRows<BankItem, std::int64_t> {
public:
    explicit BankRowsModel(QObject *parent = nullptr);
    [[nodiscard]] QVariant rowData(const BankItem &row, int role) const override;
};

// The page of the shell's Banks destination; fills an empty banks table
// from the catalog the first time it is shown for a document.
class BanksPage : public ListPage {
    Q_OBJECT
public:
    explicit BanksPage(ListPageOptions options, QWidget *parent = nullptr);
    ~BanksPage() override;

    [[nodiscard]] BankRowsModel &rows() const { return *m_model; }
    // Name, country, phone, website and the three codes of each bank.
    [[nodiscard]] ListGrids grids() const override;

    QCoro::Task<void> openDialog(std::optional<BankItem> bank);
    QCoro::Task<void> remove(BankItem bank);
    QCoro::Task<void> deleteUnused();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> seed();

    QLabel *m_count;
    QWidget *m_seeding;
    QPushButton *m_add;
    QPushButton *m_deleteUnused;
    BankRowsModel *m_model;
    design::ActionListView *m_view;
};

} // namespace tl::ui
