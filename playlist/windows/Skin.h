#pragma once
// The look of VYR's windows, held by the main form as one style sheet; the dialogs and progress
// windows are its children and take it from there.

#include <QString>

namespace vyr {

QString VyrSkin();

} // namespace vyr
