/*
 * Lets code wait until the visible pages under a root have their first content. A page calls
 * await, which gives it a token object, and arrived deletes that token; whenShown counts the
 * tokens and runs its callback when the last is destroyed.
 */
#include "tl_design/first_content.h"

#include <QWidget>

#include <memory>
#include <utility>

namespace tl::design::first_content {

namespace {

// The awaiting page's token, a child of it: deleted when the content is in,
// or with the page.
constexpr const char *kToken = "tl-first-content-awaited";

QObject *tokenOf(const QWidget &page)
{
    return page.findChild<QObject *>(QLatin1String(kToken), Qt::FindDirectChildrenOnly);
}

} // namespace

void await(QWidget &page)
{
    if (tokenOf(page))
        return;
    auto *token = new QObject(&page);
    token->setObjectName(QLatin1String(kToken));
}

void arrived(QWidget &page)
{
    // Content deep inside a page may report for it: the nearest awaiting ancestor is settled, and
    // those further up keep waiting.
    for (QWidget *w = &page; w; w = w->parentWidget())
        if (QObject *token = tokenOf(*w)) {
            delete token;
            return;
        }
}

bool awaited(const QWidget &page)
{
    return tokenOf(page) != nullptr;
}

void whenShown(QWidget &root, std::function<void()> then)
{
    QList<QObject *> tokens;
    const auto consider = [&](QWidget *page) {
        // Hidden pages are left out, so they can't hold the callback back.
        if (QObject *token = tokenOf(*page); token && (page == &root || page->isVisibleTo(&root)))
            tokens.push_back(token);
    };
    consider(&root);
    for (QWidget *page : root.findChildren<QWidget *>())
        consider(page);
    if (tokens.isEmpty()) {
        then();
        return;
    }
    struct Wait {
        int left;
        std::function<void()> then;
    };
    auto wait = std::make_shared<Wait>(Wait {int(tokens.size()), std::move(then)});
    for (QObject *token : tokens)
        QObject::connect(token, &QObject::destroyed, [wait] {
            // A page deleted while waiting destroys its token too and so counts as done.
            if (--wait->left == 0)
                std::exchange(wait->then, {})();
        });
}

} // namespace tl::design::first_content
