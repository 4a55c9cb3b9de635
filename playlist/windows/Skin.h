#pragma once
// The look of VYR's windows, held by the main form as one style sheet; the dialogs and progress
// windows are its children and take it from there.

#include <QSize>
#include <QString>

class QWidget;

namespace vyr {

QString VyrSkin();

// A fixed dialog border: a title with a close button only, no resizing and no minimise or
// maximise. clientSize: the fixed size; empty: the size the layout asks for.
void UseFixedDialogBorder(QWidget* dialog, QSize clientSize = {});

} // namespace vyr
