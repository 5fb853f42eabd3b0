#pragma once

// The mileage destination: the page with its Trips, Vehicles, Rates, Rules
// and Reports tabs, the forms they open, the trip's route map and the
// posting of a trip as an expense. On the UI thread; they follow the state's
// mileage cells and write through MileageCommands.

#include "tl_core/async/life_guard.h"
#include "tl_core/money/money_style.h"
#include "tl_core/time/clock.h"
#include "tl_core/time/period.h"
#include "tl_design/icons.h"
#include "tl_mileage/mileage_model.h"
#include "tl_mileage/route_geometry.h"
#include "tl_report_grid/grid_save.h"
#include "tl_report_grid/report_grid.h"
#include "tl_state/mileage_commands.h"
#include "tl_ui_destination/area_module.h"
#include "tl_ui_mileage/tile_loader.h"

#include <QDialog>
#include <QHash>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace tl {
class MileageCells;
class MileageTexts;
} // namespace tl

namespace tl::ui {

struct MileageScreenOptions {
    MileageCells &mileage;
    const Clock &clock;
    std::shared_ptr<TileLoader> tiles = std::make_shared<NoTileLoader>();
    // Where the tax pack is saved; none: the platform's save dialog.
    reports::SaveFileChooser saveChooser = {};
};

[[nodiscard]] QString classificationName(const MileageTexts &texts, mileage::TripClassification c);
[[nodiscard]] QString ruleKindName(const MileageTexts &texts, mileage::ClassificationRuleKind kind);

// Uid to shown name, " (deleted)" after a trashed vehicle's.
[[nodiscard]] QHash<QString, QString> vehicleNames(
    const QList<mileage::Vehicle> &vehicles, const MileageTexts &texts);

// The sorted distinct jurisdictions of the rates.
[[nodiscard]] QStringList rateJurisdictions(const QList<mileage::MileageRate> &rates);

// The tax pack: the business trips oldest first, with the deduction of each
// under the jurisdiction's rates, rounded to the style's places as a posted
// trip is, and the total of those.
[[nodiscard]] reports::ReportGrid buildTaxPackGrid(const QString &jurisdiction,
    const QList<mileage::MileageRate> &rates, const MoneyStyle &style, const QList<mileage::Trip> &trips,
    const QHash<QString, QString> &vehicleNames, const MileageTexts &texts);

// A classification's totals over trips; the deduction only for a card given
// rates: each trip's rounded to `places` as a posted trip is, then added.
struct ClassificationSummary {
    int count = 0;
    Decimal meters;
    std::optional<Decimal> deduction;
    int unmatched = 0;
};
[[nodiscard]] ClassificationSummary summarizeClassification(const QList<mileage::Trip> &trips,
    const QList<mileage::MileageRate> &rates, const std::optional<QString> &jurisdiction, int places);

// The centred icon, title and message of a tab with nothing to list.
class MileageEmptyState final : public QWidget {
    Q_OBJECT
public:
    MileageEmptyState(design::IconName icon, const QString &title, const QString &message, QWidget *parent);
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString message() const;

private:
    QLabel *m_title;
    QLabel *m_message;
};

// The small map of a trip's route: tiles, the route line, the two pins and
// the attribution, panned and zoomed with the mouse and the keyboard.
class TripMapView final : public QWidget {
    Q_OBJECT
public:
    TripMapView(mileage::DesktopTripMapRenderPlan plan, std::shared_ptr<TileLoader> tiles, QWidget *parent);
    ~TripMapView() override;

    [[nodiscard]] int zoom() const { return m_zoom; }
    [[nodiscard]] mileage::GeoPoint center() const;
    [[nodiscard]] int tilesShown() const { return int(m_tiles.size()); }
    // Where a place falls in the view.
    [[nodiscard]] QPointF pointOf(const mileage::GeoPoint &place) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fit();
    void setZoom(int zoom, QPointF anchor);
    void requestTiles();
    void cancelAll();

    mileage::DesktopTripMapRenderPlan m_plan;
    std::shared_ptr<TileLoader> m_loader;
    int m_zoom = 13;
    // The view's centre in world pixels at m_zoom.
    QPointF m_centre;
    bool m_fitted = false;
    std::optional<QPointF> m_drag;
    struct Held {
        QImage image;
        TileLoader::Cancel cancel;
        bool arrived = false;
    };
    QHash<QString, Held> m_tiles;
    LifeGuard m_life; // last: ends before the members above go
};

// The route card at the top of an edited trip's form; hidden, taking no
// space, for a trip with nothing to draw.
class TripRouteMapCard final : public QWidget {
    Q_OBJECT
public:
    TripRouteMapCard(const mileage::Trip &trip, std::shared_ptr<TileLoader> tiles, QWidget *parent);

private:
    TripMapView *m_map = nullptr;
    QLabel *m_caption = nullptr;
};

// One trip of the Trips tab.
class TripRow final : public QWidget {
    Q_OBJECT
public:
    TripRow(MileageScreenOptions options, QWidget *parent);
    void setTrip(const mileage::Trip &trip, const std::optional<QString> &vehicleName);

