/*
 * Extends QListWidget into an owner-drawn list whose row texts can hold columns split by
 * ColumnSeparator. ListDelegate paints each row through DrawItem, with its own fonts and colours
 * for hover, selection, odd and even lines and a disable prefix, plus a background picture and an
 * optional progress bar. Column widths live in FWidths, progress values in FProgress as
 * "row=percent" lines keyed by row number, and check marks in FChecks, which is sized to the row
 * count on demand. Name=value access, sorting, searching and HTML export all work on the item
 * texts. A partner list in FSynchronizedList follows scrolls, wheel turns and clicks, and
 * FBeingSynchronised stops the echo back.
 */
#include "components/controls/Zeph_listbox.h"

#include "components/Zeph_strings.h"
#include "platform/datetime.h"
#include "platform/numtext.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <algorithm>
#include <numeric>

using platform::FloatToStr;
using platform::IntToStr;

// Each piece before a separator becomes a cell. While widths last, a cell is indented 1 pixel and
// clipped to its width; after that it gets no clip and advances by defaultWidth. For example,
// "a|b|c" with widths {50}, default 30 and rect left 10 gives "a" at 11 clipped to 10..60, "b" at
// 60 and "c" at 90. An empty separator yields the whole text as one cell.
QVector<TZeph_listcell> ListRowCells(const QString& text, const QString& separator,
                                     const QVector<int>& widths, int defaultWidth,
                                     const QRect& rect) {
    QVector<TZeph_listcell> cells;
    const int L = rect.left();
    const int T = rect.top();
    int offset = 0;
    QString rest = text;
    for (int k = 0;; ++k) {
        const int p = separator.isEmpty() ? -1 : rest.indexOf(separator);
        // The text after the last separator ends the row as an unclipped cell, even when a width
        // exists for its column.
        if (p < 0) {
            cells.append({rest, QPoint(L + offset, T), QRect()});
            return cells;
        }
        const QString piece = rest.left(p);
        rest = rest.mid(p + separator.size());
        if (k < widths.size()) {
            cells.append(
                {piece, QPoint(L + offset + 1, T), QRect(L + offset, T, widths[k], rect.height())});
            offset += widths[k];
        } else {
            cells.append({piece, QPoint(L + offset, T), QRect()});
            offset += defaultWidth;
        }
    }
}

QRect ListProgressRect(const QRect& rect, double percent) {
    // A 200-pixel row at 25 percent fills 50 pixels; negative percentages fill nothing.
    const int filled = static_cast<int>(platform::Round(rect.width() / 100.0 * percent));
    return QRect(rect.left(), rect.top(), std::max(0, filled), rect.height());
}

QString HtmlEscapeText(const QString& text) {
    return text.toHtmlEscaped();
}

namespace {

// Pixels kept free at the right end of a column's cell.
constexpr int CellPadding = 4;

// Paints each row through the list box into an image of the row's size, copied in one step.
class ListDelegate : public QStyledItemDelegate {
public:
    explicit ListDelegate(TZeph_listbox* list) : QStyledItemDelegate(list), FList(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // An empty rectangle would mean a zero-sized image, so nothing is painted.
        if (option.rect.isEmpty()) return;
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            // The translation lets DrawItem paint in view coordinates while the image starts at
            // 0,0.
            p.translate(-option.rect.topLeft());
            FList->DrawItem(p, index.row(), option.rect,
                            option.state.testFlag(QStyle::State_Selected));
        }
        painter->drawImage(option.rect.topLeft(), image);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Every row is one font line plus 2 pixels high, which suits setUniformItemSizes in the
        // constructor.
        return QSize(option.rect.width(), option.fontMetrics.height() + 2);
    }

private:
    TZeph_listbox* FList;
};

} // namespace

