#include "playlist/windows/Skin.h"

#include <QLayout>
#include <QWidget>

namespace vyr {

void UseFixedDialogBorder(QWidget* dialog, QSize clientSize) {
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint);
    // Equal least and largest sizes are what tells a window manager that it cannot resize or
    // maximise the window.
    if (clientSize.isValid())
        dialog->setFixedSize(clientSize);
    else if (dialog->layout())
        dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
}

QString VyrSkin() {
    // The play-list and song panels' button rows lie side by side; with the tighter padding both
    // rows fit a maximised window on an 800 pixel wide screen.
    return QStringLiteral(R"(
QWidget { font-family: Arial; font-size: 13px; color: #1d2430; }
QMainWindow, QDialog, #UnitProgressBarFrm, #frmSinglePgBar { background: #e9eef5; }
#UnitProgressBarFrm, #frmSinglePgBar { border: 1px solid #5b7190; }
QGroupBox { border: 1px solid #9fb0c8; border-radius: 4px; margin-top: 10px; padding: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; color: #284a7a; }
QPushButton {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fdfdfe, stop:1 #cfd9e8);
    border: 1px solid #8396b3; border-radius: 3px; padding: 4px 12px; min-width: 70px;
}
QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #bcd0ec); }
QPushButton:pressed { background: #aabfdd; }
QPushButton:disabled { color: #9aa3b0; border-color: #b8c2d0; background: #e2e7ee; }
#pnlPlayList QPushButton, #pnlSongList QPushButton { padding: 4px 6px; }
QPushButton#btnDeleteSong { color: #c00000; }
QPushButton#btnDeleteSong:disabled { color: #d8a8a8; }
QMenu::item:disabled { color: #9aa3b0; }
QTreeWidget { background: #ffffff; border: 1px solid #9fb0c8; alternate-background-color: #f4f7fb; }
QHeaderView::section { background: #d7e1ee; border: 0; border-right: 1px solid #b3c2d6; padding: 3px 6px; }
QTreeWidget::item:selected { background: #3d6fb6; color: #ffffff; }
QLabel#lblCurList, QLabel#lblSelectedSong { color: #d00000; font-weight: bold; }
QProgressBar { border: 1px solid #8396b3; border-radius: 3px; background: #ffffff; text-align: center; height: 16px; }
QProgressBar::chunk { background: #3d6fb6; }

QStatusBar { background: #d7e1ee; }
QStatusBar QLabel { border-right: 1px solid #9fb0c8; padding: 0 4px; }
)");
}

} // namespace vyr
