#pragma once
// Where Ostrel's windows come back: their stored position and size, clamped so that a window
// never opens beyond the screen's left or top edge or wholly past its right or bottom edge.

#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

// The program's placement rule (negative left and top become 0, a window past the screen's right
// or bottom edge is pulled back to end there) on a window rectangle.
QRect ApplyPlacementRule(QRect window, QSize screen);

// The size of the screen the widget is on (the primary screen when it has none yet).
QSize ScreenSizeOf(const QWidget* widget);

// Makes a data file readable and writable by its owner only (mode 0600), creating it empty when
// it is missing, so that a save that keeps the file's mode keeps it private. False on failure.
bool ProtectDataFile(const QString& path);
