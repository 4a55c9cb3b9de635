#pragma once
// Where Ostrel's windows come back: their stored position and size, clamped so that a window
// never opens beyond the screen's left or top edge or wholly past its right or bottom edge.

#include "server/host/uhostlogic.h" // ProtectDataFile

#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

// The program's placement rule (negative left and top become 0, a window past the screen's right
// or bottom edge is pulled back to end there) on a window rectangle.
QRect ApplyPlacementRule(QRect window, QSize screen);

// The size of the screen the widget is on (the primary screen when it has none yet).
QSize ScreenSizeOf(const QWidget* widget);

// Where a window whose client area has the given size opens when nothing is stored: its frame
// centred over the owner's frame, kept inside the owner's screen; centred on the screen without
// an owner. The point is the frame's top-left corner, as move() takes it.
QPoint PlaceOverOwner(QSize size, const QWidget* owner);
