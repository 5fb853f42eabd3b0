/*
 * Three entry widgets and the filters behind two of them: a password line edit, a bank picker and
 * a name field with suggestions. Picker and name field work alike: an edit refilters the known
 * entries into a string list model, the completer shows that model as it stands, and a taken offer
 * goes out as a signal. The password field lets the base class handle an edit first and then drops
 * the undo history that the edit left.
 */
#include "tl_design/entry_fields.h"

#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QStringListModel>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::design {
namespace {

// Names are compared by this key, so spaces at the ends and letter case make no difference: "
// First Bank " and "first bank" both give "first bank".
QString keyOf(const QString &text)
{
    return text.trimmed().toLower();
}

QLabel *helperLine(const QString &text, QWidget *parent)
{
    auto *line = new QLabel(text, parent);
    line->setProperty("textStyle", QStringLiteral("bodySmall"));
    line->setProperty("tone", QStringLiteral("variant"));
    line->setContentsMargins(12, 2, 0, 0);
    return line;
}

QCompleter *offerList(QStringListModel *model, QLineEdit *field)
{
    auto *completer = new QCompleter(model, field);
    // The model holds only entries that already match, so the completer must not filter again: its
    // default mode keeps entries that start with the typed text and would drop a match in the
    // middle of a name.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setMaxVisibleItems(8);
    field->setCompleter(completer);
    return completer;
}

} // namespace

// ---- password ------------------------------------------------------------------

PasswordField::PasswordField(QWidget *parent)
    : QLineEdit(parent)
    , m_toggle(new QAction(this))
    , m_showLabel(l10n(parent).widgetsShowPassword())
    , m_hideLabel(l10n(parent).widgetsHidePassword())
{
    setEchoMode(QLineEdit::Password);
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
        | Qt::ImhNoAutoUppercase | Qt::ImhPreferLatin);
    setAcceptDrops(false);
    setDragEnabled(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    addAction(m_toggle, QLineEdit::TrailingPosition);
    connect(m_toggle, &QAction::triggered, this, [this] { setObscured(!isObscured()); });
    // A selection of the shown text that still reaches a clipboard (the X11
    // selection follows the mouse) is taken back at once.
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Clears a clipboard only when its text equals the current selection, so other copied text
    // stays. The clear raises the change signal again; that second call stops because an empty
    // text can't equal a selection.
    const auto guard = [this, clipboard](QClipboard::Mode mode) {
        if (!isObscured() && hasSelectedText() && clipboard->text(mode) == selectedText())
            clipboard->clear(mode);
    };
    // The clipboard outlives the field; with the field as context, both connections end when it is
    // destroyed.
    connect(clipboard, &QClipboard::dataChanged, this, [guard] { guard(QClipboard::Clipboard); });
    connect(clipboard, &QClipboard::selectionChanged, this, [guard] { guard(QClipboard::Selection); });
    updateToggle();
}

void PasswordField::setObscured(bool obscured)
{
    // Read before the echo mode changes and put back after it, so the switch keeps the person's
    // place. A selection of 3 from position 2 comes back with the cursor at 5.
    const int cursor = cursorPosition();
    const int start = selectionStart();
    const int length = int(selectedText().size());
    setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    setInputMethodHints(inputMethodHints().setFlag(Qt::ImhHiddenText, obscured));
    if (start >= 0 && length > 0)
        setSelection(start, length);
    else
        setCursorPosition(cursor);
    forgetHistory();
    updateToggle();
}

void PasswordField::setToggleLabels(const QString &show, const QString &hide)
{
    m_showLabel = show;
    m_hideLabel = hide;
    updateToggle();
}

void PasswordField::updateToggle()
{
    const QString label = isObscured() ? m_showLabel : m_hideLabel;
    m_toggle->setText(label);
    m_toggle->setToolTip(label);
    m_toggle->setIcon(icon(isObscured() ? IconName::visibility : IconName::visibilityOff,
        QColor::fromRgba(schemeOf(this).onSurfaceVariant)));
    // Only the control's label is ever described, never the field's text.
    setAccessibleDescription(QString());
}

void PasswordField::keyPressEvent(QKeyEvent *event)
{
    // Stopped in both echo modes. Accepting the event keeps it from travelling on to a parent
    // widget that might act on the same shortcut; paste isn't listed and reaches the base class.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)
        || event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
    // The base class has just recorded the edit, so the history can only be dropped after it.
    forgetHistory();
}

