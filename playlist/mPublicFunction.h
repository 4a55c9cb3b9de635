#pragma once
// Shared helpers of VYR.

#include <QString>

namespace vyr {

// Field Index (1-based) of Text split at Separator, trimmed. When RestAsThird is true, field 3 is
// the whole trimmed rest. A missing field gives an empty text.
QString GetDelimitedField(const QString& Text, int Index, const QString& Separator,
                          bool RestAsThird);

// True when one of the application's top-level windows (shown or not) has exactly the given object
// name. GUI thread only.
bool IsFormOpen(const QString& FormName);

} // namespace vyr