    [[nodiscard]] const mileage::Trip &trip() const { return m_trip; }
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QStringList lineTexts() const;
    [[nodiscard]] int swipeOffset() const { return m_offset; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

Q_SIGNALS:
    void openRequested(const mileage::Trip &trip);
    void classifyRequested(const mileage::Trip &trip, mileage::TripClassification to);
    void swiped(const mileage::Trip &trip, mileage::TripClassification to);
    void postRequested(const mileage::Trip &trip);
    void deleteRequested(const mileage::Trip &trip);

public Q_SLOTS:
    void slideBack();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    MileageScreenOptions m_options;
    mileage::Trip m_trip;
    QWidget *m_body;
    QLabel *m_source;
    QLabel *m_title;
    QLabel *m_time;
    QLabel *m_purpose;
    QLabel *m_odometer;
    QLabel *m_confidence;
    QComboBox *m_classification;
    QToolButton *m_post;
    QLabel *m_posted;
    QToolButton *m_delete;
    std::optional<QPoint> m_press;
    int m_offset = 0;
    bool m_swiping = false;
};

// A list of rows kept by key: a new read updates the rows in place, adds
// the new ones and retires the gone ones, in the read's order.
class KeyedRowColumn final : public QWidget {
    Q_OBJECT
public:
    explicit KeyedRowColumn(QWidget *parent);
    // Makes the row for a key not yet shown.
    using Make = std::function<QWidget *(QWidget *parent)>;
    void setOrder(const QStringList &keys, const Make &make);
    [[nodiscard]] QWidget *row(const QString &key) const { return m_rows.value(key); }
    [[nodiscard]] QStringList keys() const { return m_order; }

private:
    QVBoxLayout *m_column;
    QHash<QString, QWidget *> m_rows;
    QStringList m_order;
};

class TripsTab final : public QWidget {
    Q_OBJECT
public:
    TripsTab(MileageScreenOptions options, QWidget *parent);
    [[nodiscard]] TripRow *row(const QString &uid) const;
    [[nodiscard]] QStringList rowOrder() const { return m_rows->keys(); }
    [[nodiscard]] bool showsEmptyState() const;

private:
    void refresh();
    QCoro::Task<void> classify(mileage::Trip trip, mileage::TripClassification to, bool slideBack);
    QCoro::Task<void> remove(mileage::Trip trip);

    MileageScreenOptions m_options;
    MileageCommands &m_commands;
    std::optional<QList<mileage::Trip>> m_trips;
    QList<mileage::Vehicle> m_vehicles;
    QStackedWidget *m_stack;
    KeyedRowColumn *m_rows;
    MileageEmptyState *m_empty;
    LifeGuard m_life; // last: ends before the members above go
};

class VehiclesTab final : public QWidget {
    Q_OBJECT
public:
    VehiclesTab(MileageScreenOptions options, QWidget *parent);
    [[nodiscard]] QStringList rowOrder() const { return m_rows->keys(); }
    [[nodiscard]] QWidget *row(const QString &uid) const { return m_rows->row(uid); }
    [[nodiscard]] QToolButton *starOf(const QString &uid) const;
    [[nodiscard]] QToolButton *deleteOf(const QString &uid) const;
    [[nodiscard]] bool showsEmptyState() const;

private:
    void showList(const QList<mileage::Vehicle> &vehicles);
    QCoro::Task<void> makeDefault(QString uid);
    QCoro::Task<void> remove(mileage::Vehicle vehicle);

    MileageScreenOptions m_options;
    MileageCommands &m_commands;
    QStackedWidget *m_stack;
    KeyedRowColumn *m_rows;
    QHash<QString, mileage::Vehicle> m_vehicles;
    LifeGuard m_life; // last: ends before the members above go
};

class RatesTab final : public QWidget {
    Q_OBJECT
public:
    RatesTab(MileageScreenOptions options, QWidget *parent);
    [[nodiscard]] QStringList rowOrder() const { return m_rows->keys(); }
    [[nodiscard]] QWidget *row(const QString &uid) const { return m_rows->row(uid); }
    [[nodiscard]] bool showsEmptyState() const;

private:
    void refresh();

