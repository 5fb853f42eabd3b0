/*
 * Two list pages, for tags and for banks, with their row models, edit dialogs and colour swatch. A
 * page binds its model to a cell of the shared lists; its buttons open a dialog or start a delete,
 * and no handler here edits a model directly. A dialog checks the name first, then adds or updates
 * depending on whether it was given an item. Work that waits runs as QCoro tasks, and the deletes
 * hold an alive() token across the wait because the page may be gone by then. The banks page also
 * fills the list from a catalog, either when it is shown or when banks are read while it is
 * visible.
 */
#include "tl_ui_lists/tags_banks_pages.h"

#include "list_parts.h"

#include "tl_core/swallowed.h"
#include "tl_core/validation.h"
#include "tl_design/action_list_view.h"
#include "tl_design/bind.h"
#include "tl_design/confirm.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/list_actions.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/lists/list_page_cells.h"

#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcBanks, "Lists.Banks")

std::optional<QString> nameMessage(const QString &text, const QString &label)
{
    // The check runs on a trimmed copy, so a name made only of blanks is judged as empty. No value
    // means the name is accepted; otherwise the first message alone is returned, because the
    // dialogs have one line for it.
    const ValidationResult checked
        = Validate::text(text.trimmed(), QStringLiteral("name"), label, {.max = list_parts::kNameMax});
    if (checked.isValid())
        return std::nullopt;
    return checked.first()->message;
}

// The height follows the font: with a line spacing of 16 pixels, two lines give 16 * 2 + 14 = 46
// pixels and three give 62. Tab moves to the next field, where a plain text edit would otherwise
// insert a tab character.
QPlainTextEdit *linesField(int lines, const QString &text, QWidget *parent)
{
    auto *field = new QPlainTextEdit(text, parent);
    field->setTabChangesFocus(true);
    field->setFixedHeight(field->fontMetrics().lineSpacing() * lines + 14);
    return field;
}

} // namespace

// ---- tags -----------------------------------------------------------------------------------

ColorSwatch::ColorSwatch(std::uint32_t color, QWidget *parent)
    : QAbstractButton(parent)
    , m_color(color)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(32, 32);
    // The button has no text, so the colour's #rrggbb name is what assistive tools can read out.
    setAccessibleName(QColor::fromRgba(color).name());
}

