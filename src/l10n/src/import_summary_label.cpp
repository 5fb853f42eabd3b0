#include "tl_l10n/import_summary_label.h"

namespace tl {

QString importSummaryLabel(QStringView key)
{
    QString label;
    label.reserve(key.size() + 4);
    for (const QChar c : key) {
        if (c >= u'A' && c <= u'Z') {
            label.append(u' ');
            label.append(QChar(c.unicode() - u'A' + u'a'));
        } else {
            label.append(c);
        }
    }
    if (label.isEmpty())
        return label;
    // A key that began with a capital now begins with a space, which stays.
    label[0] = label[0].toUpper();
    return label;
}

} // namespace tl