void PasswordField::inputMethodEvent(QInputMethodEvent *event)
{
    // Text composed by an input method arrives here and not as key presses, so it needs the same
    // step afterwards.
    QLineEdit::inputMethodEvent(event);
    forgetHistory();
}

void PasswordField::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
}

void PasswordField::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        updateToggle();
}

void PasswordField::forgetHistory()
{
    if (!isUndoAvailable() && !isRedoAvailable())
        return;
    // Setting the text anew is the one way a line edit drops its history.
    const int cursor = cursorPosition();
    // setText drops the selection and moves the cursor to the end, so both are kept: without this,
    // typing at position 3 of 8 characters would send the cursor to the end after the first key.
    const int start = selectionStart();
    const int length = int(selectedText().size());
    // The text itself doesn't change here, so listeners are spared signals for it.
    const QSignalBlocker quiet(this);
    setText(text());
    if (start >= 0 && length > 0)
        setSelection(start, length);
    else
        setCursorPosition(cursor);
}

// ---- bank ----------------------------------------------------------------------

QList<BankPick> bankPickerOptions(
    const QList<BankPick> &documentBanks, const QList<BankPick> &catalogueMatches, const QString &query)
{
    // An empty query is a prefix of every name and puts all document banks in the first group. For
    // "na", the banks "Banana", "Nava" and "National" come out as National, Nava, Banana: names
    // starting with the query go before those that merely contain it.
    const QString q = keyOf(query);
    QList<BankPick> prefix, other;
    QSet<QString> documentNames;
    for (const BankPick &bank : documentBanks) {
        const QString key = keyOf(bank.name);
        // Recorded even when the bank doesn't match the query, so the catalogue loop also leaves
        // out names the document has under another spelling of case or spaces.
        documentNames.insert(key);
        if (key.startsWith(q))
            prefix.append(bank);
        else if (key.contains(q))
            other.append(bank);
    }
    const auto byName = [](const BankPick &a, const BankPick &b) { return keyOf(a.name) < keyOf(b.name); };
    std::stable_sort(prefix.begin(), prefix.end(), byName);
    std::stable_sort(other.begin(), other.end(), byName);
    QList<BankPick> out = prefix + other;
    for (const BankPick &entry : catalogueMatches) {
        // The catalogue only fills the room the document's banks leave, in the order it returned
        // its matches.
        if (out.size() >= kBankPickerLimit)
            break;
        if (!documentNames.contains(keyOf(entry.name)))
            out.append({std::nullopt, entry.catalogId, entry.name, entry.country});
    }
    if (out.size() > kBankPickerLimit)
        out.resize(kBankPickerLimit);
    return out;
}

BankPicker::BankPicker(
    Search catalogue, QList<BankPick> documentBanks, const QString &initialName, QWidget *parent)
    : QWidget(parent)
    , m_catalogue(std::move(catalogue))
    , m_banks(std::move(documentBanks))
    , m_field(new QLineEdit(initialName, this))
    , m_model(new QStringListModel(this))
    , m_completer(offerList(m_model, m_field))
{
    const AppLocalizations &texts = l10n(parent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_field->setPlaceholderText(texts.widgetsBankOptional());
    m_field->setAccessibleName(texts.widgetsBankOptional());
    m_field->addAction(icon(IconName::bank, QColor::fromRgba(schemeOf(parent).onSurfaceVariant)),
        QLineEdit::LeadingPosition);
    layout->addWidget(m_field);
    layout->addWidget(helperLine(texts.widgetsTypeToSearch(), this));
    setFocusProxy(m_field);

    // textEdited fires for typing but not for setText, so filling the field from a taken offer
    // doesn't send the bare name as well.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        refreshOffers(text);
        if (!m_offers.isEmpty() && m_field->hasFocus())
            m_completer->complete();
        // Typed text goes out as a name alone, without catalogue id or country, even when it
        // equals an offer. Blank text means no bank.
        const QString name = text.trimmed();
        if (name.isEmpty())
            Q_EMIT changed(std::nullopt);
        else
            Q_EMIT changed(BankPick {std::nullopt, QString(), name, QString()});
    });
    connect(m_completer, qOverload<const QModelIndex &>(&QCompleter::activated), this,
        [this](const QModelIndex &index) {
            // The row, not the text, identifies the pick, so two banks of the same name stay
            // apart. This relies on refreshOffers filling m_offers and the model in the same
            // order.
            if (index.row() >= 0 && index.row() < m_offers.size())
                Q_EMIT changed(m_offers.at(index.row()));
        });
    refreshOffers(initialName);
}