TZeph_listbox::TZeph_listbox(QWidget* parent) : QListWidget(parent) {
    Version = QStringLiteral("1.0");
    // The hover colour and the three special fonts start equal to the normal ones, so hovering,
    // selecting or disabling changes nothing until they are set.
    MouseOverColor = FColor;
    FFontMouseOver = font();
    FFontSelected = font();
    FFontDisabled = font();
    setItemDelegate(new ListDelegate(this));
    setUniformItemSizes(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Every scroll-bar move is passed on to the partner list, if one is set.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int v) { ScrollFollow(Qt::Vertical, v); });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int v) { ScrollFollow(Qt::Horizontal, v); });
}

TZeph_listbox::~TZeph_listbox() = default;

void TZeph_listbox::Repaint() {
    viewport()->update();
}

// Each generated setter repaints only when the value really changes.
#define ZEPH_SETTER(Name, Field, Type)                                                             \
    void TZeph_listbox::Set##Name(Type v) {                                                        \
        if (Field == v) return;                                                                    \
        Field = v;                                                                                 \
        Repaint();                                                                                 \
    }
ZEPH_SETTER(LineColorSelected, FLineColorSelected, const QColor&)
ZEPH_SETTER(LineColoring, FLineColoring, bool)
ZEPH_SETTER(LineColorOdd, FLineColorOdd, const QColor&)
ZEPH_SETTER(LineColorEven, FLineColorEven, const QColor&)
ZEPH_SETTER(Color, FColor, const QColor&)
ZEPH_SETTER(DisableString, FDisableString, const QString&)
ZEPH_SETTER(ProgressExists, FProgressExists, bool)
ZEPH_SETTER(ProgressColor, FProgressColor, const QColor&)
ZEPH_SETTER(ColumnSeparator, FColumnSeparator, const QString&)
ZEPH_SETTER(ColumnDefaultWidth, FColumnDefaultWidth, int)
ZEPH_SETTER(Checklist, FChecklist, bool)
#undef ZEPH_SETTER

void TZeph_listbox::SetFontMouseOver(const QFont& f) {
    FFontMouseOver = f;
    // Marks the font as set, so later widget font changes no longer overwrite it.
    FOwnFontMouseOver = true;
    Repaint();
}
void TZeph_listbox::SetFontSelected(const QFont& f) {
    FFontSelected = f;
    FOwnFontSelected = true;
    Repaint();
}
void TZeph_listbox::SetFontDisabled(const QFont& f) {
    FFontDisabled = f;
    FOwnFontDisabled = true;
    Repaint();
}

void TZeph_listbox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // Fonts never set explicitly follow the widget font.
        if (!FOwnFontMouseOver) FFontMouseOver = font();
        if (!FOwnFontSelected) FFontSelected = font();
        if (!FOwnFontDisabled) FFontDisabled = font();
        Repaint();
    }
    QListWidget::changeEvent(event);
}
void TZeph_listbox::SetPicture(const QImage& image) {
    FPicture = image;
    Repaint();
}

int TZeph_listbox::Columns() const {
    const int n = count();
    // CountColumns counts separators, not cells. When the last row has one, the result is the
    // highest separator count over all rows; otherwise it is the number of widths. For example,
    // rows "a|b" and "c|d|e" give 2.
    if (n > 0 && CountColumns(n - 1) > 0) {
        int most = 0;
        for (int i = 0; i < n; ++i) most = std::max(most, CountColumns(i));
        return most;
    }
    return static_cast<int>(FWidths.size());
}

void TZeph_listbox::SetColumns(int value) {
    // New columns get the current default width, shrinking cuts from the end, and zero or less
    // removes all widths.
    if (value <= 0)
        FWidths.clear();
    else if (value < FWidths.size())
        FWidths.resize(value);
    else
        while (FWidths.size() < value) FWidths.append(FColumnDefaultWidth);
    Repaint();
}

int TZeph_listbox::AddLine(const QString& line) {
    addItem(line);
    return count() - 1;
}

void TZeph_listbox::SetLines(const QStringList& lines) {
    clear();
    addItems(lines);
}

