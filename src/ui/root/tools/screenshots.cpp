// Writes a PNG of every built screen, offscreen, so their layout can be
// looked at without a display: screenshots <output folder>.
#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"
#include "tl_core/time/local_day.h"
#include "tl_design/feedback.h"
#include "tl_design/theme.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_session.h"
#include "tl_document/stale_key_containers.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_net/http_client.h"
#include "tl_report_grid/system_print.h"
#include "tl_samples/picture_world.h"
#include "tl_samples/register_sample.h"
#include "tl_samples/sample_documents.h"
#include "tl_secrets/credential_store.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/search/search_cells.h"
#include "tl_state/market_cells.h"
#include "tl_state/market_overrides.h"
#include "tl_state/onboarding.h"
#include "tl_store/app_database.h"
#include "tl_ui_register/register_body.h"
#include "tl_ui_register/register_filters.h"
#include "tl_ui_register/register_page.h"
#include "tl_ui_register/register_table_model.h"
#include "tl_ui_root/boot_failure_app.h"
#include "tl_ui_root/platform.h"
#include "tl_ui_root/tillora_app.h"
#include "tl_ui_settings/appearance_tab.h"
#include "tl_ui_settings/currency_quotes_tab.h"
#include "tl_ui_settings/doctor_dialog.h"
#include "tl_ui_settings/document_tab.h"
#include "tl_ui_settings/settings_destination.h"
#include "tl_ui_settings/settings_page.h"
#include "tl_ui_shell/about_dialog.h"
#include "tl_ui_shell/app_shell.h"
#include "tl_ui_shell/archive_dialogs.h"
#include "tl_ui_shell/compact_navigation_bar.h"
#include "tl_ui_shell/global_search.h"
#include "tl_ui_shell/help_panel.h"
#include "tl_ui_shell/number_format_notice_dialog.h"
#include "tl_ui_shell/onboarding.h"
#include "tl_ui_shell/page_registry.h"
#include "tl_ui_shell/shell_state.h"
#include "tl_ui_shell/side_rail.h"
#include "tl_ui_shell/spotlight_tour.h"
#include "tl_ui_shell/update_banner.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace tl;
using namespace tl::ui;