    MileageScreenOptions m_options;
    std::optional<QList<mileage::MileageRate>> m_rates;
    QStackedWidget *m_stack;
    KeyedRowColumn *m_rows;
};

class RulesTab final : public QWidget {
    Q_OBJECT
public:
    RulesTab(MileageScreenOptions options, QWidget *parent);
    [[nodiscard]] QStringList rowOrder() const { return m_rows->keys(); }
    [[nodiscard]] QWidget *row(const QString &uid) const { return m_rows->row(uid); }
    [[nodiscard]] QToolButton *deleteOf(const QString &uid) const;
    [[nodiscard]] bool showsEmptyState() const;

private:
    void showList(const QList<mileage::ClassificationRule> &rules);
    QCoro::Task<void> remove(mileage::ClassificationRule rule);

    MileageScreenOptions m_options;
    MileageCommands &m_commands;
    QStackedWidget *m_stack;
    KeyedRowColumn *m_rows;
    LifeGuard m_life; // last: ends before the members above go
};

class ReportsTab final : public QWidget {
    Q_OBJECT
public:
    ReportsTab(MileageScreenOptions options, QWidget *parent);
    // Each card's lines, Unclassified, Business, Personal.
    [[nodiscard]] QList<QStringList> cardTexts() const;
    [[nodiscard]] bool showsEmptyState() const;
    [[nodiscard]] std::optional<DateRange> range() const;

private:
    void refresh();
    [[nodiscard]] QList<mileage::Trip> tripsInPeriod() const;
    QCoro::Task<void> exportTaxPack();

    MileageScreenOptions m_options;
    std::optional<QList<mileage::Trip>> m_trips;
    QList<mileage::MileageRate> m_rates;
    bool m_ratesRead = false;
    QList<mileage::Vehicle> m_vehicles;
    std::optional<QString> m_chosen;
    QStackedWidget *m_stack;
    QWidget *m_body;
    QComboBox *m_period;
    QWidget *m_rateRow;
    QComboBox *m_jurisdiction;
    QPushButton *m_taxPack;
    QLabel *m_noRate;
    QList<QLabel *> m_cardTitles;
    QList<QLabel *> m_cardCounts;
    QLabel *m_deduction;
    QLabel *m_unmatched;
    LifeGuard m_life; // last: ends before the members above go
};

class MileagePage final : public QWidget {
    Q_OBJECT
public:
    MileagePage(MileageScreenOptions options, QWidget *parent = nullptr);

private:
    void showTab(int index);

    MileageScreenOptions m_options;
    QTabBar *m_tabs;
    QStackedWidget *m_stack;
    TripsTab *m_trips;
    VehiclesTab *m_vehicles;
    RatesTab *m_rates;
    RulesTab *m_rules;
    ReportsTab *m_reports;
    QPushButton *m_add;
};

// The forms. Each opens window-modal over `over` and closes after its write;
// a failed write is shown once in the failure snack bar and leaves the form
// usable.
QDialog *showTripForm(QWidget *over, MileageScreenOptions options, std::optional<mileage::Trip> trip);
QDialog *showVehicleForm(
    QWidget *over, MileageScreenOptions options, std::optional<mileage::Vehicle> vehicle);
QDialog *showRateForm(QWidget *over, MileageScreenOptions options, std::optional<mileage::MileageRate> rate);
QDialog *showRuleForm(
    QWidget *over, MileageScreenOptions options, std::optional<mileage::ClassificationRule> rule);
QDialog *showPostTripDialog(QWidget *over, MileageScreenOptions options, const mileage::Trip &trip);

// Base of the forms: the title, a column of fields, Cancel and the save
// button, the saving flag and the failure of the write.
class MileageForm : public QDialog {
    Q_OBJECT
public:
    MileageForm(MileageScreenOptions options, const QString &title, const QString &saveLabel, int width,
        QWidget *parent);
    [[nodiscard]] bool saving() const { return m_saving; }

protected:
    // Builds the write, or none when a field refused.
    virtual std::optional<QCoro::Task<void>> write() = 0;
    [[nodiscard]] QVBoxLayout *fields() const { return m_fields; }
    QLineEdit *addField(
        const QString &label, const QString &name, QLineEdit *field = nullptr, QLayout *into = nullptr);
    QLabel *messageUnder(QLineEdit *field);
    void finishLayout();

    MileageScreenOptions m_options;
    MileageCommands &m_commands;

private:
    QCoro::Task<void> save();
    void setSaving(bool saving);

    QVBoxLayout *m_fields;
    QPushButton *m_cancel;
    QPushButton *m_save;
    bool m_saving = false;
    LifeGuard m_life; // last: ends before the members above go
};

class TripFormDialog final : public MileageForm {
    Q_OBJECT
public:
    TripFormDialog(MileageScreenOptions options, std::optional<mileage::Trip> trip, QWidget *parent);
    [[nodiscard]] std::optional<QString> chosenVehicleUid() const { return m_vehicleUid; }
    // A picked date and time for the start or the end, as the pickers give it.
    void takePicked(bool start, QDate day, QTime time);

protected:
    std::optional<QCoro::Task<void>> write() override;

private:
    void showVehicles(const QList<mileage::Vehicle> &vehicles);
    void showTimes();
    void syncOdometer(bool fromStart);
    [[nodiscard]] bool canEditDateTime() const;
    QCoro::Task<void> pick(bool start);