// Existing items are reused, so kept rows keep their item data; only texts that differ are set.
// For example, 3 lines over 5 rows update 3 and delete 2.
void TZeph_listbox::UpdateLines(const QStringList& lines) {
    const int rows = static_cast<int>(lines.size());
    const int kept = std::min(count(), rows);
    for (int i = 0; i < kept; ++i)
        if (item(i)->text() != lines[i]) item(i)->setText(lines[i]);
    while (count() > rows) delete takeItem(count() - 1);
    for (int i = kept; i < rows; ++i) addItem(lines[i]);
}

QStringList TZeph_listbox::Lines() const {
    QStringList lines;
    lines.reserve(count());
    for (int i = 0; i < count(); ++i) lines.append(item(i)->text());
    return lines;
}

int TZeph_listbox::ItemIndex() const {
    QListWidgetItem* current = currentItem();
    // The current item counts only while selected; otherwise the first entry selectedItems returns
    // is used, or -1 when there is none.
    if (current != nullptr && current->isSelected()) return row(current);
    const QList<QListWidgetItem*> chosen = selectedItems();
    return chosen.isEmpty() ? -1 : row(chosen.first());
}

void TZeph_listbox::SetItemIndex(int row) {
    // An out-of-range row, -1 included, leaves nothing selected and no current item.
    if (row < 0 || row >= count()) {
        clearSelection();
        setCurrentItem(nullptr);
        return;
    }
    setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

int TZeph_listbox::TopIndex() const {
    // The row under viewport point 1,1 is the top one; an empty list gives 0.
    const QModelIndex top = indexAt(QPoint(1, 1));
    return top.isValid() ? top.row() : 0;
}

void TZeph_listbox::SetTopIndex(int row) {
    // A row with no item is ignored.
    if (QListWidgetItem* it = item(row)) scrollToItem(it, QAbstractItemView::PositionAtTop);
}

QString TZeph_listbox::GetColValue(int index, int column) const {
    if (index < 0 || index >= count()) return {};
    const QString line = item(index)->text();
    // s and p are 1-based positions. For example, "ab|cd" with "|" and column 1 finds p = 3 at k =
    // 0, moves s to 4, and then returns mid(3) = "cd". A column past the last separator gives an
    // empty string.
    int s = 1;
    for (int k = 0;; ++k) {
        const int p = PosText(FColumnSeparator, line, false, s);
        if (k == column) return p > 0 ? line.mid(s - 1, p - s) : line.mid(s - 1);
        if (p <= 0) return {};
        s = p + FColumnSeparator.size();
    }
}

bool TZeph_listbox::SetColValue(int index, int column, const QString& value) {
    if (index < 0 || index >= count() || column < 0) return false;
    QListWidgetItem* it = item(index);
    const QString line = it->text();
    int s = 1;
    for (int k = 0;; ++k) {
        const int p = PosText(FColumnSeparator, line, false, s);
        if (k == column) {
            // The rest starts at the found separator. A last column has none after it, so one
            // separator is appended: column 1 of "ab|cd" set to "x" gives "ab|x|", while column 0
            // gives "x|cd".
            const QString rest = p > 0 ? line.mid(p - 1) : FColumnSeparator;
            it->setText(line.left(s - 1) + value + rest);
            return true;
        }
        if (p <= 0) return false;
        s = p + FColumnSeparator.size();
    }
}

bool TZeph_listbox::SetColValue(int index, int column, int value) {
    return SetColValue(index, column, IntToStr(value));
}

bool TZeph_listbox::SetColValue(int index, int column, double value) {
    return SetColValue(index, column, FloatToStr(value));
}

bool TZeph_listbox::SetColWidth(int column, int width) {
    // Only existing width slots can be set; the repaint happens only when the width changes.
    if (column < 0 || column >= FWidths.size()) return false;
    if (FWidths[column] != width) {
        FWidths[column] = width;
        Repaint();
    }
    return true;
}

int TZeph_listbox::GetColWidth(int column) const {
    return column < 0 || column >= FWidths.size() ? -1 : FWidths[column];
}

int TZeph_listbox::CountColumns(int row) const {
    if (row < 0 || row >= count() || FColumnSeparator.isEmpty()) return 0;
    const QString line = item(row)->text();
    int hits = 0;
    // The search resumes one position past each hit. An empty separator or an out-of-range row
    // counts 0.
    for (int p = PosText(FColumnSeparator, line, false, 1); p > 0;
         p = PosText(FColumnSeparator, line, false, p + 1))
        ++hits;
    return hits;
}

void TZeph_listbox::FormatColumns(const QHeaderView* hdr) {
    FWidths.clear();
    // Widths are copied from the header's sections; a null header leaves none.
    if (hdr != nullptr)
        for (int i = 0; i < hdr->count(); ++i) FWidths.append(hdr->sectionSize(i));
    Repaint();
}

void TZeph_listbox::RefreshWidths(int AExtraSpace) {
    const QFontMetrics fm(font());
    // Each width becomes its widest cell, measured in the widget font, plus the extra space.
    for (int c = 0; c < FWidths.size(); ++c) {
        int widest = 0;
        for (int r = 0; r < count(); ++r)
            widest = std::max(widest, fm.horizontalAdvance(GetColValue(r, c)));
        FWidths[c] = widest + AExtraSpace;
    }
    Repaint();
}

void TZeph_listbox::Exchange(int a, int b) {
    QListWidgetItem* x = item(a);
    QListWidgetItem* y = item(b);
    const QString text = x->text();
    const QVariant data = x->data(Qt::UserRole);
    x->setText(y->text());
    x->setData(Qt::UserRole, y->data(Qt::UserRole));
    y->setText(text);
    y->setData(Qt::UserRole, data);
    // Both entries are deleted first, so a row without progress does not keep the other row's
    // value.
    if (FProgressExists) {
        const double pa = GetProgress(a);
        const double pb = GetProgress(b);
        DeleteProgress(a);
        DeleteProgress(b);
        if (pb > -1) SetProgress(a, pb);
        if (pa > -1) SetProgress(b, pa);
    }
}

void TZeph_listbox::SortByColumn(int col, bool ascending, bool AsDatetimeString) {
    const int n = count();
    if (n < 2) return;
    // Each row's cell and, when asked, its date's number text are read once; the exchanges then
    // run over the row order, and the rows are laid out in it with their objects and progress.
    struct Key {
        QString text;
        QString date; // empty unless the cell holds a date
    };
    QVector<Key> keys(n);
    for (int i = 0; i < n; ++i) {
        keys[i].text = GetColValue(i, col);
        platform::TDateTime dt = 0;
        if (AsDatetimeString && platform::TryStrToDateTime(keys[i].text, dt))
            keys[i].date = platform::FloatToStr(dt);
    }
    // Dates compare as dates only with each other; any other pair as its texts.
    auto greater = [&keys](int a, int b) {
        const Key& x = keys[a];
        const Key& y = keys[b];
        if (!x.date.isEmpty() && !y.date.isEmpty())
            return QString::compare(x.date, y.date, Qt::CaseSensitive) > 0;
        return QString::compare(x.text, y.text, Qt::CaseSensitive) > 0;
    };
    QVector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Exchange sort over row indices with O(n^2) comparisons; the items are rewritten only once,
    // afterwards.
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j)
            if (ascending ? greater(order[i], order[j]) : greater(order[j], order[i]))
                std::swap(order[i], order[j]);
    QVector<QString> texts(n);
    QVector<QVariant> datas(n);
    // -1 marks a row with no progress.
    QVector<double> progress(n, -1);
    for (int i = 0; i < n; ++i) {
        texts[i] = item(i)->text();
        datas[i] = item(i)->data(Qt::UserRole);
        if (FProgressExists) progress[i] = GetProgress(i);
    }
    // Updates stay off while every row is rewritten, and the progress table is rebuilt for the new
    // row positions.
    setUpdatesEnabled(false);
    if (FProgressExists) FProgress.Clear();
    for (int i = 0; i < n; ++i) {
        item(i)->setText(texts[order[i]]);
        item(i)->setData(Qt::UserRole, datas[order[i]]);
        if (progress[order[i]] > -1) SetProgress(i, progress[order[i]]);
    }
    setUpdatesEnabled(true);
}