namespace {

Q_LOGGING_CATEGORY(lcPictures, "Pictures")

struct NullWindow final : WindowHost {
    QCoro::Task<void> waitUntilReadyToShow(WindowOptions, std::function<void()> readyToShow) override
    {
        readyToShow();
        co_return;
    }
    void setTitle(const QString &) override { }
    void setBounds(const QRectF &) override { }
    QRectF bounds() const override { return {}; }
    void showAndFocus() override { }
    std::vector<tl::Display> displays() const override { return {}; }
    void onBoundsChanged(std::function<void()>) override { }
};

struct NullChannel final : DocumentChannel {
    void setMethodCallHandler(std::function<void(const QString &, const QString &)>) override { }
    void invoke(const QString &) override { }
};

void save(QWidget &w, QSize size, const QString &path)
{
    w.resize(size);
    w.show();
    QApplication::processEvents();
    w.grab().save(path);
    QTextStream(stdout) << path << '\n';
}

void press(QWidget *target, Qt::Key key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

template<class T> QCoro::Task<T> ready(T value)
{
    co_return value;
}

void themed(QWidget &w, ThemeMode mode)
{
    design::applyTheme(w,
        design::AppTheme::fromAccent(design::themePresets().front().accent,
            mode == ThemeMode::dark ? design::Brightness::dark : design::Brightness::light));
}

QString suffixOf(ThemeMode mode)
{
    return mode == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// Themes the window first, then fills it with what `make` builds in it.
template<class Make> auto *filled(QWidget &window, ThemeMode mode, Make make)
{
    themed(window, mode);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto *widget = make(&window);
    column->addWidget(widget);
    return widget;
}

// A doctor's dialog once its audit is in.
void saveDoctor(DoctorDialog &dialog, ThemeMode mode, QSize size, const QString &path)
{
    themed(dialog, mode);
    dialog.show();
    gallery::spinUntil([&] { return !dialog.isLoading(); });
    save(dialog, size, path);
}

// The keyless chart's answer for every pair.
class PictureRates final : public net::HttpClient {
public:
    QCoro::Task<net::HttpResponse> send(net::HttpRequest) override
    {
        co_return net::HttpResponse {200, R"({"chart":{"result":[{"meta":{"regularMarketPrice":0.9213}}]}})"};
    }
};

// The settings page over a real document with backups, and the doctor
// dialog over a damaged one, in light and dark.
void settingsScreens(const QString &out)
{
    gallery::PictureWorld world(
        {.now = QDateTime(QDate(2026, 12, 15), QTime(9, 41), Qt::LocalTime), .keepRecents = false});
    ManualClock &clock = world.clock();
    document::DocumentManager &manager = world.manager();
    gallery::finish(manager.newDocument(world.file(QStringLiteral("Household Budget 2026.tldb"))));
    (void)gallery::finish(manager.manualSnapshot());
    clock.advance(std::chrono::hours(3));
    AppState &state = world.state();
    // The rate services answer from here; the keys go to a credential store
    // of the pictures' own, which can be made to stop answering.
    PictureRates rates;
    MemoryCredentialStore credentials;
    CredentialKeyValueStore keyStore({.store = credentials, .service = QStringLiteral("pictures")});
    MarketCells market(state.document().database(),
        {.clock = &clock, .http = &rates, .endpoints = std::nullopt, .keyStore = &keyStore});
    gallery::finish(market.setApiKey(QStringLiteral("finnhub"), QStringLiteral("c9demo0key0finnhub")));
    gallery::finish(market.setApiKey(QStringLiteral("alpacaKeyId"), QStringLiteral("PKDEMO")));
    // A second currency, so the rates panel has a tile and a download a rate.
    (void)gallery::finish(market.findOrCreateCurrency(QStringLiteral("EUR")));

    const auto settingsIn = [&](QWidget &window, ThemeMode mode) {
        return filled(window, mode, [&](QWidget *parent) {
            return new SettingsPage(
                {.area = state.settingsPages(), .clock = clock, .documents = &manager, .market = &market},
                parent);
        });
    };
    for (auto mode : {ThemeMode::light, ThemeMode::dark}) {
        const QString suffix = suffixOf(mode);
        QWidget window;
        SettingsPage *page = settingsIn(window, mode);
        // Nobody answers the password dialogs here: both buttons show disabled.
        save(window, QSize(1000, 1880), QStringLiteral("%1/settings_appearance_%2.png").arg(out, suffix));
        child<QLineEdit>(
            child<HexAccentField>(child<AppearanceTab>(page, "SettingsTab.appearance"), "hexField"),
            "settings-hex-accent")
            ->setText(QStringLiteral("80FF0000"));
        child<HexAccentField>(child<AppearanceTab>(page, "SettingsTab.appearance"), "hexField")->apply();
        save(window, QSize(1000, 1880),
            QStringLiteral("%1/settings_appearance_hex_error_%2.png").arg(out, suffix));
        child<QTabWidget>(page, "settings-tabs")->setCurrentIndex(int(SettingsTab::currencyQuotes));
        save(
            window, QSize(1000, 1500), QStringLiteral("%1/settings_currency_quotes_%2.png").arg(out, suffix));
        // Done once each currency's tile shows a downloaded rate: the tiles
        // are rebuilt after the download ends, and a new one is shown by its
        // layout a turn later.
        const auto ratesShown = [&] {
            const auto *tab = child<CurrencyQuotesTab>(page, "SettingsTab.currencyQuotes");
            const QList<QWidget *> tiles
                = tab->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^rates-\\d+$")));
            const QString noRate = l10n(tab).settingsRatesNoRate();
            return !tab->busy() && !tiles.isEmpty() && std::ranges::all_of(tiles, [&](const QWidget *tile) {
                const QList<QLabel *> labels = tile->findChildren<QLabel *>();
                return tile->isVisible()
                    && std::ranges::none_of(labels, [&](const QLabel *l) { return l->text() == noRate; });
            });
        };
        child<QPushButton>(
            child<CurrencyQuotesTab>(page, "SettingsTab.currencyQuotes"), "settings-update-rates")
            ->click();
        gallery::spinUntil([&] {
            clock.advance(std::chrono::milliseconds(300));
            return ratesShown();
        });
        save(window, QSize(1000, 1500),
            QStringLiteral("%1/settings_currency_quotes_updated_%2.png").arg(out, suffix));
        // The line a keyring that cannot be reached gives.
        credentials.failing = true;
        // The write fails on purpose: the tab's line is the picture.
        bestEffort(lcPictures(), "the refused key write",
            [&] { gallery::finish(market.setApiKey(QStringLiteral("tiingo"), QStringLiteral("demo"))); });
        save(window, QSize(1000, 1500),
            QStringLiteral("%1/settings_currency_quotes_no_keyring_%2.png").arg(out, suffix));
        credentials.failing = false;
        gallery::finish(market.setApiKey(QStringLiteral("tiingo"), QString()));
        child<QTabWidget>(page, "settings-tabs")->setCurrentIndex(int(SettingsTab::document));
        gallery::spinUntil(
            [&] { return state.registerView().futureBillsMonths().value().dataOrNull() != nullptr; });
        save(window, QSize(1000, 1000), QStringLiteral("%1/settings_document_%2.png").arg(out, suffix));
        BackupSection *section = child<BackupSection>(page->documentTab(), "backups");
        gallery::finish(section->backUpNow());
        save(window, QSize(1000, 1000),
            QStringLiteral("%1/settings_document_backed_up_%2.png").arg(out, suffix));
        if (mode == ThemeMode::light) {
            gallery::showActive(window);
            child<QTabWidget>(page, "settings-tabs")->tabBar()->setFocus(Qt::TabFocusReason);
            save(window, QSize(1000, 600), out + QStringLiteral("/settings_tabs_focus.png"));
            // The restore's two questions, each answered by Cancel afterwards.
            QObject::connect(section, &BackupSection::restoreDialogShown, [&](RestoreDialog *dialog) {
                QTimer::singleShot(0, dialog, [&, dialog] {
                    save(*dialog, QSize(480, 420), out + QStringLiteral("/settings_restore_list.png"));
                    child<QListWidget>(dialog, "restore-backups")->setCurrentRow(0);
                    Q_EMIT child<QListWidget>(dialog, "restore-backups")
                        ->itemActivated(child<QListWidget>(dialog, "restore-backups")->item(0));
                });
            });
            QObject::connect(section, &BackupSection::confirmationShown, [&](QDialog *dialog) {
                QTimer::singleShot(0, dialog, [&, dialog] {
                    save(*dialog, dialog->sizeHint(), out + QStringLiteral("/settings_restore_confirm.png"));
                    dialog->reject();
                });
            });
            gallery::finish(section->restore());
        }
    }

    // The tab of a document without any currency: no base, and the button's answer.
    gallery::finish(state.document().database().value()->run([](db::AppDatabase &d) {
        // The rates name the currencies: they go first.
        d.connection().prepare("DELETE FROM exchange_rates").execute();
        d.connection().prepare("DELETE FROM currencies").execute();
    }));
    for (auto mode : {ThemeMode::light, ThemeMode::dark}) {
        const QString suffix = suffixOf(mode);
        QWidget window;
        SettingsPage *page = settingsIn(window, mode);
        child<QTabWidget>(page, "settings-tabs")->setCurrentIndex(int(SettingsTab::currencyQuotes));
        child<QPushButton>(
            child<CurrencyQuotesTab>(page, "SettingsTab.currencyQuotes"), "settings-update-rates")
            ->click();
        gallery::spinUntil(
            [&] { return !child<CurrencyQuotesTab>(page, "SettingsTab.currencyQuotes")->busy(); });
        save(window, QSize(1000, 760),
            QStringLiteral("%1/settings_currency_quotes_no_base_%2.png").arg(out, suffix));
    }

    // The doctor over a document with findings of each severity.
    const QString damaged = world.file(QStringLiteral("Damaged.tldb"));
    gallery::writeDamagedDocument(damaged, clock);
    auto session = gallery::openSampleSession(damaged, clock);
    auto doctor = std::make_shared<document::DoctorService>(
        session, document::AttachmentService(damaged), NumberMarks {});
    const DoctorDialog::Services services {
        .doctor = [doctor] { return ready(doctor); }, .setNoticeCount = [](int) {}};
    for (auto mode : {ThemeMode::light, ThemeMode::dark}) {
        const QString suffix = suffixOf(mode);
        DoctorDialog dialog(services);
        saveDoctor(
            dialog, mode, QSize(580, 640), QStringLiteral("%1/doctor_findings_%2.png").arg(out, suffix));
    }
    const DoctorDialog::Services failing {
        .doctor = [] { return ready(std::shared_ptr<document::DoctorService>()); },
        .setNoticeCount = [](int) {}};
    {
        DoctorDialog dialog(failing);
        saveDoctor(dialog, ThemeMode::light, QSize(580, 360), out + QStringLiteral("/doctor_failed.png"));
    }
    gallery::finish(session->close());
    const QString clean = world.file(QStringLiteral("Clean.tldb"));
    gallery::writeCleanDocument(clean, clock);
    auto cleanSession = gallery::openSampleSession(clean, clock);
    auto cleanDoctor = std::make_shared<document::DoctorService>(
        cleanSession, document::AttachmentService(clean), NumberMarks {});
    {
        DoctorDialog dialog(
            {.doctor = [cleanDoctor] { return ready(cleanDoctor); }, .setNoticeCount = [](int) {}});
        saveDoctor(dialog, ThemeMode::light, QSize(580, 360), out + QStringLiteral("/doctor_clean.png"));
    }
    gallery::finish(cleanSession->close());
}

// The shell's dialogs: about, the archive's date dialog and its removal
// question, and the number-format notice, in light and dark.
void shellDialogs(const QString &out, AppState &state, Clock &clock)
{
    for (auto mode : {ThemeMode::light, ThemeMode::dark}) {
        const QString suffix = suffixOf(mode);
        QWidget host;
        themed(host, mode);
        ModuleDoor door({});
        (void)door.install(
            settingsModule({.state = [&state]() -> AppState & { return state; }, .clock = clock}));
        auto *about = new AboutDialog(runningVersion(), door, &host);
        save(*about, about->sizeHint().expandedTo(QSize(380, 300)),
            QStringLiteral("%1/about_%2.png").arg(out, suffix));
        about->close();
        ArchiveDialog archive(AtelioDateFormat(DateOrder::dayFirst), {}, QDate(2026, 12, 15), &host);
        save(archive, archive.sizeHint(), QStringLiteral("%1/archive_dialog_%2.png").arg(out, suffix));
        QDialog *removal = archiveRemovalDialog(214, &host);
        save(*removal, removal->sizeHint(), QStringLiteral("%1/archive_remove_%2.png").arg(out, suffix));
        removal->close();
        QDialog *replace
            = archiveReplaceDialog(QStringLiteral("C:\\Users\\Sam\\Documents\\Archive.tldb"), &host);
        save(*replace, replace->sizeHint(), QStringLiteral("%1/archive_replace_%2.png").arg(out, suffix));
        replace->close();
        const auto content = numberFormatNoticeContent({QStringLiteral(","), QStringLiteral(".")});
        QDialog *notice
            = numberFormatNoticeDialog(&host, state.settings(), state.numberFormatNoticeStore(), *content);
        save(*notice, notice->sizeHint().expandedTo(QSize(460, 0)),
            QStringLiteral("%1/number_format_notice_%2.png").arg(out, suffix));
        delete notice;
    }
}

// The register's Print through the real print module: the print dialog as
// it opens, and the PDF it writes (scripts/screenshots.sh draws its first page).
void registerPrint(AppState &state, ManualClock &clock, const QString &out)
{
    QWidget window;
    auto *page = filled(window, ThemeMode::light, [&](QWidget *parent) {
        return new ui::RegisterPage(state.registerView(), state.settings(),
            {.database = &state.document().database(),
                .undo = &state.document().undo(),
                .clock = &clock,
                .printer = [](QWidget *owner) { return reports::systemPrintHandOff(owner); }},
            &state.lists(), parent);
    });
    window.resize(1180, 760);
    window.show();
    gallery::spinUntil([&] { return child<RegisterBody>(page, "registerBody")->model()->rowCount() > 60; });
    auto *print = child<RegisterBody>(page, "registerBody")
                      ->findChild<QPushButton *>(QStringLiteral("register-print"));
    print->click();
    QDialog *dialog = nullptr;
    gallery::spinUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("print-dialog") && w->isVisible())
                dialog = qobject_cast<QDialog *>(w);
        return dialog != nullptr;
    });
    if (!dialog) {
        QTextStream(stderr) << "the print dialog did not open\n";
        return;
    }
    save(*dialog, dialog->size(), QStringLiteral("%1/register_print_dialog.png").arg(out));
    auto *printers = dialog->findChild<QComboBox *>(QStringLiteral("printers"));
    auto *file = dialog->findChild<QLineEdit *>(QStringLiteral("filename"));
    const QString pdf = QStringLiteral("%1/register_print.pdf").arg(out);
    QFile::remove(pdf);
    printers->setCurrentIndex(printers->count() - 1);
    file->setText(pdf);
    dialog->accept();
    gallery::spinUntil([&] { return QFileInfo(pdf).size() > 0; });
    QTextStream(stdout) << pdf << '\n';
}

