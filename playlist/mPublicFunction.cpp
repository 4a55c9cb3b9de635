#include "playlist/mPublicFunction.h"

namespace vyr {

// Splits off and trims one field at a time until field Index is reached; an Index of 0 or less
// leaves the result empty.
QString GetDelimitedField(const QString& Text, int Index, const QString& Separator,
                          bool RestAsThird) {
    QString rest = Text;
    QString result;
    if (Separator.isEmpty()) return result;
    for (int field = 1; field <= Index; ++field) {
        const qsizetype at = rest.indexOf(Separator);
        // Without another separator the rest counts only as field Index itself: "a.b.c.d" gives
        // "d" for Index 4 and an empty text for Index 5.
        if (at < 0) {
            result = field == Index ? rest.trimmed() : QString();
            break;
        }
        if (RestAsThird && field == 3) {
            result = rest.trimmed();
            break;
        }
        result = rest.left(at).trimmed();
        rest = rest.mid(at + Separator.size()).trimmed();
    }
    return result;
}

} // namespace vyr