void TZeph_listbox::QuickSort(int First, int Last) {
    // Only item texts move; item data and progress stay with their rows.
    if (First < 0 || Last >= count()) return;
    auto line = [this](int i) { return item(i)->text(); };
    auto swapTexts = [this](int a, int b) {
        const QString t = item(a)->text();
        item(a)->setText(item(b)->text());
        item(b)->setText(t);
    };
    do {
        int I = First, J = Last, P = (First + Last) / 2;
        do {
            while (QString::compare(line(I), line(P)) < 0) ++I;
            while (QString::compare(line(J), line(P)) > 0) --J;
            if (I <= J) {
                swapTexts(I, J);
                // When a swap moves the pivot's text, P follows it, so comparisons keep using the
                // same pivot text.
                if (P == I)
                    P = J;
                else if (P == J)
                    P = I;
                ++I;
                --J;
            }
        } while (I <= J);
        // Recurses into the left part and loops over the right part.
        if (First < J) QuickSort(First, J);
        First = I;
    } while (First < Last);
}

void TZeph_listbox::GetSelected(platform::TStringList& List) const {
    // The texts are added in row order, not in the order they were selected.
    List.Clear();
    for (int i = 0; i < count(); ++i)
        if (item(i)->isSelected()) List.Add(item(i)->text());
}

