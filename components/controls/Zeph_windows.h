#pragma once
// BringWindowToFront: restores a top-level window (and its owner) and makes it the active
// window. True when it is the active window at the end.

class QWidget;

bool BringWindowToFront(QWidget* window);
