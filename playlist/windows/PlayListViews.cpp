/*
 * Builds the rows of the play-list and song views and runs the drag and drop between them. Each
 * row keeps its model object's pointer as an integer in RowObjectRole, and ObjectOfRow reads it
 * back. The play-list view takes only drags whose data holds the song view's object name, and it
 * reports a drop on a row through OnSongDrop as a copy. The song view starts its own drags
 * carrying that name and takes local files dropped from the desktop. TNameLabel cuts long names in
 * the middle and shows the whole name in its tool tip only when it was cut.
 */
#include "playlist/windows/PlayListViews.h"

#include <QStyle>

#include <QPainter>

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>

namespace vyr {

namespace {

// A row with no stored value, or one cleared by ForgetSongOfRow, gives 0 and so null. Nothing
// checks the type, so the caller must ask for the object type of the view the row came from.
template <class T> T* ObjectOfRow(const QTreeWidgetItem* row) {
    if (!row) return nullptr;
    return reinterpret_cast<T*>(row->data(0, RowObjectRole).value<quintptr>());
}

// Only local-file URLs are kept, in the order they were dropped. A drop made up only of other URLs
// gives an empty list, which the song view refuses.
QStringList LocalFiles(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    return paths;
}

} // namespace

// Column 0 holds the Seq number in a 60-pixel section and column 1 the name. Rows are selected
// whole, one at a time, and never edited in place.
void SetUpPlayListColumns(QTreeWidget* view) {
    view->setColumnCount(2);
    view->setHeaderLabels({QStringLiteral("NO."), QStringLiteral("Play List Name")});
    view->setRootIsDecorated(false);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setUniformRowHeights(true);
    view->header()->resizeSection(0, 60);
}

// Passing the view to the item's constructor appends the row at once. The row keeps only the
// pointer, so it is valid only as long as the list object lives.
QTreeWidgetItem* AddPlayListRow(QTreeWidget* view, TPlayListObj* list) {
    auto* row = new QTreeWidgetItem(view);
    row->setText(0, QString::number(list->Seq));
    row->setText(1, list->Name);
    row->setData(0, RowObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(list)));
    return row;
}

TPlayListObj* PlayListOfRow(const QTreeWidgetItem* row) {
    return ObjectOfRow<TPlayListObj>(row);
}

// The check box in column 0 mirrors Checked. The drag flag lets startDrag take the row.
QTreeWidgetItem* AddSongRow(QTreeWidget* view, TSongObj* song) {
    auto* row = new QTreeWidgetItem;
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
    row->setText(0, QString::number(song->Seq));
    row->setText(1, song->Name);
    row->setText(2, song->DateTime);
    row->setCheckState(0, song->Checked ? Qt::Checked : Qt::Unchecked);
    row->setData(0, RowObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(song)));
    view->addTopLevelItem(row);
    return row;
}

TSongObj* SongOfRow(const QTreeWidgetItem* row) {
    return ObjectOfRow<TSongObj>(row);
}

// Storing 0 makes later SongOfRow calls return null instead of a pointer to an object that may be
// gone. A null row is ignored.
void ForgetSongOfRow(QTreeWidgetItem* row) {
    if (row) row->setData(0, RowObjectRole, QVariant::fromValue(quintptr(0)));
}

// Reads column 1 of each top-level row in view order. Both views keep the name in that column.
QStringList RowNames(const QTreeWidget* view) {
    QStringList names;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        names.append(view->topLevelItem(i)->text(1));
    return names;
}

// ---------------------------------------------------------------------------------------------

TPlayListView::TPlayListView(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("lvPlayList"));
    SetUpPlayListColumns(this);
    setAcceptDrops(true);
    // Drag events arrive at the viewport of the scroll area, so it must take drops too. DropOnly
    // means this view's own rows can't be dragged.
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
}

bool TPlayListView::IsSongDrag(const QMimeData* data) const {
    // The literal must match the object name set in TSongListView's constructor, which its
    // mimeData writes into the drag. If that name changes, song drops are no longer recognised.
    // Null data counts as not a song drag.
    return data && data->data(SongDragMime) == QByteArrayLiteral("lvSongList");
}