bool TZeph_listbox::MoveItemUp(int pos) {
    // pos must have a row above it: 1 to count - 1.
    if (pos < 1 || pos > count() - 1) return false;
    Exchange(pos, pos - 1);
    return true;
}

bool TZeph_listbox::MoveItemDown(int pos) {
    // pos must have a row below it: 0 to count - 2.
    if (pos < 0 || pos > count() - 2) return false;
    Exchange(pos, pos + 1);
    return true;
}

QString TZeph_listbox::GetItem(int index) const {
    return index < 0 || index >= count() ? QString() : item(index)->text();
}
int TZeph_listbox::GetItemAsInt(int AIndex) const {
    return platform::StrToIntDef(GetItem(AIndex), 0);
}
int64_t TZeph_listbox::GetItemAsInt64(int AIndex) const {
    return platform::StrToInt64Def(GetItem(AIndex), 0);
}
double TZeph_listbox::GetItemAsFloat(int AIndex) const {
    return platform::StrToFloatDef(GetItem(AIndex), 0);
}

int TZeph_listbox::GetNameIndex(const QString& Aname) const {
    // The first row whose name part equals Aname wins; -1 when none does.
    const platform::TStringList lines(Lines());
    for (int i = 0; i < lines.Count(); ++i)
        if (lines.Names(i) == Aname) return i;
    return -1;
}
QString TZeph_listbox::GetName(int index) const {
    if (index < 0 || index >= count()) return {};
    return platform::TStringList(QStringList{item(index)->text()}).Names(0);
}
int TZeph_listbox::GetNameAsInt(int AIndex) const {
    return platform::StrToIntDef(GetName(AIndex), 0);
}
int TZeph_listbox::GetNameAsInt64(int AIndex) const {
    return GetNameAsInt(AIndex);
}
double TZeph_listbox::GetNameAsFloat(int AIndex) const {
    return platform::StrToFloatDef(GetName(AIndex), 0);
}