// The marks are nested so that they can all show at once: in the 32 pixel square the disc covers 3
// to 29, the checked ring lies outside the disc, and the focus frame runs along the edge.
void ColorSwatch::paintEvent(QPaintEvent *)
{
    const design::ColorScheme scheme = design::schemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(3, 3, -3, -3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(m_color));
    p.drawEllipse(circle);
    if (isChecked()) {
        p.setPen(QPen(QColor::fromRgba(scheme.onSurface), 2));
        p.setBrush(Qt::NoBrush);
        // The 2 pixel pen is centred 1 pixel from the edge, so the ring covers 0 to 2 and leaves a
        // 1 pixel gap before the disc begins at 3.
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        // The check mark stays white on every palette colour.
        QPainterPath tick;
        // The points are fractions of the disc, which is 26 wide and starts at 3: the tick runs
        // from about (10.3, 16) down to (14.7, 20.7) and up to (22.2, 11.8).
        tick.moveTo(circle.left() + circle.width() * 0.28, circle.center().y());
        tick.lineTo(circle.left() + circle.width() * 0.45, circle.top() + circle.height() * 0.68);
        tick.lineTo(circle.left() + circle.width() * 0.74, circle.top() + circle.height() * 0.34);
        p.setPen(QPen(QColor(Qt::white), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
    }
    // Focus has a shape and colour of its own, so a swatch that is focused but not chosen can be
    // told from the chosen one.
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(scheme.primary), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
}

// An empty tag means adding, and the first palette colour is then preselected. When editing,
// m_color starts from the shown form of the stored colour, so that is what save() writes even if
// no swatch is clicked.
TagDialog::TagDialog(EntityLists &lists, std::optional<TagItem> tag, QWidget *parent)
    : ListDialog(parent)
    , m_lists(lists)
    , m_tag(std::move(tag))
    , m_color(m_tag ? shownTagColor(m_tag->storedColor) : kTagPalette[0])
{
    const AppLocalizations &texts = l10n(this);
    setWindowTitle(m_tag ? texts.tagsEditTitle() : texts.tagsAddTitle());
    setMinimumWidth(340);
    auto *column = new QVBoxLayout(this);
    auto *caption = new QLabel(texts.tagsName(), this);
    column->addWidget(caption);
    m_name = new QLineEdit(m_tag ? m_tag->name : QString(), this);
    m_name->setObjectName(QStringLiteral("tag-name"));
    caption->setBuddy(m_name);
    column->addWidget(m_name);
    m_nameError = new design::InlineFailure(this);
    column->addWidget(m_nameError);
    auto *heading = new QLabel(texts.tagsColor(), this);
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    column->addWidget(heading);
    auto *grid = new QGridLayout();
    grid->setSpacing(8);
    for (std::size_t i = 0; i < kTagPalette.size(); ++i) {
        auto *swatch = new ColorSwatch(kTagPalette[i], this);
        // A tag whose colour is not in the palette leaves every swatch unchecked and keeps its
        // colour until one is clicked.
        swatch->setChecked(kTagPalette[i] == m_color);
        // The swatches are made exclusive by hand. A click on the checked swatch has already
        // toggled it off when this runs, and the loop checks it again, so the choice cannot be
        // emptied by clicking.
        connect(swatch, &QAbstractButton::clicked, this, [this, swatch] {
            m_color = swatch->color();
            for (ColorSwatch *s : m_swatches)
                s->setChecked(s == swatch);
        });
        m_swatches.push_back(swatch);
        // Eight swatches to a row: index 9 lands in row 1, column 1.
        grid->addWidget(swatch, int(i / 8), int(i % 8));
    }
    column->addLayout(grid);
    addFooter(column, m_tag ? texts.widgetsSave() : texts.widgetsAdd(), true);
    m_name->setFocus();
}

TagDialog::~TagDialog() = default;

QString TagDialog::nameError() const
{
    return m_nameError->text();
}

QCoro::Task<void> TagDialog::save()
{
    const std::optional<QString> refused = nameMessage(m_name->text(), l10n(this).tagsName());
    // Set on success too, so that a message from an earlier attempt does not stay beside a
    // corrected name.
    m_nameError->setMessage(refused);
    if (refused)
        co_return;
    // Name and colour are copied when the write is built, so later changes to the fields do not
    // alter it. The item given at construction decides between update and add.
    auto writing = write([this, name = m_name->text(), color = m_color] {
        return m_tag ? m_lists.updateTag(m_tag->id, name, color) : m_lists.addTag(name, color);
    });
    co_await writing;
}

TagRowsModel::TagRowsModel(QObject *parent)
    : KeyedRows([](const TagItem &t) { return t.id; }, parent)
{
}

QVariant TagRowsModel::rowData(const TagItem &tag, int role) const
{
    const AppLocalizations &texts = l10n(this);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return tag.name;
    case design::rowSwatchRole:
        // The stored value goes through shownTagColor here, in the dialog and in grids(), so that
        // the list, the preselected swatch and the export agree on one colour.
        return QVariant::fromValue(QRgb(shownTagColor(tag.storedColor)));
    case design::rowButtonsRole:
        return list_parts::editAndDeleteButtons(texts.tagsEdit(), texts.tagsDelete());
    default:
        return {};
    }
}

// The order matters: the header must exist before the list adds its buttons to it, the model
// before the view that shows it, and m_add and m_view are set by these calls before anything is
// connected to them.
TagsPage::TagsPage(ListPageOptions options, QWidget *parent)
    : ListPage(std::move(options), parent)
{
    const AppLocalizations &texts = l10n(this);
    QHBoxLayout *header = buildCountHeader(m_count);
    header->addStretch(1);
    m_model = new TagRowsModel(this);
    m_view = buildCountedList(header,
        {texts.tagsExport(), texts.tagsPrint(), texts.tagsAdd(), QStringLiteral("tags-list"),
            design::IconName::sellTag, texts.tagsEmptyTitle(), texts.tagsEmptyBody()},
        m_add, m_model);

    // The returned task is dropped on purpose-free terms: a QCoro task starts at once and runs on
    // without its handle.
    connect(m_add, &QPushButton::clicked, this, [this] { openDialog(std::nullopt); });
    list_parts::connectEditAndDelete(
        m_view, m_model, this, [this](const TagItem &tag) { openDialog(tag); },
        [this](const TagItem &tag) { confirmDelete(tag); });
    bindCountedRows(
        m_lists.tags(), m_model, m_count, &AppLocalizations::tagsCount, &AppLocalizations::tagsLoadFailed);
}

TagsPage::~TagsPage() = default;

ListGrids TagsPage::grids() const
{
    const AppLocalizations &texts = l10n(this);
    // No column is numeric, so one grid serves both the file and the shown form. Each row must
    // list its values in the order of the columns.
    reports::ReportGrid grid {.columns = {texts.tagsName(), texts.tagsColor()}, .numeric = {false, false}};
    for (const TagItem &tag : m_model->rows())
        grid.rows.push_back({tag.name, QColor::fromRgba(shownTagColor(tag.storedColor)).name().toUpper()});
    return {grid, grid, texts.tagsFileName()};
}

// No tag opens the dialog for adding. The page is the dialog's parent.
QCoro::Task<void> TagsPage::openDialog(std::optional<TagItem> tag)
{
    return runDialog(new TagDialog(m_lists, std::move(tag), this));
}

// The tag is taken by value because the coroutine outlives the call that started it; a reference
// to the model's row could dangle while the question is open.
QCoro::Task<void> TagsPage::confirmDelete(TagItem tag)
{
    auto self = alive();
    const AppLocalizations &texts = l10n(this);
    auto asking = design::confirm(this,
        {.text = texts.tagsDeleteBody(tag.name),
            .title = texts.tagsDeleteTitle(),
            .confirmLabel = texts.widgetsDelete()});
    const bool yes = co_await asking;
    // The token is tested before anything else, because the next step reads m_lists, a member of a
    // page that may have been destroyed during the question.
    if (!self || !yes)
        co_return;
    auto deleting = design::reported(this, m_lists.deleteTag(tag.id));
    co_await deleting;
}

// ---- banks ---------------------------------------------------------------------------------------

QString bankSubtitle(const AppLocalizations &texts, const BankFields &bank)
{
    // Empty parts are dropped before joining, so no separator is left dangling: country "Peru", no
    // phone and website "w" give "Peru · w".
    const auto joined = [](const QStringList &parts) {
        QStringList kept;
        for (const QString &p : parts)
            if (!p.isEmpty())
                kept << p;
        return kept.join(QStringLiteral(" · "));
    };
    QStringList lines;
    lines << joined({bank.country, bank.phone, bank.website});
    // Each code is tested before it gets its label. A label around an empty code would not be
    // empty itself and would pass the filter in joined.
    lines << joined({bank.bankNumber.isEmpty() ? QString() : texts.banksDetailBankNumber(bank.bankNumber),
        bank.swiftCode.isEmpty() ? QString() : texts.banksDetailSwift(bank.swiftCode),
        bank.transferCode.isEmpty() ? QString() : texts.banksDetailTransferCode(bank.transferCode)});
    lines << bank.comment;
    // Lines with nothing in them are removed, so a bank with only a name, or only a name and an
    // address, has an empty subtitle.
    lines.removeAll(QString());
    return lines.join(QLatin1Char('\n'));
}

// With no names, value(0) yields an empty string where front() would be invalid. With three
// accounts the first is named and the other two are given as a count.
QString bankInUseText(const AppLocalizations &texts, const QStringList &accountNames)
{
    if (accountNames.size() <= 1)
        return texts.banksInUseRefusal(accountNames.value(0));
    return texts.banksInUseRefusalMore(accountNames.front(), accountNames.size() - 1);
}

BankDialog::BankDialog(EntityLists &lists, std::optional<BankItem> bank, QWidget *parent)
    : ListDialog(parent)
    , m_lists(lists)
    , m_bank(std::move(bank))
{
    const AppLocalizations &texts = l10n(this);
    setWindowTitle(m_bank ? texts.banksEditTitle() : texts.banksAddTitle());
    const BankFields f = m_bank ? m_bank->fields : BankFields {};
    auto *outer = new QVBoxLayout(this);
    auto *body = new QWidget();
    body->setMinimumWidth(380);
    auto *form = new QVBoxLayout(body);
    const auto labelled
        = [&](const QString &label, QWidget *field) { list_parts::addLabelled(form, label, field); };
    // Fields join m_lines in call order, and save() reads them by index: name 0, country 1, phone
    // 2, website 3, bank number 4, SWIFT 5, transfer code 6. Moving or inserting a call here means
    // changing the indexes there.
    const auto line = [&](const QString &label, const QString &text) {
        auto *field = new QLineEdit(text, body);
        m_lines.push_back(field);
        labelled(label, field);
        return field;
    };
    line(texts.banksFieldName(), f.name)->setObjectName(QStringLiteral("bank-name"));
    m_nameError = new design::InlineFailure(body);
    form->addWidget(m_nameError);
    line(texts.banksFieldCountry(), f.country);
    line(texts.banksFieldPhone(), f.phone);
    line(texts.banksFieldWebsite(), f.website);
    // The multi-line fields are kept in members of their own, so they do not shift the indexes of
    // m_lines.
    m_address = linesField(2, f.address, body);
    labelled(texts.banksFieldAddress(), m_address);
    line(texts.banksFieldBankNumber(), f.bankNumber);
    line(texts.banksFieldSwift(), f.swiftCode);
    line(texts.banksFieldTransferCode(), f.transferCode);
    m_comment = linesField(3, f.comment, body);
    labelled(texts.banksFieldComment(), m_comment);
    // Only the form goes into the scrolling area; the footer is added to the outer layout, so its
    // buttons stay in place while the fields scroll.
    outer->addWidget(new design::ScrollableReveal(body, this), 1);
    addFooter(outer, m_bank ? texts.widgetsSave() : texts.widgetsAdd());
    fitTo(parent, {420, 560});
    m_lines.front()->setFocus();
}

BankDialog::~BankDialog() = default;

QString BankDialog::nameError() const
{
    return m_nameError->text();
}

QCoro::Task<void> BankDialog::save()
{
    const std::optional<QString> refused = nameMessage(m_lines[0]->text(), l10n(this).banksFieldName());
    m_nameError->setMessage(refused);
    if (refused)
        co_return;
    // The indexes follow the order in which the constructor created the lines, not the order of
    // the members here.
    const BankFields fields {.name = m_lines[0]->text(),
        .country = m_lines[1]->text(),
        .address = m_address->toPlainText(),
        .phone = m_lines[2]->text(),
        .website = m_lines[3]->text(),
        .comment = m_comment->toPlainText(),
        .bankNumber = m_lines[4]->text(),
        .swiftCode = m_lines[5]->text(),
        .transferCode = m_lines[6]->text()};
    auto writing = write(
        [this, fields] { return m_bank ? m_lists.updateBank(m_bank->id, fields) : m_lists.addBank(fields); });
    co_await writing;
}

BankRowsModel::BankRowsModel(QObject *parent)
    : KeyedRows([](const BankItem &b) { return b.id; }, parent)
{
}

QVariant BankRowsModel::rowData(const BankItem &bank, int role) const
{
    const AppLocalizations &texts = l10n(this);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return bank.fields.name;
    case design::rowSubtitleRole:
        return bankSubtitle(texts, bank.fields);
    case design::rowLeadingRole:
        // The leading bank icon is a button too. It carries the id "edit", and the page makes no
        // separate connection for it.
        return QVariant::fromValue(design::RowButton {
            .id = QStringLiteral("edit"), .label = texts.banksEditTitle(), .icon = design::IconName::bank});
    case design::rowButtonsRole:
        return list_parts::editAndDeleteButtons(texts.banksEditTitle(), texts.banksDelete());
    default:
        return {};
    }
}

