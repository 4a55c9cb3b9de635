#pragma once
// Shared helpers of VYR.

#include <QString>

namespace vyr {

// Field Index (1-based) of Text split at Separator, trimmed. When RestAsThird is true, field 3 is
// the whole trimmed rest. A missing field gives an empty text.
QString GetDelimitedField(const QString& Text, int Index, const QString& Separator,
                          bool RestAsThird);

} // namespace vyr