QString TZeph_listbox::GetValue(const QString& AName) const {
    return platform::TStringList(Lines()).Values(AName);
}
QString TZeph_listbox::GetValue(int AIndex) const {
    if (AIndex < 0 || AIndex >= count()) return {};
    // Found through the row's name, so rows sharing a name report the first one's value.
    return GetValue(GetName(AIndex));
}
int TZeph_listbox::GetValueIndex(const QString& value) const {
    // Compares each row's value found through its name, so rows sharing a name all report the
    // first one's value.
    for (int i = 0; i < count(); ++i)
        if (GetValue(i) == value) return i;
    return -1;
}
int TZeph_listbox::GetValueIndex(int64_t value) const {
    return GetValueIndex(IntToStr(value));
}
int TZeph_listbox::GetValueIndex(double value) const {
    return GetValueIndex(FloatToStr(value));
}
int64_t TZeph_listbox::GetValueAsInt64(int AIndex) const {
    return platform::StrToInt64Def(GetValue(AIndex), 0);
}
int64_t TZeph_listbox::GetValueAsInt64(const QString& AName) const {
    // A missing name gives index -1, then an empty value, and so 0.
    return GetValueAsInt64(GetNameIndex(AName));
}
int TZeph_listbox::GetValueAsInt(int AIndex) const {
    return platform::StrToIntDef(GetValue(AIndex), 0);
}
int TZeph_listbox::GetValueAsInt(const QString& AName) const {
    return GetValueAsInt(GetNameIndex(AName));
}
double TZeph_listbox::GetValueAsFloat(int AIndex) const {
    return platform::StrToFloatDef(GetValue(AIndex), 0);
}
double TZeph_listbox::GetValueAsFloat(const QString& AName) const {
    return GetValueAsFloat(GetNameIndex(AName));
}

int TZeph_listbox::FindProgress(int item) const {
    // Entries are named by the row number's text, so "3=42" holds row 3's progress.
    return FProgress.IndexOfName(IntToStr(item));
}

void TZeph_listbox::SetProgress(int item, double position) {
    if (item < 0 || item >= count()) return;
    // Clamped to 0..100, so 150 is stored as 100; an existing entry for the row is replaced.
    position = std::clamp(position, 0.0, 100.0);
    const QString line = IntToStr(item) + QLatin1Char('=') + FloatToStr(position);
    const int at = FindProgress(item);
    if (at >= 0)
        FProgress[at] = line;
    else
        FProgress.Add(line);
}

double TZeph_listbox::GetProgress(int item) const {
    if (item < 0 || item >= count()) return -1;
    const int at = FindProgress(item);
    return at < 0 ? -1 : platform::StrToFloatDef(FProgress.ValueFromIndex(at), -1);
}

void TZeph_listbox::DeleteProgress(int item) {
    const int at = FindProgress(item);
    if (at >= 0) FProgress.Delete(at);
}

void TZeph_listbox::FitChecks() {
    // Marks follow row numbers, not items. New rows start unchecked, and marks past the last row
    // are dropped.
    FChecks.resize(count());
}

bool TZeph_listbox::Checked(int AIndex) {
    FitChecks();
    return AIndex >= 0 && AIndex < FChecks.size() && FChecks[AIndex];
}

void TZeph_listbox::Checked(int AIndex, bool ABoolean) {
    FitChecks();
    if (AIndex >= 0 && AIndex < FChecks.size()) FChecks[AIndex] = ABoolean;
}

bool TZeph_listbox::ExportHtmlText(QString& s, const QStringList& Labels,
                                   const QString& AHeaderFont, const QString& AHeaderBack,
                                   const QString& ATableFont, const QString& ATableBack) const {
    const QString crlf = QStringLiteral("\r\n");
    const QString quote = QStringLiteral("\"");
    s = QStringLiteral("<table width=100% border=0>") + crlf;
    // An empty list has no first row to take the column count from.
    const int n = count() > 0 ? CountColumns(0) : 0;
    if (!Labels.isEmpty()) {
        s += QStringLiteral("<tr>");
        for (const QString& label : Labels)
            s += QStringLiteral("<td bgcolor=") + AHeaderBack + QStringLiteral(">") + AHeaderFont +
                 HtmlEscapeText(label) + QStringLiteral("</td>");
        s += QStringLiteral("</tr>") + crlf;
    }
    for (int r = 0; r < count(); ++r) {
        s += QStringLiteral("<tr><a name=") + quote + QStringLiteral("row") + IntToStr(r) + quote +
             QStringLiteral("></a>");
        for (int c = 0; c < n; ++c) {
            s += QStringLiteral("<td bgcolor=") + ATableBack + QStringLiteral(">");
            // Column anchors are written in the first row only; every row gets its own row anchor.
            if (r == 0)
                s += QStringLiteral("<a name=") + quote + QStringLiteral("col") + IntToStr(c) +
                     quote + QStringLiteral("></a>");
            s += ATableFont + HtmlEscapeText(GetColValue(r, c)) + QStringLiteral("</td>");
        }
        s += QStringLiteral("</tr>") + crlf;
    }
    s += QStringLiteral("</table>") + crlf;
    return true;
}