BanksPage::BanksPage(ListPageOptions options, QWidget *parent)
    : ListPage(std::move(options), parent)
{
    const AppLocalizations &texts = l10n(this);
    QHBoxLayout *header = buildCountHeader(m_count);
    auto *seeding = new design::JobProgressLine(this);
    seeding->setFixedWidth(48);
    // The member has a more general type than the object, and seed() casts it back to
    // JobProgressLine, so nothing else may be stored in it.
    m_seeding = seeding;
    m_seeding->setObjectName(QStringLiteral("banks-seeding"));
    header->addWidget(m_seeding);
    header->addStretch(1);
    m_deleteUnused = list_parts::headerButton(texts.banksDeleteUnused(), design::IconName::cleaning, this);
    m_deleteUnused->setObjectName(QStringLiteral("delete-unused-banks-button"));
    header->addWidget(m_deleteUnused);
    m_model = new BankRowsModel(this);
    m_view = buildCountedList(header,
        {texts.banksExport(), texts.banksPrint(), texts.banksAdd(), QStringLiteral("banks-list"),
            design::IconName::bank, texts.banksEmptyTitle(), texts.banksEmptyBody()},
        m_add, m_model);

    connect(m_add, &QPushButton::clicked, this, [this] { openDialog(std::nullopt); });
    connect(m_deleteUnused, &QPushButton::clicked, this, [this] { deleteUnused(); });
    list_parts::connectEditAndDelete(
        m_view, m_model, this, [this](const BankItem &bank) { openDialog(bank); },
        [this](const BankItem &bank) { remove(bank); });
    bindCountedRows(
        m_lists.banks(), m_model, m_count, &AppLocalizations::banksCount, &AppLocalizations::banksLoadFailed);
    // A document opened while the page shows has its banks read: seeded then. The probe,
    // never shown, keeps the read's cover off the page.
    auto *opened = new QWidget(this);
    opened->hide();
    design::bind(opened, m_lists.banks(), [this](const QList<BankItem> &) {
        // While the page is hidden the seed is left untaken; showEvent() then asks for it.
        if (isVisible())
            seed();
    });
}

