/*
 * Lays an opaque cover over a widget while its content is loading or has failed, and takes it away
 * once there is data. The three show methods switch m_shown and swap the single content widget in
 * the layout. The cover is a child of the widget it covers, follows its size through an event
 * filter and is found again by object name.
 */
#include "tl_design/bind.h"

#include "tl_design/first_content.h"
#include "tl_design/friendly_error_view.h"

#include "tl_core/failure.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QEvent>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tl::design {

namespace {
constexpr char kCoverName[] = "tlCellStateCover";
}

CellStateCover::CellStateCover(QWidget *covered)
    : QWidget(covered)
    , m_covered(covered)
{
    setObjectName(QString::fromLatin1(kCoverName));
    // Opaque, so what the widget showed before does not pass for the answer.
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    covered->installEventFilter(this);
    setGeometry(covered->rect());
    hide();
}

CellStateCover *CellStateCover::of(const QWidget *covered)
{
    // Direct children only, so a cover that belongs to a widget nested deeper is not taken for
    // this one's.
    return covered->findChild<CellStateCover *>(QString::fromLatin1(kCoverName), Qt::FindDirectChildrenOnly);
}

// Null leaves the cover empty. The old content is hidden at once, because deleteLater keeps it
// alive until control returns to the event loop.
void CellStateCover::replaceContent(QWidget *content)
{
    // Later, not now: the old content's own Try again may be what got here.
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (content)
        layout()->addWidget(content);
}

void CellStateCover::showLoading()
{
    // A repeated call keeps the running bar and only renews the cover's size and place on top.
    if (m_shown != Shown::loading) {
        auto *holder = new QWidget(this);
        auto *column = new QVBoxLayout(holder);
        column->addStretch(1);
        auto *bar = new QProgressBar(holder);
        bar->setRange(0, 0); // busy, no amount
        bar->setTextVisible(false);
        bar->setMaximumHeight(4);
        bar->setAccessibleName(l10n(this).widgetsLoading());
        column->addWidget(bar);
        column->addStretch(1);
        replaceContent(holder);
        m_shown = Shown::loading;
    }
    setGeometry(m_covered->rect());
    raise();
    show();
}

// Builds a new view on each call, even after another failure, since the sentence and the retry
// action may differ. An empty wording leaves the sentence as it is.
void CellStateCover::showFailure(
    std::exception_ptr error, std::function<void()> retry, const FailureWording &wording)
{
    FriendlyErrorView::Options options {.compact = true};
    const QString sentence = failureSentence(m_covered, std::move(error));
    options.message = wording ? wording(sentence) : sentence;
    options.onRetry = std::move(retry);
    replaceContent(new FriendlyErrorView(std::move(options), this));
    m_shown = Shown::failure;
    setGeometry(m_covered->rect());
    raise();
    show();
    // The failure stands in the content's place: the page is as far as it gets.
    first_content::arrived(*m_covered);
}

void CellStateCover::showData()
{
    if (m_shown == Shown::data)
        return;
    m_shown = Shown::data;
    hide();
    replaceContent(nullptr);
}

QString CellStateCover::failureText() const
{
    if (m_shown != Shown::failure)
        return {};
    // The cast gives null if the content is not an error view, and the text is then empty.
    const auto *view = qobject_cast<const FriendlyErrorView *>(m_content);
    return view ? view->messageText() : QString();
}

bool CellStateCover::eventFilter(QObject *watched, QEvent *event)
{
    // Only the size matters: the cover's geometry is in the covered widget's own coordinates, so a
    // move carries it along.
    if (watched == m_covered && event->type() == QEvent::Resize)
        setGeometry(m_covered->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace tl::design