bool TZeph_listbox::ExportHtmlText(QString& s) const {
    return ExportHtmlText(s, {}, QStringLiteral("<font size=2 color=#ffffff>"),
                          QStringLiteral("#333333"), QStringLiteral("<font size=2 color=#000000>"),
                          QStringLiteral("#ffffff"));
}

int TZeph_listbox::Find(const QString& text, int from, int step, bool changeIndex) {
    // An empty text finds nothing and leaves FFindPos unchanged; otherwise the match is a
    // case-sensitive substring test.
    if (text.isEmpty()) return -1;
    for (int i = from; i >= 0 && i < count(); i += step) {
        if (item(i)->text().contains(text, Qt::CaseSensitive)) {
            // The hit is remembered so that FindNext and FindPrev carry on from it.
            FFindPos = i;
            if (changeIndex) SetItemIndex(i);
            return i;
        }
    }
    return -1;
}

int TZeph_listbox::FindText(const QString& TextToFind, int AStartFromIndex, bool AChangeIndex) {
    return Find(TextToFind, std::max(0, AStartFromIndex), 1, AChangeIndex);
}

int TZeph_listbox::FindNext(const QString& TextToFind, bool AChangeIndex) {
    return Find(TextToFind, FFindPos + 1, 1, AChangeIndex);
}

int TZeph_listbox::FindPrev(const QString& TextToFind, bool AChangeIndex) {
    // Starts one row above the last hit, but never past the last row.
    return Find(TextToFind, std::min(FFindPos - 1, count() - 1), -1, AChangeIndex);
}

void TZeph_listbox::DrawItem(QPainter& painter, int index, const QRect& rect, bool selected) {
    QFont rowFont = MouseIsOver ? FFontMouseOver : font();
    QColor textColor = FontColor;
    painter.fillRect(rect, MouseIsOver ? MouseOverColor : FColor);
    const int lineHeight = QFontMetrics(rowFont).height();
    // Set again on every row paint from the widget height. For example, 200 pixels with 15-pixel
    // lines gives 13.
    FVisibleLinesCount =
        lineHeight < 1 ? 0 : static_cast<int>(platform::Round(double(height()) / lineHeight));
    // Selection replaces the line stripes; the picture, progress and text are then drawn over it.
    if (selected) {
        painter.fillRect(rect, FLineColorSelected);
        rowFont = FFontSelected;
        textColor = FontSelectedColor;
    } else if (FLineColoring) {
        painter.fillRect(rect, index % 2 != 0 ? FLineColorOdd : FLineColorEven);
    }
    if (!FPicture.isNull()) {
        // Only the part of the picture that overlaps the row is drawn, taken from the same picture
        // rows.
        const QRect d = FPicture.rect().intersected(rect);
        if (!d.isEmpty())
            painter.drawImage(d, FPicture, QRect(0, d.top(), FPicture.width(), d.height()));
    }
    if (FProgressExists) {
        const double x = GetProgress(index);
        if (x > -1) painter.fillRect(ListProgressRect(rect, x), FProgressColor);
    }
    QString text = GetItem(index);
    // Rows starting with the prefix lose it and are drawn in the disabled font and colour.
    if (!FDisableString.isEmpty() && text.startsWith(FDisableString, Qt::CaseSensitive)) {
        rowFont = FFontDisabled;
        textColor = FontDisabledColor;
        text.remove(0, FDisableString.size());
    }
    painter.setFont(rowFont);
    painter.setPen(textColor);
    const QFontMetrics fm(rowFont);
    for (const TZeph_listcell& cell :
         ListRowCells(text, FColumnSeparator, FWidths, FColumnDefaultWidth, rect)) {
        if (cell.text.isEmpty()) continue;
        // A cut text stops a few pixels before its column ends, so that it never runs into
        // the text of the next column.
        const QRect clip =
            cell.clip.isNull() ? rect : cell.clip.adjusted(0, 0, -CellPadding, 0).intersected(rect);
        painter.setClipRect(clip);
        painter.drawText(cell.origin.x(), cell.origin.y() + fm.ascent(), cell.text);
    }
    // Clipping is switched off so that later painting is not left clipped to the last cell.
    painter.setClipping(false);
}

