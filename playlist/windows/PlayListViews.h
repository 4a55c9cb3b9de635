#pragma once
// The play-list and song views: their rows and the drag and drop between them.

#include "playlist/model/PlayListClass.h"

#include <QLabel>
#include <QStringList>
#include <QTreeWidget>
#include <functional>

namespace vyr {

// Data role of a row's model object.
inline constexpr int RowObjectRole = Qt::UserRole + 1;

// A list row: caption = Seq, first sub-item = Name, data = the list object (borrowed).
QTreeWidgetItem* AddPlayListRow(QTreeWidget* view, TPlayListObj* list);
TPlayListObj* PlayListOfRow(const QTreeWidgetItem* row);
// A song row: check box from Checked, caption = Seq, sub-items Name and DateTime.
QTreeWidgetItem* AddSongRow(QTreeWidget* view, TSongObj* song);
TSongObj* SongOfRow(const QTreeWidgetItem* row);
void ForgetSongOfRow(QTreeWidgetItem* row);
// The first sub-items of the rows: the names the duplicate check compares with.
QStringList RowNames(const QTreeWidget* view);
void SetUpPlayListColumns(QTreeWidget* view);

// A label for a list or a song name. A long name is cut short with "..." to the room the layout
// gives the label, with the whole name in its tool tip, so that no name can make the window wider
// than the screen. text() is the whole name.
class TNameLabel : public QLabel {
public:
    explicit TNameLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    void clear() { setText(QString()); }
    // The text as it is drawn.
    QString ShownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateToolTip();
};

// Mime type of a song dragged from the song view; its data is the source view's name.
inline constexpr char SongDragMime[] = "application/x-vyr-song-drag";

// The play-list view; takes songs dragged from the song view (recognised by the source view's
// name in the drag data).
class TPlayListView : public QTreeWidget {
public:
    explicit TPlayListView(QWidget* parent = nullptr);
    // Over the view; accepting means a song is being dragged over it.
    std::function<void(bool accepted)> OnSongDragOver;
    // Dropped on a row (null outside any row).
    std::function<void(QTreeWidgetItem* row)> OnSongDrop;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool IsSongDrag(const QMimeData* data) const;
};

// The song view: rows can be dragged; takes files dropped from the desktop.
class TSongListView : public QTreeWidget {
public:
    explicit TSongListView(QWidget* parent = nullptr);
    std::function<void()> OnEndDrag;
    // Local paths of the dropped files, whole, in order.
    std::function<void(const QStringList& paths)> OnFilesDropped;

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    QStringList mimeTypes() const override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace vyr