void BankPicker::setDocumentBanks(QList<BankPick> banks)
{
    m_banks = std::move(banks);
    refreshOffers(m_field->text());
}

void BankPicker::refreshOffers(const QString &text)
{
    // Calling an empty std::function throws, so a picker without a catalogue gets an empty result
    // here and offers the document's banks alone.
    const QList<BankPick> matches = m_catalogue ? m_catalogue(text, kBankCatalogueLimit) : QList<BankPick> {};
    m_offers = bankPickerOptions(m_banks, matches, text);
    QStringList names;
    names.reserve(m_offers.size());
    for (const BankPick &offer : m_offers)
        names.append(offer.name);
    m_model->setStringList(names);
}

// ---- names ---------------------------------------------------------------------

QStringList nameOptions(const QStringList &names, const QString &text)
{
    const QString q = keyOf(text);
    // With nothing typed the whole list is offered in the order given; a filtered list keeps that
    // order too.
    if (q.isEmpty())
        return names;
    QStringList out;
    for (const QString &name : names)
        if (name.toLower().contains(q))
            out.append(name);
    return out;
}

NameAutocompleteField::NameAutocompleteField(
    const QString &label, QStringList names, const QString &initialText, QWidget *parent)
    : QWidget(parent)
    , m_names(std::move(names))
    , m_field(new QLineEdit(initialText, this))
    , m_helper(helperLine(l10n(parent).widgetsTypeToSearchOrAdd(), this))
    , m_model(new QStringListModel(nameOptions(m_names, initialText), this))
    , m_completer(offerList(m_model, m_field))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_field->setPlaceholderText(label);
    m_field->setAccessibleName(label);
    layout->addWidget(m_field);
    layout->addWidget(m_helper);
    setFocusProxy(m_field);
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_model->setStringList(nameOptions(m_names, text));
        if (m_model->rowCount() > 0 && m_field->hasFocus())
            m_completer->complete();
    });
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this,
        [this](const QString &name) { Q_EMIT selected(name); });
    // Ahead of the completer's own filter on its list.
    m_completer->popup()->installEventFilter(this);
}

bool NameAutocompleteField::eventFilter(QObject *watched, QEvent *event)
{
    // Enter on the open list takes an offer, the first when the person moved
    // to none: closing the list alone would keep the typed beginning as a new name.
    QAbstractItemView *list = m_completer->popup();
    if (watched == list && event->type() == QEvent::KeyPress && list->isVisible()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // The index has to come from the completion model, because that is the model the popup
        // shows; one from m_model would not belong to the list.
        const QModelIndex top = m_completer->completionModel()->index(0, 0);
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !list->currentIndex().isValid()
            && top.isValid())
            list->selectionModel()->setCurrentIndex(top, QItemSelectionModel::NoUpdate);
    }
    // The key isn't consumed: the completer's own filter runs next, finds a current row and
    // completes with it.
    return QWidget::eventFilter(watched, event);
}

void NameAutocompleteField::setNames(QStringList names)
{
    if (names == m_names)
        return;
    m_names = std::move(names);
    m_model->setStringList(nameOptions(m_names, m_field->text()));
}

QStringList NameAutocompleteField::offers() const
{
    return m_model->stringList();
}

void NameAutocompleteField::setProblem(const std::optional<QString> &problem)
{
    const bool shown = problem && !problem->isEmpty();
    m_helper->setText(shown ? *problem : l10n(this).widgetsTypeToSearchOrAdd());
    m_helper->setProperty("tone", shown ? QStringLiteral("error") : QStringLiteral("variant"));
    markInvalid(m_field, shown);
    // Changing a property doesn't restyle a widget by itself, so the new tone shows only after the
    // style is applied again.
    m_helper->style()->unpolish(m_helper);
    m_helper->style()->polish(m_helper);
}

} // namespace tl::design
