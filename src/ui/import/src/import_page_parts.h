#pragma once

// The pieces the import pages share: their scrolling centred column, their
// captions, the error card and the busy line.

#include "tl_core/async/async.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QMargins>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace tl::design {
class JobProgressLine;
}

namespace tl::ui {

// Completes once the page has gone (at once for none).
[[nodiscard]] QCoro::Task<void> untilClosed(QPointer<QWidget> page);

// A word-wrapped plain-text label in a type style of the kit, optionally toned.
QLabel *importCaption(const QString &words, const char *style, QWidget *parent, const char *tone = nullptr);

struct ImportColumnShape {
    int maxWidth = 560;
    QMargins margins = {24, 24, 24, 24};
    int spacing = -1; // the style's
};

// The page's scrolling body: a column at most maxWidth wide, centred. Its
// widgets belong to the column's parent widget.
QVBoxLayout *importColumn(QWidget *page, const ImportColumnShape &shape = {});

// A failure's sentence in the error container colour; hidden while there is none.
class ImportErrorCard : public QFrame {
public:
    explicit ImportErrorCard(QWidget *parent, bool withIcon = false);
    void setError(const std::optional<QString> &error);
    [[nodiscard]] QLabel *words() const { return m_words; }

private:
    QLabel *m_words;
};

// Shows the line as busy until the returned end is called (or dropped).
class ImportBusy {
public:
    explicit ImportBusy(design::JobProgressLine *line);
    ~ImportBusy();
    ImportBusy(const ImportBusy &) = delete;
    ImportBusy &operator=(const ImportBusy &) = delete;
    void end();

private:
    std::shared_ptr<OneShot<bool>> m_done;
};

} // namespace tl::ui
