/*
 * Shared building blocks for the import pages: captions, a centred scrolling column, an error
 * card, a busy indicator and a wait for a page to go away. The two waits rest on one-shots held by
 * shared pointer, so what completes them and what awaits them need not live equally long.
 * ImportBusy uses this to show progress for work that is not itself a job: it starts a job that
 * merely waits until end() is called.
 */
#include "import_page_parts.h"

#include "tl_core/async/job.h"
#include "tl_design/icons.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tl::ui {
namespace {

QCoro::Task<bool> untilEnded(std::shared_ptr<OneShot<bool>> done)
{
    auto waiting = done->wait();
    co_return co_await waiting;
}

} // namespace

QCoro::Task<void> untilClosed(QPointer<QWidget> page)
{
    // A page that is already gone counts as closed; without this check the wait would never
    // complete.
    if (!page)
        co_return;
    auto closed = std::make_shared<OneShot<>>();
    auto waiting = closed->wait();
    // Only destruction counts as closing, so a page that is merely hidden keeps the caller
    // waiting.
    QObject::connect(page, &QObject::destroyed, [closed] { closed->set(); });
    co_await waiting;
}

QLabel *importCaption(const QString &words, const char *style, QWidget *parent, const char *tone)
{
    auto *l = new QLabel(words, parent);
    l->setProperty("textStyle", QString::fromLatin1(style));
    if (tone)
        l->setProperty("tone", QString::fromLatin1(tone));
    l->setWordWrap(true);
    // Plain text keeps markup characters in the words visible as typed instead of being rendered.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QVBoxLayout *importColumn(QWidget *page, const ImportColumnShape &shape)
{
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto *body = new QWidget(scroll);
    scroll->setWidget(body);
    auto *centre = new QHBoxLayout(body);
    centre->setContentsMargins(shape.margins);
    auto *content = new QWidget(body);
    content->setMaximumWidth(shape.maxWidth);
    // Stretches of 1, 100 and 1 give the content nearly the full width until its maximum, then
    // split the rest evenly. With 1020 pixels and a maximum of 720, about 150 remain on each side.
    centre->addStretch(1);
    centre->addWidget(content, 100);
    centre->addStretch(1);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // A negative spacing keeps the layout's default; zero is a real value and removes the gaps.
    if (shape.spacing >= 0)
        column->setSpacing(shape.spacing);
    return column;
}

ImportErrorCard::ImportErrorCard(QWidget *parent, bool withIcon)
    : QFrame(parent)
{
    setProperty("notice", QStringLiteral("error"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    if (withIcon) {
        auto *icon = new QLabel(this);
        icon->setPixmap(design::icon(
            design::IconName::errorOutline, QColor::fromRgba(design::schemeOf(parent).onErrorContainer))
                            .pixmap(20, 20));
        row->addWidget(icon, 0, Qt::AlignTop);
    }
    m_words = importCaption({}, "bodyMedium", this);
    row->addWidget(m_words, 1);
    // Starts hidden, and setError decides from then on.
    hide();
}

void ImportErrorCard::setError(const std::optional<QString> &error)
{
    m_words->setText(error.value_or(QString()));
    // Visibility follows whether an error is present, not its text, so an empty string still shows
    // the card while nullopt hides it.
    setVisible(error.has_value());
}

ImportBusy::ImportBusy(design::JobProgressLine *line)
    : m_done(std::make_shared<OneShot<bool>>())
{
    // The job captures its own share of the one-shot rather than this object, so it can still
    // finish while the ImportBusy is being destroyed.
    const Job<bool> busy = Job<bool>::start([done = m_done](JobControl &) { return untilEnded(done); });
    line->follow(busy, {.reportFailure = false});
}

ImportBusy::~ImportBusy()
{
    end();
}

void ImportBusy::end()
{
    // The guard lets end() be called early and again by the destructor without completing the
    // one-shot twice.
    if (!m_done->isDone())
        m_done->set(true);
}

} // namespace tl::ui
