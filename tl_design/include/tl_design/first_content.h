#pragma once

#include <functional>

class QWidget;

namespace tl::design {

// Whether a page shows its first content yet: a page whose content arrives
// after it is built (reads, work on a worker) says so when built and again
// once that content, or the failure in its place, is in. Whoever needs the
// person able to act on what is on screen (the start's readiness) waits for
// the shown pages that still await theirs. UI thread.
namespace first_content {

// `page` awaits its first content from now on.
void await(QWidget &page);
// `page`'s first content, or the failure in its place, is in; once.
// Widgets inside `page` may say it of the page that awaits around them.
void arrived(QWidget &page);
// Whether `page` awaits its first content.
[[nodiscard]] bool awaited(const QWidget &page);
// Runs `then` once no page visible in `root` (itself or a widget inside it)
// awaits its first content: now when none does. Pages hidden behind another
// (a stack's others) hold nothing up; a page that goes counts as in.
void whenShown(QWidget &root, std::function<void()> then);

} // namespace first_content
} // namespace tl::design