    std::optional<mileage::Trip> m_trip;
    QDateTime m_start;
    QDateTime m_end;
    std::optional<QString> m_vehicleUid;
    bool m_vehicleChosen = false;
    bool m_vehiclePreselected = false; // from the vehicles read, so a newer read may change it
    bool m_syncing = false;
    TripRouteMapCard *m_card = nullptr;
    QComboBox *m_vehicle;
    QPushButton *m_startButton;
    QPushButton *m_endButton;
    QLabel *m_dateError;
    QLineEdit *m_distance;
    QLabel *m_distanceMessage;
    QLabel *m_detected;
    QLineEdit *m_purpose;
    QPlainTextEdit *m_note;
    QLineEdit *m_odoStart;
    QLineEdit *m_odoEnd;
    QButtonGroup *m_classes;
    LifeGuard m_life; // last: ends before the members above go
};

class VehicleFormDialog final : public MileageForm {
    Q_OBJECT
public:
    VehicleFormDialog(MileageScreenOptions options, std::optional<mileage::Vehicle> vehicle, QWidget *parent);

protected:
    std::optional<QCoro::Task<void>> write() override;

private:
    std::optional<mileage::Vehicle> m_vehicle;
    QLineEdit *m_name;
    QLabel *m_nameMessage;
    QLineEdit *m_plate;
    QLineEdit *m_odometer;
    QLabel *m_odometerMessage;
};

class RateFormDialog final : public MileageForm {
    Q_OBJECT
public:
    RateFormDialog(MileageScreenOptions options, std::optional<mileage::MileageRate> rate, QWidget *parent);
    [[nodiscard]] QDateTime effectiveFrom() const { return m_effectiveFrom; }
    void takePicked(QDate day);

protected:
    std::optional<QCoro::Task<void>> write() override;

private:
    void showEffective();
    QCoro::Task<void> pick();

    std::optional<mileage::MileageRate> m_rate;
    QDateTime m_effectiveFrom;
    QLineEdit *m_jurisdiction;
    QLineEdit *m_year;
    QLineEdit *m_category;
    QLineEdit *m_perUnit;
    QComboBox *m_unit;
    QPushButton *m_effective;
    QHash<QString, QLabel *> m_messages;
    LifeGuard m_life; // last: ends before the members above go
};

class RuleFormDialog final : public MileageForm {
    Q_OBJECT
public:
    RuleFormDialog(MileageScreenOptions options, std::optional<mileage::ClassificationRule> rule, QWidget *parent);

protected:
    std::optional<QCoro::Task<void>> write() override;

private:
    void showKind();

    std::optional<mileage::ClassificationRule> m_rule;
    QLineEdit *m_label;
    QComboBox *m_kind;
    QComboBox *m_class;
    QLabel *m_headingA;
    QLineEdit *m_latA;
    QLineEdit *m_lngA;
    QWidget *m_blockB;
    QLineEdit *m_latB;
    QLineEdit *m_lngB;
    QLineEdit *m_radius;
    QCheckBox *m_active;
    QHash<QLineEdit *, QLabel *> m_messages;
};

class PostTripExpenseDialog final : public QDialog {
    Q_OBJECT
public:
    PostTripExpenseDialog(MileageScreenOptions options, mileage::Trip trip, QWidget *parent);
    ~PostTripExpenseDialog() override;
    // The amount "Post" books: the deduction in the account's currency places.
    [[nodiscard]] std::optional<Decimal> amount() const;

private:
    struct Accounts;
    void refresh();
    QCoro::Task<void> post();

    MileageScreenOptions m_options;
    mileage::Trip m_trip;
    MileageCommands &m_commands;
    std::unique_ptr<Accounts> m_accounts;
    QList<mileage::MileageRate> m_rates;
    bool m_posting = false;
    QComboBox *m_account;
    QLabel *m_noAccount;
    QComboBox *m_jurisdiction;
    QLabel *m_noRate;
    QLineEdit *m_comment;
    QLabel *m_missing;
    QLabel *m_amountLine;
    QLabel *m_error;
    QPushButton *m_cancel;
    QPushButton *m_post;
    LifeGuard m_life; // last: ends before the members above go
};

// The destination: the page under the shell's Mileage entry.
[[nodiscard]] Destination mileageDestination(const AreaContext &context, std::shared_ptr<TileLoader> tiles);
// The mileage area: its destination, the map's tiles as the support folder's
// mileage.ini names them (none without it).
[[nodiscard]] AreaModule mileageModule(const AreaContext &context);

} // namespace tl::ui