// The register over a seeded document: a long list with splits, transfers
// both ways, tags, reconciled and uncleared rows and future bills, wide and
// compact, light and dark.
void registerScreens(const QString &out)
{
    gallery::PictureWorld world(
        {.now = QDateTime(QDate(2026, 12, 15), QTime(9, 41), Qt::LocalTime), .keepRecents = false});
    ManualClock &clock = world.clock();
    gallery::finish(world.manager().newDocument(world.file(QStringLiteral("Household Budget 2026.tldb"))));
    AppState &state = world.state();
    gallery::finish(
        state.document().database().value()->run([](db::AppDatabase &db) { seedRegisterSample(db); }));
    for (auto mode : {ThemeMode::light, ThemeMode::dark}) {
        const QString suffix = suffixOf(mode);
        QWidget window;
        auto *page = filled(window, mode, [&](QWidget *parent) {
            return new ui::RegisterPage(state.registerView(), state.settings(),
                {.database = &state.document().database(), .undo = &state.document().undo(), .clock = &clock},
                &state.lists(), parent);
        });
        window.resize(1180, 760);
        window.show();
        gallery::spinUntil(
            [&] { return child<RegisterBody>(page, "registerBody")->model()->rowCount() > 60; });
        save(window, QSize(1180, 760), QStringLiteral("%1/register_wide_%2.png").arg(out, suffix));
        gallery::showActive(window);
        child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")->setFocus();
        child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")
            ->setCurrentIndex(child<RegisterBody>(page, "registerBody")->model()->index(40, 2));
        save(window, QSize(1180, 760), QStringLiteral("%1/register_focus_%2.png").arg(out, suffix));
        save(window, QSize(480, 760), QStringLiteral("%1/register_compact_%2.png").arg(out, suffix));

        // The search strip with its chips, over the rows it keeps.
        const std::int64_t account = *page->shownAccountId();
        reg::RegisterQuery query;
        query.text = QStringLiteral("a");
        query.type = reg::TypeFilter::withdrawals;
        query.amount = reg::AmountRange {Decimal(10), Decimal(500)};
        state.registerView().query(account).set(query);
        // Explicitly shown: the compact form just taken hides the whole strip.
        gallery::spinUntil([&] {
            return !child<QWidget>(child<RegisterBody>(page, "registerBody"), "register-chips")->isHidden();
        });
        save(window, QSize(1180, 760), QStringLiteral("%1/register_search_chips_%2.png").arg(out, suffix));

        // The filters dialog over a named period, an amount bound and a state.
        reg::RegisterQuery filtered;
        filtered.dateRange = ui::resolveRegisterPeriod(PeriodType::last12Months, QDate(2026, 12, 15), {});
        filtered.amount = reg::AmountRange {Decimal(10), std::nullopt};
        filtered.states = {TransactionState::cleared};
        state.registerView().query(account).set(filtered);
        save(window, QSize(1180, 760), QStringLiteral("%1/register_period_chip_%2.png").arg(out, suffix));
        auto filtering = child<RegisterBody>(page, "registerBody")->openFilters();
        ui::RegisterFiltersDialog *filters = nullptr;
        gallery::spinUntil(
            [&] { return (filters = window.findChild<ui::RegisterFiltersDialog *>()) != nullptr; });
        filters->adjustSize();
        QApplication::processEvents();
        filters->grab().save(QStringLiteral("%1/register_filters_%2.png").arg(out, suffix));
        QTextStream(stdout) << QStringLiteral("%1/register_filters_%2.png").arg(out, suffix) << '\n';
        filters->reject();
        gallery::spinUntil([&] { return filtering.isReady(); });
        state.registerView().query(account).set({});

        // Scrolled sideways step by step as a user scrolls, and taken from
        // what the window shows rather than painted afresh.
        window.resize(860, 760);
        QApplication::processEvents();
        QScrollBar *sideways = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")
                                   ->horizontalScrollBar();
        for (int step = 0; step <= sideways->maximum(); ++step) {
            sideways->setValue(step);
            QApplication::processEvents();
        }
        window.screen()
            ->grabWindow(window.winId())
            .save(QStringLiteral("%1/register_sideways_%2.png").arg(out, suffix));
        QTextStream(stdout) << QStringLiteral("%1/register_sideways_%2.png").arg(out, suffix) << '\n';
        sideways->setValue(0);
        window.resize(1180, 760);

        // A comment being edited in place.
        gallery::showActive(window);
        const QModelIndex comment
            = child<RegisterBody>(page, "registerBody")->model()->index(40, ui::RegisterTableModel::comment);
        child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")->setFocus();
        child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")
            ->setCurrentIndex(comment);
        child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")->edit(comment);
        save(window, QSize(1180, 760), QStringLiteral("%1/register_inline_editor_%2.png").arg(out, suffix));
        // Escape closes an editor with no save.
        const auto closeEditor = [&] {
            if (QWidget *editor = child<RegisterBody>(page, "registerBody")->inlineEditor()) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(editor, &escape);
            }
        };
        closeEditor();
        // The date and an amount being edited in place.
        const auto editAt = [&](int column, const QString &name) {
            int row = 40;
            while (row < child<RegisterBody>(page, "registerBody")->model()->rowCount()
                && !(child<RegisterBody>(page, "registerBody")
                         ->model()
                         ->flags(child<RegisterBody>(page, "registerBody")->model()->index(row, column))
                    & Qt::ItemIsEditable))
                ++row;
            const QModelIndex cell = child<RegisterBody>(page, "registerBody")->model()->index(row, column);
            child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")->setFocus();
            child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")
                ->setCurrentIndex(cell);
            child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")->edit(cell);
            save(window, QSize(1180, 760), QStringLiteral("%1/%2_%3.png").arg(out, name, suffix));
            closeEditor();
        };
        editAt(ui::RegisterTableModel::date, QStringLiteral("register_inline_date"));
        editAt(ui::RegisterTableModel::withdrawal, QStringLiteral("register_inline_amount"));
        // A payee with the names that hold its text offered under it.
        {
            const QModelIndex cell = child<RegisterBody>(page, "registerBody")
                                         ->model()
                                         ->index(30, ui::RegisterTableModel::payee);
            child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")->setFocus();
            child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")
                ->setCurrentIndex(cell);
            child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")->scrollTo(cell);
            child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")->edit(cell);
            if (auto *name
                = qobject_cast<QLineEdit *>(child<RegisterBody>(page, "registerBody")->inlineEditor())) {
                name->setText(name->text().left(1));
                QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
                QApplication::sendEvent(name, &end);
                QKeyEvent typed(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, QStringLiteral("r"));
                QApplication::sendEvent(name, &typed);
                gallery::spinUntil([&] {
                    auto *panel = window.findChild<QWidget *>(QStringLiteral("inline-name-panel"));
                    return panel && panel->isVisible();
                });
            }
            save(
                window, QSize(1180, 760), QStringLiteral("%1/register_inline_payee_%2.png").arg(out, suffix));
            closeEditor();
        }

        // The row menu of one row, drawn on its own beside the grid.
        child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")
            ->setCurrentIndex(child<RegisterBody>(page, "registerBody")->model()->index(40, 2));
        std::unique_ptr<QMenu> menu(child<RegisterBody>(page, "registerBody")->buildRowMenu(40));
        menu->ensurePolished();
        menu->adjustSize();
        menu->grab().save(QStringLiteral("%1/register_row_menu_%2.png").arg(out, suffix));
        QTextStream(stdout) << QStringLiteral("%1/register_row_menu_%2.png").arg(out, suffix) << '\n';
    }
    registerPrint(state, clock, out);
}

} // namespace

