#pragma once
// BringWindowToFront: restores a top-level window (and its owner) and makes it the active
// window. True when it is the active window at the end; under a window manager the activation
// may come later.

class QWidget;

bool BringWindowToFront(QWidget* window);