BanksPage::~BanksPage() = default;

void BanksPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    seed();
}

// Both showEvent() and the bank binding call this, possibly many times; without a seed to take it
// ends at once. The optional tells whether there is a seed, and the pointer inside it is passed on
// as it is.
QCoro::Task<void> BanksPage::seed()
{
    const std::optional<const db::CatalogSource *> catalog = m_options.lists.takeBankSeed();
    if (!catalog)
        co_return;
    // The seeding runs as a job so that the progress line can follow it. The line is told not to
    // report a failure, which is only logged below.
    const auto seeding
        = Job<void>::start([this, source = *catalog](JobControl &) { return m_lists.seedBanks(source); });
    // The line hides itself when the seeding ends.
    static_cast<design::JobProgressLine *>(m_seeding)->follow(seeding, {.reportFailure = false});
    auto result = seeding.result();
    if (!co_await result)
        // A catalog that cannot be read seeds nothing; the page works without it.
        qCInfo(lcBanks) << "the banks were not seeded from the catalog";
}

ListGrids BanksPage::grids() const
{
    const AppLocalizations &texts = l10n(this);
    // The seven titles, the seven numeric flags and the values of each row must stay in step. Bank
    // numbers and codes count as text even when they are all digits; address and comment are left
    // out.
    reports::ReportGrid grid {
        .columns = {texts.banksFieldName(), texts.banksColumnCountry(), texts.banksColumnPhone(),
            texts.banksColumnWebsite(), texts.banksFieldBankNumber(), texts.banksFieldSwift(),
            texts.banksFieldTransferCode()},
        .numeric = std::vector<bool>(7, false)};
    for (const BankItem &bank : m_model->rows()) {
        const BankFields &f = bank.fields;
        grid.rows.push_back(
            {f.name, f.country, f.phone, f.website, f.bankNumber, f.swiftCode, f.transferCode});
    }
    return {grid, grid, texts.banksFileName()};
}