void TPlayListView::dragEnterEvent(QDragEnterEvent* event) {
    const bool ok = IsSongDrag(event->mimeData());
    // The callback is told on every enter, with false as well as true, so the window can follow
    // whether a song drag is over the view.
    if (OnSongDragOver) OnSongDragOver(ok);
    if (ok)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TPlayListView::dragMoveEvent(QDragMoveEvent* event) {
    if (IsSongDrag(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TPlayListView::dropEvent(QDropEvent* event) {
    QTreeWidgetItem* row = itemAt(event->position().toPoint());
    if (!IsSongDrag(event->mimeData()) || !row) {
        // Outside any list row nothing happens.
        event->ignore();
        return;
    }
    // Whether the song moves is for the server to say; the views are listed again from it. A
    // move accepted here would make the song view take the row out by itself, even when nothing
    // moved (its own list, a "No" to the replace question).
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // row is never null here, because drops outside a row returned early.
    if (OnSongDrop) OnSongDrop(row);
}

// ---------------------------------------------------------------------------------------------

TSongListView::TSongListView(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("lvSongList"));
    setColumnCount(3);
    setHeaderLabels({QStringLiteral("NO."), QStringLiteral("Song Name"), QString()});
    setColumnHidden(2, true); // the date-time sub-item is kept but not shown
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformRowHeights(true);
    header()->resizeSection(0, 70);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(false);
}

QStringList TSongListView::mimeTypes() const {
    return {QString::fromLatin1(SongDragMime), QStringLiteral("text/uri-list")};
}

// The data names only the source view, not the dragged rows, so it is the same for any selection.
QMimeData* TSongListView::mimeData(const QList<QTreeWidgetItem*>& items) const {
    (void)items;
    auto* data = new QMimeData; // handed to the drag, which owns it
    data->setData(SongDragMime, objectName().toLatin1());
    return data;
}

void TSongListView::startDrag(Qt::DropActions supportedActions) {
    // A drag of the view's own would take the row out when a drop reports a move; the rows only
    // ever follow the server, so the drag never changes them.
    const QList<QTreeWidgetItem*> rows = selectedItems();
    if (!rows.isEmpty()) {
        auto* drag = new QDrag(this); // deletes itself once the drag is over
        drag->setMimeData(mimeData(rows));
        // CopyAction is added to the allowed actions and made the default. QAbstractItemView's own
        // startDrag would remove the rows after a move; this override never touches them.
        drag->exec(supportedActions | Qt::CopyAction, Qt::CopyAction);
    }
    // Runs even when no row was selected and no drag started.
    if (OnEndDrag) OnEndDrag();
}

void TSongListView::dragEnterEvent(QDragEnterEvent* event) {
    // A song row dragged within this view carries no URLs and so is refused here.
    if (!LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TSongListView::dragMoveEvent(QDragMoveEvent* event) {
    if (!LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TSongListView::dropEvent(QDropEvent* event) {
    const QStringList paths = LocalFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (OnFilesDropped) OnFilesDropped(paths);
}

TNameLabel::TNameLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TNameLabel::setText(const QString& text) {
    QLabel::setText(text);
    UpdateToolTip();
}

QString TNameLabel::ShownText() const {
    // The text is cut to the width of the contents rect. A name wider than the label keeps its
    // start and end, with "..." between them.
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize TNameLabel::sizeHint() const {
    // Returning the minimum keeps the label from asking the layout for the full width of the name.
    return minimumSizeHint();
}

QSize TNameLabel::minimumSizeHint() const {
    const QSize full = QLabel::minimumSizeHint();
    // The width is capped at that of "W...W", so the layout may shrink the label to that size. The
    // height comes from QLabel.
    return {std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("W...W"))),
            full.height()};
}

void TNameLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Draws the cut text itself, since QLabel's own painting would draw the whole name.
    style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                          isEnabled(), ShownText(), foregroundRole());
}

void TNameLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // How much of the name is cut depends on the width, so the tool tip is rebuilt after each
    // resize.
    UpdateToolTip();
}

void TNameLabel::UpdateToolTip() {
    // The tip is empty when the whole name fits.
    setToolTip(ShownText() == text() ? QString() : text());
}

} // namespace vyr
