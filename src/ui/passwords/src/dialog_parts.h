// What the document password dialogs share: their text lines, the busy
// ring of their main button, the pages of their steps and the wiping of
// the fields that held a secret.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>
#include <variant>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

#include "tl_secrets/secret_bytes.h"

#include <functional>

namespace tl {
class AppLocalizations;
}

namespace tl::design {
class PasswordField;
}

namespace tl::ui::passwords {

// A label in a text style of the theme, in one of its tones (none: the
// surface's text colour), wrapping.
[[nodiscard]] QLabel *textLine(const QString &text, const char *style, const char *tone, QWidget *parent);

// The error line under a step's last field: takes no space while empty.
class ErrorLine : public QWidget {
    Q_OBJECT
public:
    explicit ErrorLine(QWidget *parent = nullptr);
    void setText(const std::optional<QString> &text);
    [[nodiscard]] std::optional<QString> text() const;

private:
    QLabel *m_label;
};

// A 16 by 16 progress ring of stroke 2 in the colour of the button's text.
class BusyRing : public QWidget {
    Q_OBJECT
public:
    explicit BusyRing(QWidget *parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_timer = 0;
    int m_angle = 0;
};

// A filled button whose label gives way to a progress ring while busy; it is
// disabled then, and keeps its width.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    BusyButton(const QString &label, QWidget *parent = nullptr);
    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const noexcept { return m_busy; }

private:
    QString m_label;
    BusyRing *m_ring;
    bool m_busy = false;
};

// A password field as the dialogs have it: the label above it, the show and
// hide tooltips, no autofill.
[[nodiscard]] design::PasswordField *passwordField(const QString &label, QVBoxLayout *into, QWidget *parent);
// A plain field with its label above.
[[nodiscard]] QLineEdit *plainField(
    const QString &label, const QString &hint, QVBoxLayout *into, QWidget *parent);

// Empties the field and overwrites the characters it held, where no copy of
// them was made meanwhile.
void wipeText(QLineEdit *field);
void wipeText(QLabel *label);

// A new password that passed the checks of the dialogs that set one.
struct NewPassword {
    SecretBytes bytes;
    // Typing it again elsewhere might give other bytes.
    bool mightRoundTripDifferently = false;
};

// Checks a new password and its confirmation in the order the dialogs
// give: at least 8 code points, the same text twice (`mismatch` is the
// sentence), only assigned characters, then `beforeBytes` (none: nothing),
// then its bytes. The first problem's sentence, or the password.
[[nodiscard]] std::variant<QString, NewPassword> checkNewPassword(const QString &password,
    const QString &confirmation, const QString &mismatch, const AppLocalizations &texts,
    const std::function<std::optional<QString>()> &beforeBytes = nullptr);

// The widths of a step's content: a narrow page for a sentence or a field,
// a wide one for the pages that hold the recovery code or two fields.
constexpr int kNarrowStep = 380;
constexpr int kWideStep = 420;

// One step of a dialog: its content above a row of buttons, left to right.
class StepPage : public QWidget {
    Q_OBJECT
public:
    // The content is `width` wide; `scrolls` puts it in a scroll area.
    StepPage(int width, bool scrolls, QWidget *parent = nullptr);
    [[nodiscard]] QVBoxLayout *content() const noexcept { return m_content; }
    // Adds a button at the right end of the row.
    QPushButton *addButton(QPushButton *button);
    QPushButton *addButton(const QString &label, const char *style = nullptr);
    // A scrolling page shows as much of its content as fits the screen.
    void fit();
    // Fits the page again and scrolls the widget of its content into view.
    void reveal(QWidget *widget);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *m_body;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_content;
    QBoxLayout *m_buttons;
};

// The frame of a dialog of several steps: a title over the page of the
// step shown. The dialog sizes itself to the page shown.
class StepFrame : public QObject {
    Q_OBJECT
public:
    explicit StepFrame(QDialog &dialog);
    int addPage(StepPage *page);
    void show(int index, const QString &title);
    [[nodiscard]] int current() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] StepPage *page(int index) const;

private:
    QDialog &m_dialog;
    QLabel *m_title;
    QStackedWidget *m_pages;
};

} // namespace tl::ui::passwords