QCoro::Task<void> BanksPage::openDialog(std::optional<BankItem> bank)
{
    return runDialog(new BankDialog(m_lists, std::move(bank), this));
}

// No question is asked first. There are three outcomes: no value means deleted, a
// BankDeleteRefused names the accounts still using the bank, and an exception is a failed write.
// The page's handler drops the task, so the exception has to be caught here to be seen.
QCoro::Task<void> BanksPage::remove(BankItem bank)
{
    auto self = alive();
    try {
        auto deleting = m_lists.deleteBank(bank.id);
        const std::optional<BankDeleteRefused> refused = co_await deleting;
        // If the page was closed during the wait, neither a refusal nor a failure is shown.
        if (self && refused)
            design::showFailure(this, bankInUseText(l10n(this), refused->accountNames));
    } catch (...) {
        if (self)
            design::reportFailure(this, std::current_exception());
    }
}

QCoro::Task<void> BanksPage::deleteUnused()
{
    // The shared routine gets the bank-specific parts as member pointers: finding the unused ids,
    // deleting, restoring, and the texts for the question and the result.
    return deleteUnusedWith(
        {&EntityLists::unusedBankIds, &EntityLists::deleteUnusedBanks, &EntityLists::restoreBanks,
            &AppLocalizations::banksDeleteUnusedQuestion, &AppLocalizations::banksDeleteUnusedResult});
}

} // namespace tl::ui
