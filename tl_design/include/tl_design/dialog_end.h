#pragma once

#include "tl_core/async/async.h"

class QDialog;

namespace tl::design {

// The dialog's result once it finishes; Rejected when it is destroyed without
// finishing (its window closed with the screen below it), so a coroutine
// waiting on it always resumes and its frame is freed. It resumes on a later
// turn of the event loop, as a signal wait does: after the dialog's done(),
// and after a destruction once guarded pointers to the dialog read null.
[[nodiscard]] OneShot<int>::Awaiter dialogEnd(QDialog *dialog);

} // namespace tl::design