// Over the sample document: the onboarding chooser, each step of the tour,
// the help panel and global search with and without a query.
void shellHelperScreens(const QString &out)
{
    QTemporaryDir dir;
    SystemClock clock;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("Sample.tldb"));
    gallery::writeCleanDocument(path, clock);
    auto session = gallery::openSampleSession(path, clock);
    ThreadDocumentDatabase database(session->database());
    FixedSessionSource sessions(&database);
    sessions.setDocument({.name = QStringLiteral("Sample"), .path = path});
    QTemporaryDir preferences;
    {
        AppState state({.supportBase = preferences.path(), .sessions = &sessions});
        const SampleOutcome loaded = gallery::finish(
            loadSample(database, *state.document().catalogSource().value(), QDate(2026, 12, 15)));
        if (!loaded.success)
            QTextStream(stderr) << "the sample did not load\n";
        ShellState shell(state);
        PageRegistry pages;
        for (auto mode : {ThemeMode::light, ThemeMode::dark}) {
            const QString suffix = suffixOf(mode);
            QWidget window;
            auto *shellScreen
                = filled(window, mode, [&](QWidget *parent) { return new AppShell(shell, pages, parent); });
            window.resize(1180, 760);
            gallery::showActive(window);

            OnboardingActions actions;
            actions.loadSample = [] { return ready(SampleOutcome {true}); };
            {
                OnboardingChooser chooser(actions, clock, &window);
                save(chooser, QSize(1180, 760),
                    QStringLiteral("%1/onboarding_chooser_%2.png").arg(out, suffix));
            }
            {
                SpotlightTourDialog tour(&window);
                for (int step = 0; step < 5; ++step) {
                    save(tour, tour.sizeHint(),
                        QStringLiteral("%1/tour_step%2_%3.png").arg(out).arg(step + 1).arg(suffix));
                    child<QPushButton>(tour, "nextButton")->click();
                }
            }
            HelpPanel *help = openHelp(shellScreen, QStringLiteral("register"), QStringLiteral("Register"));
            save(window, QSize(1180, 760), QStringLiteral("%1/help_register_%2.png").arg(out, suffix));
            delete help;
            help = openHelp(shellScreen, QStringLiteral("devices"), QStringLiteral("Devices & Access"));
            save(window, QSize(1180, 760), QStringLiteral("%1/help_coming_soon_%2.png").arg(out, suffix));
            delete help;

            GlobalSearchDialog *search = openGlobalSearch(state.search(), shell, shellScreen);
            gallery::spinUntil([&] { return !search->isLoading(); });
            save(*search, search->size(), QStringLiteral("%1/search_empty_%2.png").arg(out, suffix));
            for (const char *query : {"coffee", "12.30", "zzz"}) {
                child<QLineEdit>(search, "field")->setText(QString::fromLatin1(query));
                gallery::spinUntil([&] { return search->appliedQuery() == QString::fromLatin1(query); });
                save(*search, search->size(),
                    QStringLiteral("%1/search_%2_%3.png").arg(out, QString::fromLatin1(query), suffix));
            }
            delete search;
        }
    }
    gallery::finish(session->close());
}