void TZeph_listbox::ScrollFollow(Qt::Orientation orientation, int value) {
    // The flag stops the partner's answer from coming back as a new scroll here.
    if (FBeingSynchronised || FSynchronizedList.isNull()) return;
    FBeingSynchronised = true;
    QScrollBar* bar = orientation == Qt::Vertical ? FSynchronizedList->verticalScrollBar()
                                                  : FSynchronizedList->horizontalScrollBar();
    bar->setValue(value);
    FBeingSynchronised = false;
}

void TZeph_listbox::WheelTurn(int delta) {
    if (FBeingSynchronised) return;
    FBeingSynchronised = true;
    // The partner turns first, while the flag is set, so its call back here returns at once.
    if (!FSynchronizedList.isNull()) FSynchronizedList->WheelTurn(delta);
    // With MouseMoveIndex set, a positive delta moves the selection up one row and a negative one
    // down one row, never past either end.
    if (MouseMoveIndex) {
        const int row = ItemIndex();
        if (delta > 0 && row > 0)
            SetItemIndex(row - 1);
        else if (delta < 0 && row < count() - 1)
            SetItemIndex(row + 1);
    }
    FBeingSynchronised = false;
}

void TZeph_listbox::wheelEvent(QWheelEvent* event) {
    WheelTurn(event->angleDelta().y());
    QListWidget::wheelEvent(event);
}

void TZeph_listbox::Click() {
    if (!FSynchronizedList.isNull() && !FBeingSynchronised) {
        FBeingSynchronised = true;
        // The partner follows only if it has more rows than this list's selected index. It takes
        // the same top row and selection and runs its own Click, which the flag keeps from calling
        // back.
        if (ItemIndex() < FSynchronizedList->count()) {
            FSynchronizedList->SetTopIndex(TopIndex());
            FSynchronizedList->SetItemIndex(ItemIndex());
            FSynchronizedList->Click();
        }
        FBeingSynchronised = false;
    }
    if (OnClick) OnClick(this);
    // The check mark toggles after OnClick, and only when a row is selected.
    if (CheckOnClick && ItemIndex() >= 0) Checked(ItemIndex(), !Checked(ItemIndex()));
}

void TZeph_listbox::mouseReleaseEvent(QMouseEvent* event) {
    QListWidget::mouseReleaseEvent(event);
    // A click needs a left-button release over a row; releases on empty space do not count.
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
        Click();
    Repaint();
}

void TZeph_listbox::keyPressEvent(QKeyEvent* event) {
    const int before = ItemIndex();
    QListWidget::keyPressEvent(event);
    // Keyboard moves act as clicks only when the selected row changed.
    if (ItemIndex() != before) Click();
    Repaint();
}

void TZeph_listbox::enterEvent(QEnterEvent* event) {
    // The hover flag switches every row to the hover colour and font, so the whole list repaints.
    MouseIsOver = true;
    if (OnMouseEnter) OnMouseEnter(this);
    Repaint();
    QListWidget::enterEvent(event);
}

void TZeph_listbox::leaveEvent(QEvent* event) {
    MouseIsOver = false;
    if (OnMouseLeave) OnMouseLeave(this);
    Repaint();
    QListWidget::leaveEvent(event);
}
