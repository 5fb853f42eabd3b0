/*
 * Registers the four list pages and the payee tidy preview as one area module. Each destination
 * starts from its planned entry and gains a factory that builds the page with its lists, clock,
 * file chooser and printer. The preview is reached through the module's dialog table, which
 * unpacks the request and opens a modal dialog that deletes itself.
 */
#include "tl_ui_lists/lists_destinations.h"

#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/legacy.h"
#include "tl_report_grid/grid_save.h"
#include "tl_state/app_state.h"
#include "tl_ui_lists/categories_page.h"
#include "tl_ui_lists/payee_tidy_dialog.h"
#include "tl_ui_lists/payees_page.h"
#include "tl_ui_lists/tags_banks_pages.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {
namespace {

// Page must be constructible from the braced options and a parent, which then owns it.
template<class Page> Destination listDestination(DestinationId id, const AreaContext &context)
{
    Destination d = plannedDestination(id);
    // The context is captured by copy because the factory runs later, when the caller's reference
    // may no longer be valid. The lists are asked for on each call, not when the destination is
    // made.
    d.page = [context](QWidget *parent) -> QWidget * {
        return new Page({.lists = context.state().listPages(),
                            .clock = context.clock,
                            .saveFile = reports::systemSaveFileChooser(parent),
                            .printer = context.printer},
            parent);
    };
    d.screenshots = {{.tool = QStringLiteral("tl_list_screenshots"), .folder = QStringLiteral("lists")}};
    return d;
}

// The planned tidy's groups over `over`, modal, with its heading and Close.
void showTidyPreview(QWidget *over, const PayeeTidyPreview &preview)
{
    // A preview without a plan opens no dialog.
    if (!preview.plan)
        return;
    const LegacyTexts texts(l10n(over));
    auto *dialog = new QDialog(over);
    dialog->setObjectName(QStringLiteral("import-tidy-dialog"));
    // open() returns at once and no pointer to the dialog is kept, so it has to delete itself when
    // it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->resize(560, 520);
    auto *column = new QVBoxLayout(dialog);
    auto *heading = new QLabel(texts.legacyTidyDialogHeading(), dialog);
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    heading->setWordWrap(true);
    // Characters that look like markup are shown as they are.
    heading->setTextFormat(Qt::PlainText);
    column->addWidget(heading);
    auto *list = new PayeeTidyPreviewList(dialog);
    list->setPlan(*preview.plan, preview.payeeNames, preview.limit, preview.marks);
    column->addWidget(list, 1);
    auto *close = new QPushButton(texts.legacyClose(), dialog);
    // Keeps Enter from pressing Close merely because it is a button in a dialog.
    close->setAutoDefault(false);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignRight);
    dialog->open();
}

} // namespace

Destination categoriesDestination(const AreaContext &context)
{
    return listDestination<CategoriesPage>(DestinationId::categories, context);
}

Destination payeesDestination(const AreaContext &context)
{
    return listDestination<PayeesPage>(DestinationId::payees, context);
}

Destination tagsDestination(const AreaContext &context)
{
    return listDestination<TagsPage>(DestinationId::tags, context);
}

Destination banksDestination(const AreaContext &context)
{
    return listDestination<BanksPage>(DestinationId::banks, context);
}

AreaModule listsModule(const AreaContext &context)
{
    AreaModule module {.destinations = {categoriesDestination(context), payeesDestination(context),
                           banksDestination(context), tagsDestination(context)}};
    module.dialogs[DialogId::payeeTidyPreview]
        = [](QWidget *over, DialogRequest r) -> QCoro::Task<DialogOutcome> {
        // The request must hold a PayeeTidyPreview, otherwise std::get throws. The coroutine
        // finishes once the dialog is open and does not wait for it to close, so the default
        // outcome says nothing about what the user did.
        showTidyPreview(over, std::get<PayeeTidyPreview>(std::move(r)));
        co_return DialogOutcome {};
    };
    return module;
}

} // namespace tl::ui