namespace {

// The Software Update tab in each state the updater reports, as it comes
// through the service cells.
void updateSectionScreens(const QString &out, AppState &state, Clock &clock)
{
    ServiceCells &services = state.services();
    services.updateActions() = {.runOneCycle = [] {}, .restartToUpdate = [] {}};
    const QDateTime checked = clock.now().addSecs(-2 * 3600);
    struct Shot {
        const char *name;
        UpdateStatus status;
        std::optional<QString> ready;
    };
    const Shot shots[] = {
        {"off", {}, std::nullopt},
        {"idle", {.enabled = true, .lastCheckedAt = checked}, std::nullopt},
        {"never_checked", {.enabled = true}, std::nullopt},
        {"checking", {.enabled = true, .phase = UpdatePhase::checking, .lastCheckedAt = checked},
            std::nullopt},
        {"downloading", {.enabled = true, .phase = UpdatePhase::downloading, .lastCheckedAt = checked},
            std::nullopt},
        {"verifying", {.enabled = true, .phase = UpdatePhase::verifying, .lastCheckedAt = checked},
            std::nullopt},
        {"ready", {.enabled = true, .lastCheckedAt = clock.now()}, QStringLiteral("0.2.0")},
        {"notes",
            {.enabled = true,
                .lastCheckedAt = checked,
                .signatureFailure = true,
                .stale = true,
                .installFailure = true},
            std::nullopt},
    };
    for (auto mode : {ThemeMode::light, ThemeMode::dark}) {
        QWidget window;
        SettingsPage *page = filled(window, mode, [&](QWidget *parent) {
            return new SettingsPage({.area = state.settingsPages(), .clock = clock}, parent);
        });
        child<QTabWidget>(page, "settings-tabs")->setCurrentIndex(int(SettingsTab::softwareUpdate));
        for (const Shot &shot : shots) {
            services.updateStatus().set(shot.status);
            services.updateReadyVersion().set(shot.ready);
            save(window, QSize(1000, 560),
                QStringLiteral("%1/settings_update_%2_%3.png")
                    .arg(out, QString::fromLatin1(shot.name), suffixOf(mode)));
        }
    }
    services.updateStatus().set({});
    services.updateReadyVersion().set(std::nullopt);
    services.updateActions() = {};
}

int drawPictures(const QString &out)
{

    // Preferences the pictures change go to a folder of their own.
    QTemporaryDir preferences;
    FixedSessionSource sessions;
    AppState state({.supportBase = preferences.path(), .sessions = &sessions});
    SettableCell<RecentDocumentList> recents;
    ShellState shell(state);
    SystemClock clock;
    PageRegistry pages;
    // The settings page as the shell shows it, with no document services.
    pages.add(settingsDestination({.state = [&state]() -> AppState & { return state; }, .clock = clock}));
    NullWindow window;
    MenuActions menu = MenuActions::doingNothing();
    WelcomeActions welcome = WelcomeActions::doingNothing();
    // As in the application: importing is not built yet.
    welcome.import = nullptr;
    welcome.fileExists = [](const QString &p) { return !p.contains(QStringLiteral("Old")); };
    welcome.now = [] { return QDateTime(QDate(2026, 12, 15), QTime(12, 0)); };
    recents.set({{.path = QStringLiteral("C:\\Users\\Sam\\Documents\\Books\\Household Budget 2026.tldb"),
                     .name = QStringLiteral("Household Budget 2026"),
                     .lastOpened = QDateTime(QDate(2026, 12, 13), QTime(9, 30)),
                     .accounts = 7,
                     .transactions = 1284},
        {.path = QStringLiteral("D:\\Archive\\Old.tldb"), .name = QStringLiteral("Old")}});
    sessions.setDocument({.name = QStringLiteral("Household Budget 2026"),
        .path = QStringLiteral("C:\\Users\\Sam\\Documents\\Books\\Household Budget 2026.tldb")});
    TilloraApp screen({state, shell, recents, pages, window, menu, welcome});

    for (const auto &preset : design::themePresets()) {
        for (auto mode : {ThemeMode::light, ThemeMode::dark}) {
            state.settings().theme().set({.presetId = preset.id, .mode = mode});
            const QString suffix = suffixOf(mode);
            save(screen, QSize(1180, 760), QStringLiteral("%1/shell_%2_%3.png").arg(out, preset.id, suffix));
        }
    }
    state.settings().theme().set({});
    shell.goToDestination(DestinationId::settings);
    save(screen, QSize(1180, 760), out + QStringLiteral("/shell_settings.png"));
    shell.goToDestination(DestinationId::reports);
    save(screen, QSize(960, 640), out + QStringLiteral("/shell_960x640.png"));
    // The keyboard's place: the rail's ring two entries below the page shown.
    screen.resize(1180, 760);
    gallery::showActive(screen);
    if (AppShell *shellScreen = screen.shell()) {
        SideRail *rail = child<SideRail>(shellScreen, "sideRail");
        rail->setFocus(Qt::TabFocusReason);
        press(rail, Qt::Key_Down);
        press(rail, Qt::Key_Down);
        save(screen, QSize(1180, 760), out + QStringLiteral("/shell_rail_focus.png"));
    }
    // The chips, the badges and the update banner.
    // The chip reads the system clock, so the backup is placed by the same one.
    const SystemClock time;
    state.document().lastBackupTime().set(time.now().addSecs(-3 * 3600));
    state.navigation().badges().doctorNotices.set(3);
    state.navigation().badges().dueSchedules.set(120);
    state.services().updateReadyVersion().set(QStringLiteral("0.2.0"));
    shell.goToDestination(DestinationId::home);
    // The announcer holds the banner back while keys were just pressed, so the
    // picture shows it directly rather than depend on that timing.
    if (AppShell *shellScreen = screen.shell())
        child<UpdateBanner>(shellScreen, "update-banner")->showVersion(QStringLiteral("0.2.0"));
    save(screen, QSize(1180, 760), out + QStringLiteral("/shell_update_banner.png"));
    state.settings().theme().set({.mode = ThemeMode::dark});
    save(screen, QSize(1180, 760), out + QStringLiteral("/shell_update_banner_dark.png"));
    state.settings().theme().set({});
    if (AppShell *shellScreen = screen.shell())
        child<UpdateBanner>(shellScreen, "update-banner")->hide();
    save(screen, QSize(480, 760), out + QStringLiteral("/shell_compact.png"));
    if (AppShell *shellScreen = screen.shell()) {
        child<CompactNavigationBar>(shellScreen, "compactBar")->choose(4);
        save(screen, QSize(480, 760), out + QStringLiteral("/shell_compact_more.png"));
        if (QWidget *scrim = screen.findChild<QWidget *>(QStringLiteral("sheet-scrim")))
            delete scrim;
    }
    save(screen, QSize(599, 640), out + QStringLiteral("/shell_compact_599.png"));
    state.document().launchCover().set(true);
    save(screen, QSize(1180, 760), out + QStringLiteral("/placeholder.png"));
    state.document().launchCover().set(false);
    sessions.setDocument({.showWelcome = true});
    save(screen, QSize(1180, 760), out + QStringLiteral("/welcome_1180x760.png"));
    save(screen, QSize(960, 640), out + QStringLiteral("/welcome_960x640.png"));
    // The focus ring on the second action and on a recent row.
    gallery::showActive(screen);
    const auto buttons = screen.page()->findChildren<QPushButton *>();
    if (buttons.size() > 1) {
        buttons[1]->setFocus(Qt::TabFocusReason);
        save(screen, QSize(1180, 760), out + QStringLiteral("/welcome_focus.png"));
    }
    const auto tiles = screen.page()->findChildren<QPushButton *>(QStringLiteral("recentTile"));
    if (!tiles.isEmpty()) {
        tiles.front()->setFocus(Qt::TabFocusReason);
        save(screen, QSize(1180, 760), out + QStringLiteral("/welcome_recent_focus.png"));
    }
    state.settings().theme().set({.mode = ThemeMode::dark});
    save(screen, QSize(1180, 760), out + QStringLiteral("/welcome_dark.png"));
    screen.hide();

    NullChannel channel;
    BootFailureApp failure(
        channel, msg::documentDamaged(), [] {}, [] {});
    save(failure, QSize(1180, 760), out + QStringLiteral("/boot_failure_1180x760.png"));
    save(failure, QSize(960, 640), out + QStringLiteral("/boot_failure_960x640.png"));
    settingsScreens(out);
    shellDialogs(out, state, clock);
    registerScreens(out);
    shellHelperScreens(out);
    updateSectionScreens(out, state, clock);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots"), drawPictures);
}
