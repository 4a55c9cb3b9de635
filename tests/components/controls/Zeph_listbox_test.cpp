/*
 * Checks a list control whose rows are strings split into columns by "||": reading and writing
 * cells, column counts and widths, sorting, per-row progress and checks, HTML export, searching
 * and name=value lookups. Each ListBoxTest starts from a fresh 300×120 list held by a unique_ptr,
 * so no state passes between tests. SyncTest adds a second list with the same hundred rows and
 * links the two both ways, which the scroll, wheel, click and destruction tests rely on. The
 * painting tests call DrawItem into small images and judge the result by pixel colours, not by the
 * widget on screen.
 */
#include "components/controls/Zeph_listbox.h"
#include "screenshot.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <memory>

namespace {

// The list has no parent and is destroyed with the fixture after each test.
class ListBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        list = std::make_unique<TZeph_listbox>();
        list->resize(300, 120);
    }
    std::unique_ptr<TZeph_listbox> list;
};

TEST_F(ListBoxTest, ColumnValuesOfALine) {
    // The four lines are two columns with a trailing separator, two without one, a line with no
    // separator and one empty column.
    list->SetLines({"a||b||", "a||b", "plain", "||"});
    struct Case {
        int row, col;
        QString want;
    };
    const Case cases[] = {{0, 0, "a"}, {0, 1, "b"},     {0, 2, ""},  {0, 3, ""},
                          {1, 1, "b"}, {2, 0, "plain"}, {2, 1, ""},  {3, 0, ""},
                          {3, 1, ""},  {4, 0, ""},      {-1, 0, ""}, {0, -1, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(list->GetColValue(c.row, c.col), c.want) << c.row << "/" << c.col;
    // CountColumns counts separators, not cells: "a||b" has one separator and "plain" has none.
    EXPECT_EQ(list->CountColumns(0), 2);
    EXPECT_EQ(list->CountColumns(1), 1);
    EXPECT_EQ(list->CountColumns(2), 0);
}

TEST_F(ListBoxTest, SettingAColumnKeepsTheTrailingSeparator) {
    struct Case {
        QString line;
        int col;
        QString value;
        bool ok;
        QString want;
    };
    // SetColValue writes the line back with a closing separator. Writing one column past the last
    // appends it, and anything further is refused with the line left unchanged.
    const Case cases[] = {
        {"a||b||", 1, "x", true, "a||x||"},    {"a||b", 1, "x", true, "a||x||"},
        {"a||b||", 2, "c", true, "a||b||c||"}, {"a||b||", 5, "c", false, "a||b||"},
        {"a||b||", 0, "", true, "||b||"},
    };
    for (const Case& c : cases) {
        list->SetLines({c.line});
        EXPECT_EQ(list->SetColValue(0, c.col, c.value), c.ok) << c.line.toStdString();
        EXPECT_EQ(list->GetItem(0), c.want) << c.line.toStdString();
    }
    // Row 3 does not exist in the one-line list.
    EXPECT_FALSE(list->SetColValue(3, 0, QStringLiteral("x")));
    list->SetLines({"a||b||"});
    // The integer overload writes 42 as its decimal text.
    EXPECT_TRUE(list->SetColValue(0, 1, 42));
    EXPECT_EQ(list->GetItem(0), "a||42||");
}

TEST_F(ListBoxTest, ColumnCountAndWidths) {
    list->SetColumns(2);
    // Width indexes run from 0 to Columns()−1. Outside that range the setter fails and the getter
    // returns −1.
    EXPECT_TRUE(list->SetColWidth(0, 50));
    EXPECT_TRUE(list->SetColWidth(1, 60));
    EXPECT_FALSE(list->SetColWidth(-1, 50));
    EXPECT_FALSE(list->SetColWidth(2, 50));
    EXPECT_EQ(list->GetColWidth(2), -1);
    list->SetColumns(4);
    EXPECT_EQ(list->GetColWidth(0), 50);
    EXPECT_EQ(list->GetColWidth(1), 60);
    // Growing from two to four columns keeps the two set widths and gives each new column 92.
    EXPECT_EQ(list->GetColWidth(2), 92);
    EXPECT_EQ(list->GetColWidth(3), 92);
    EXPECT_EQ(list->Columns(), 4);
    list->SetColumns(1);
    EXPECT_EQ(list->GetColWidth(1), -1);
    // A negative count leaves no columns at all.
    list->SetColumns(-3);
    EXPECT_EQ(list->GetColWidth(0), -1);
    EXPECT_EQ(list->Columns(), 0);

    QStandardItemModel model(0, 3);
    QHeaderView header(Qt::Horizontal);
    header.setModel(&model);
    header.resizeSection(0, 30);
    header.resizeSection(2, 70);
    // FormatColumns takes its column count and widths from the header's three sections, so a
    // fourth column no longer exists.
    list->FormatColumns(&header);
    EXPECT_EQ(list->GetColWidth(0), 30);
    EXPECT_EQ(list->GetColWidth(2), 70);
    EXPECT_EQ(list->GetColWidth(3), -1);
    list->SetLines({"a||b||c||", "x||"});
    // With "a||b||c||" and "x||", the first row's three separators set the count.
    EXPECT_EQ(list->Columns(), 3); // the rows hold separators: the most of any row
}

TEST_F(ListBoxTest, SortsTextsByCodeUnitsAndDatesByDate) {
    struct Case {
        QStringList cells;
        bool ascending, asDate;
        QStringList want;
    };
    // Texts compare by UTF-16 code units, so "B" (0x42) sorts before "a" and "10" before "9". The
    // date flag compares two cells by date only when both parse as dates.
    const Case cases[] = {
        // Numbers are texts too: 10 before 9.
        {{"10", "9", "100", "2"}, true, false, {"10", "100", "2", "9"}},
        {{"10", "9", "100", "2"}, false, false, {"9", "2", "100", "10"}},
        {{"1,5", "-3", "0,25"}, true, false, {"-3", "0,25", "1,5"}},
        {{"2024-02-01", "2023-12-31", "2024-01-15 10:00:00"},
         true,
         true,
         {"2023-12-31", "2024-01-15 10:00:00", "2024-02-01"}},
        // A date by its date, where its text would sort it the other way.
        {{"2024-01-15", "2024-1-5"}, true, true, {"2024-1-5", "2024-01-15"}},
        {{"2024-01-15", "2024-1-5"}, true, false, {"2024-01-15", "2024-1-5"}},
        {{"2024-01-15", "2024-1-5"}, false, true, {"2024-01-15", "2024-1-5"}},
        // A date and a text compare as texts.
        {{"2024-01-15", "x", "2023-12-31"}, true, true, {"2023-12-31", "2024-01-15", "x"}},
        {{"b", "B", "a"}, true, false, {"B", "a", "b"}},
        {{"x", "10", "9", "1a", "2"}, true, false, {"10", "1a", "2", "9", "x"}},
    };
    for (const Case& c : cases) {
        QStringList lines;
        // Each test cell goes into column 1, behind a fixed "r" in column 0.
        for (const QString& cell : c.cells) lines << "r||" + cell + "||";
        list->SetLines(lines);
        list->SortByColumn(1, c.ascending, c.asDate);
        QStringList got;
        for (int i = 0; i < list->Count(); ++i) got << list->GetColValue(i, 1);
        EXPECT_EQ(got, c.want) << c.cells.join(' ').toStdString();
    }
    // Each row is exchanged with every later one that belongs before it, so rows of equal
    // cells may change places.
    list->SetLines({"b||1||", "b||2||", "a||3||"});
    list->SortByColumn(0, true, false);
    // Trace: b1 against b2 stays, b1 against a3 swaps to a3, b2, b1, and b2 against b1 are equal
    // and stay, so the two b rows end up reversed.
    EXPECT_EQ(list->Lines(), (QStringList{"a||3||", "b||2||", "b||1||"}));
}

TEST_F(ListBoxTest, SortAndMovesCarryProgressAndObjectsButNotChecks) {
    // "b||" starts in row 0 with user data 7, progress 70 and a check.
    list->SetLines({"b||", "a||", "c||"});
    list->SetProgressExists(true);
    list->item(0)->setData(Qt::UserRole, 7);
    list->SetProgress(0, 70);
    list->Checked(0, true);
    list->SortByColumn(0, true, false);
    EXPECT_EQ(list->GetItem(1), "b||");
    EXPECT_EQ(list->item(1)->data(Qt::UserRole).toInt(), 7);
    EXPECT_EQ(list->GetProgress(1), 70);
    EXPECT_EQ(list->GetProgress(0), -1);
    // After the sort "b||" sits in row 1 with its data and progress, while the check stays on row
    // 0, which now holds "a||".
    EXPECT_TRUE(list->Checked(0));
    EXPECT_FALSE(list->Checked(1));

    // The first row cannot move up and the last cannot move down.
    EXPECT_FALSE(list->MoveItemUp(0));
    EXPECT_FALSE(list->MoveItemDown(2));
    EXPECT_TRUE(list->MoveItemUp(1));
    EXPECT_EQ(list->Lines(), (QStringList{"b||", "a||", "c||"}));
    // Moving row 1 up swaps it with row 0, so the 70 goes back to row 0 along with "b||".
    EXPECT_EQ(list->GetProgress(0), 70);
}

TEST_F(ListBoxTest, ProgressAndChecksStayInRange) {
    list->SetLines({"a", "b"});
    // Progress is clamped to 0–100, a row past the end is ignored, and −1 means the row has no
    // progress.
    list->SetProgress(0, 150);
    list->SetProgress(1, -5);
    list->SetProgress(2, 50);
    EXPECT_EQ(list->GetProgress(0), 100);
    EXPECT_EQ(list->GetProgress(1), 0);
    EXPECT_EQ(list->GetProgress(2), -1);
    list->DeleteProgress(0);
    EXPECT_EQ(list->GetProgress(0), -1);
    // Checking a row that does not exist has no effect, and reading it gives false.
    list->Checked(5, true);
    EXPECT_FALSE(list->Checked(5));
    EXPECT_FALSE(list->Checked(-1));
    list->CheckOnClick = true;
    list->SetItemIndex(1);
    // With CheckOnClick set, a click checks the current row.
    list->Click();
    EXPECT_TRUE(list->Checked(1));
}

TEST_F(ListBoxTest, HtmlExportEscapesEveryCell) {
    QString html;
    list->ExportHtmlText(html);
    // With no rows there is nothing to write between the table's opening and closing tags, and
    // each tag ends in CR LF.
    EXPECT_EQ(html, "<table width=100% border=0>\r\n</table>\r\n"); // empty list: no row read

    list->SetLines({"<b>x</b>||a&b||", "\"q\"||<script>||"});
    // The font tags and colours are written as given, while the header and cell texts are
    // HTML-escaped.
    ASSERT_TRUE(list->ExportHtmlText(html, {"<Name>"}, "<font>", "#333333", "<f>", "#ffffff"));
    EXPECT_FALSE(html.contains("<b>x"));
    EXPECT_FALSE(html.contains("<script>"));
    EXPECT_FALSE(html.contains("<Name>"));
    EXPECT_TRUE(
        html.contains("<td bgcolor=#ffffff><a name=\"col0\"></a><f>&lt;b&gt;x&lt;/b&gt;</td>"));
    EXPECT_TRUE(html.contains("<f>a&amp;b</td>"));
    EXPECT_TRUE(
        html.contains("<tr><a name=\"row1\"></a><td bgcolor=#ffffff><f>&quot;q&quot;</td>"));
    // The header row uses the header font tag and the #333333 background, and is closed with </tr>
    // and CR LF.
    EXPECT_TRUE(html.contains("<td bgcolor=#333333><font>&lt;Name&gt;</td></tr>\r\n"));
}

TEST_F(ListBoxTest, SearchMovesTheFindPosition) {
    EXPECT_EQ(list->FindPrev("a", false), -1);
    list->SetLines({"alpha", "beta", "gamma", "Alpha"});
    // Each hit moves the find position, so the next search starts after it, and a miss leaves the
    // position where it was.
    EXPECT_EQ(list->FindNext("a", false), 0);
    EXPECT_EQ(list->FindNext("a", true), 1);
    // The call with true also made row 1 the current row.
    EXPECT_EQ(list->ItemIndex(), 1);
    EXPECT_EQ(list->FindNext("Al", false), 3);
    EXPECT_EQ(list->FindNext("zzz", false), -1);
    // The failed "zzz" search left the position at 3, so the backward search finds "gamma" at 2.
    EXPECT_EQ(list->FindPrev("a", false), 2);
    // An empty search text, or a start past the last row, finds nothing.
    EXPECT_EQ(list->FindText("", 0, false), -1);
    EXPECT_EQ(list->FindText("a", 9, false), -1);
}

TEST_F(ListBoxTest, NameAndValueLookups) {
    list->SetLines({"x=1", "y=2,5", "x=3", "12"});
    EXPECT_EQ(list->GetNameIndex("y"), 1);
    // Names are matched case-sensitively.
    EXPECT_EQ(list->GetNameIndex("Y"), -1);
    // Row 2 is "x=3", but the value is looked up through its name x, which first appears in row 0.
    EXPECT_EQ(list->GetValue(2), "1"); // through the name: the first x
    // The comma in "2,5" is read as the decimal separator.
    EXPECT_EQ(list->GetValueAsFloat("y"), 2.5);
    // GetValueIndex gives the first row whose value is 1.
    EXPECT_EQ(list->GetValueIndex(int64_t(1)), 0);
    EXPECT_EQ(list->GetItemAsInt(3), 12);
    // A row that is not a number, or a row that does not exist, reads as 0.
    EXPECT_EQ(list->GetItemAsInt(0), 0);
    EXPECT_EQ(list->GetItemAsInt(9), 0);
}

TEST(ListRowCells, ColumnsInsideTheCountAreClippedOthersAdvanceByTheDefault) {
    const QRect row(10, 20, 400, 16);
    // Trace: the first cell starts 1 pixel in at 11 and is clipped to its width of 50, from 10.
    // The second starts at 10+50+1 = 61 and is clipped to 60 pixels from 60. The third lies beyond
    // the two widths, so it is not clipped and starts at 60+60 = 120. The fourth, the empty text
    // after the last separator, starts 92 further on at 212.
    const auto cells = ListRowCells("a||b||c||", "||", {50, 60}, 92, row);
    ASSERT_EQ(cells.size(), 4);
    EXPECT_EQ(cells[0].origin, QPoint(11, 20));
    EXPECT_EQ(cells[0].clip, QRect(10, 20, 50, 16));
    EXPECT_EQ(cells[1].origin, QPoint(61, 20));
    EXPECT_EQ(cells[1].clip, QRect(60, 20, 60, 16));
    EXPECT_EQ(cells[2].origin, QPoint(120, 20));
    EXPECT_TRUE(cells[2].clip.isNull());
    EXPECT_EQ(cells[3].origin, QPoint(212, 20));
    EXPECT_EQ(cells[3].text, "");
    // A line with no separator is one cell at the row's own left edge, without the 1-pixel inset.
    const auto whole = ListRowCells("no separator", "||", {50}, 92, row);
    ASSERT_EQ(whole.size(), 1);
    EXPECT_EQ(whole[0].origin, QPoint(10, 20));
    // 25 % of 200 pixels gives a bar 50 pixels wide, and 0 % gives an empty one.
    EXPECT_EQ(ListProgressRect(QRect(0, 0, 200, 10), 25), QRect(0, 0, 50, 10));
    EXPECT_TRUE(ListProgressRect(QRect(0, 0, 200, 10), 0).isEmpty());
}

class SyncTest : public ListBoxTest {
protected:
    void SetUp() override {
        ListBoxTest::SetUp();
        other = std::make_unique<TZeph_listbox>();
        other->resize(300, 120);
        QStringList lines;
        // A hundred rows are more than 120 pixels can show, so both vertical scroll bars have a
        // range to move in.
        for (int i = 0; i < 100; ++i) lines << QString::number(i) + "||";
        list->SetLines(lines);
        other->SetLines(lines);
        list->show();
        other->show();
        // The lists are linked both ways, so each forwards its scrolling and selection to the
        // other.
        list->SetSynchronizedList(other.get());
        other->SetSynchronizedList(list.get());
    }
    std::unique_ptr<TZeph_listbox> other;
};

TEST_F(SyncTest, ScrollingFollowsWithoutEcho) {
    int otherMoves = 0, ownMoves = 0;
    QObject::connect(other->verticalScrollBar(), &QScrollBar::valueChanged,
                     [&](int) { ++otherMoves; });
    QObject::connect(list->verticalScrollBar(), &QScrollBar::valueChanged,
                     [&](int) { ++ownMoves; });
    list->verticalScrollBar()->setValue(10);
    EXPECT_EQ(other->verticalScrollBar()->value(), 10);
    // Each bar changes once: the partner follows and does not send the move back.
    EXPECT_EQ(otherMoves, 1);
    EXPECT_EQ(ownMoves, 1);
    other->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(list->verticalScrollBar()->value(), other->verticalScrollBar()->value());
    EXPECT_EQ(ownMoves, 2);
}

TEST_F(SyncTest, WheelMovesBothSelectionsOneRowAndStopsAtTheEnds) {
    list->MouseMoveIndex = true;
    other->MouseMoveIndex = true;
    list->SetItemIndex(99);
    other->SetItemIndex(0);
    // The events go to this list's viewport only, and the partner moves because of the link.
    auto wheel = [&](int delta) {
        QWheelEvent ev(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &ev);
    };
    wheel(-120);
    // This list is already on its last row, so scrolling down cannot move it, while the partner
    // goes from 0 to 1.
    EXPECT_EQ(list->ItemIndex(), 99);
    EXPECT_EQ(other->ItemIndex(), 1);
    wheel(120);
    wheel(120);
    // Two steps up take this list from 99 to 97, and the partner stops at row 0.
    EXPECT_EQ(list->ItemIndex(), 97);
    EXPECT_EQ(other->ItemIndex(), 0);
}

TEST_F(SyncTest, ClickSelectsTheSameRowInThePartner) {
    int clicks = 0;
    other->OnClick = [&](TZeph_listbox*) { ++clicks; };
    list->SetItemIndex(42);
    list->Click();
    EXPECT_EQ(other->ItemIndex(), 42);
    // The partner takes row 42 and fires its own OnClick once.
    EXPECT_EQ(clicks, 1);
}

TEST_F(SyncTest, DestroyedPartnerIsNoLongerReached) {
    other.reset();
    // Destroying the partner clears the link, so the clicks and scrolling that follow stay in this
    // list.
    EXPECT_EQ(list->SynchronizedList(), nullptr);
    list->SetItemIndex(3);
    list->Click();
    list->verticalScrollBar()->setValue(20);
    EXPECT_EQ(list->verticalScrollBar()->value(), 20);
}

TEST_F(ListBoxTest, SideFontsFollowTheListsFontUntilSetOnTheirOwn) {
    // A list made before its window: the window's font reaches it later.
    QWidget window;
    QFont small = window.font();
    small.setPointSize(7);
    window.setFont(small);
    // The list is made without a parent and only gets the window's 7-point font when setParent is
    // called.
    auto* child = new TZeph_listbox;
    child->setParent(&window);
    EXPECT_EQ(child->font().pointSize(), 7);
    EXPECT_EQ(child->FontSelected(), child->font());
    EXPECT_EQ(child->FontMouseOver(), child->font());
    EXPECT_EQ(child->FontDisabled(), child->font());
    QFont bold = small;
    bold.setBold(true);
    child->SetFontSelected(bold);
    small.setPointSize(9);
    window.setFont(small);
    EXPECT_EQ(child->FontSelected(), bold); // set on its own: it stays
    // The mouse-over font, never set on its own, follows the window's change to 9 points.
    EXPECT_EQ(child->FontMouseOver().pointSize(), 9);
}

TEST_F(ListBoxTest, TakingTheFocusSelectsNoRow) {
    list->SetLines({"a||", "b||", "c||"});
    QWidget other;
    other.show();
    list->show();
    // Tab focus alone selects nothing, so the list stays at index −1 until a key moves through it.
    list->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(list->ItemIndex(), -1);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    // A key that moves through the list picks a row.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(list.get(), &down);
    EXPECT_GE(list->ItemIndex(), 0);
    EXPECT_EQ(list->selectedItems().size(), 1);
    // Setting index −1 clears the selection as well as the current row.
    list->SetItemIndex(-1);
    EXPECT_EQ(list->ItemIndex(), -1);
    EXPECT_TRUE(list->selectedItems().isEmpty());
}

TEST_F(ListBoxTest, UpdatingLinesKeepsRowsScrollAndSelection) {
    QStringList lines;
    for (int i = 0; i < 100; ++i) lines << QString::number(i) + "||a||";
    list->SetLines(lines);
    list->show();
    QApplication::processEvents();
    // Row 60 is far below the rows that fit in 120 pixels, so selecting it can scroll the list.
    // The bar is set back to 50 after the selection for that reason.
    list->verticalScrollBar()->setValue(50);
    list->SetItemIndex(60);
    list->verticalScrollBar()->setValue(50);
    for (QString& line : lines) line.replace("||a||", "||b||");
    lines.removeLast();
    // The update changes every text and drops the last row, and the test then checks that the
    // scroll position and row 60 are kept.
    list->UpdateLines(lines);
    QApplication::processEvents();
    EXPECT_EQ(list->Lines(), lines);
    EXPECT_EQ(list->verticalScrollBar()->value(), 50);
    EXPECT_EQ(list->ItemIndex(), 60);
    lines = QStringList{"x||", "y||"};
    // Shrinking from 99 rows to 2 and then growing to 3 must still leave exactly the given lines.
    list->UpdateLines(lines);
    EXPECT_EQ(list->Lines(), lines);
    lines << "z||";
    list->UpdateLines(lines);
    EXPECT_EQ(list->Lines(), lines);
}

// Paints one row into an image and reads the background at its right end.
QColor RowBackground(TZeph_listbox& list, int row, bool selected) {
    // The image is never filled, so the pixel read back is only what DrawItem paints there.
    QImage image(200, 16, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    list.DrawItem(p, row, image.rect(), selected);
    p.end();
    return image.pixelColor(199, 8);
}

TEST_F(ListBoxTest, RowColoursFollowIndexSelectionAndColoring) {
    list->SetLines({"a||", "b||", "c||", "d||", "e||"});
    list->SetLineColorOdd(QColor(1, 2, 3));
    list->SetLineColorEven(QColor(4, 5, 6));
    // Rows count from 0, so row 3 takes the odd colour and row 4 the even one.
    EXPECT_EQ(RowBackground(*list, 3, false), QColor(1, 2, 3));
    EXPECT_EQ(RowBackground(*list, 4, false), QColor(4, 5, 6));
    // A selected row is painted yellow, whatever its odd or even colour.
    EXPECT_EQ(RowBackground(*list, 3, true), QColor(Qt::yellow));
    list->SetLineColoring(false);
    list->SetColor(QColor(7, 8, 9));
    // With line colouring off, every row takes the list's plain colour.
    EXPECT_EQ(RowBackground(*list, 3, false), QColor(7, 8, 9));
}

TEST_F(ListBoxTest, DisabledLineIsDrawnWithoutItsMarker) {
    list->SetColumns(2);
    list->FontDisabledColor = QColor(255, 0, 0);
    list->FontColor = QColor(0, 0, 255);
    // The "<!--" prefix marks the first line as disabled, so it is drawn in the red disabled
    // colour and not in the blue font colour.
    list->SetLines({"<!--a||b||", "a||b||"});
    auto inkOf = [&](int row) {
        QImage image(200, 16, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        list->DrawItem(p, row, image.rect(), false);
        p.end();
        int red = 0, blue = 0, firstInk = -1;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y) {
                const QColor c = image.pixelColor(x, y);
                // A pixel counts as red or blue only when that channel is strong and the other two
                // are weak, which leaves out the background and blended edge pixels.
                if (c.red() > 150 && c.green() < 100 && c.blue() < 100) ++red;
                if (c.blue() > 150 && c.red() < 100 && c.green() < 100) ++blue;
                // firstInk is the first column holding a pixel that is clearly red or clearly
                // blue, but not both.
                if ((c.red() > 150) != (c.blue() > 150) && c.green() < 100 && firstInk < 0)
                    firstInk = x;
            }
        return std::tuple(red, blue, firstInk);
    };
    const auto [red0, blue0, first0] = inkOf(0);
    const auto [red1, blue1, first1] = inkOf(1);
    EXPECT_GT(red0, 0);
    EXPECT_EQ(blue0, 0);
    EXPECT_GT(blue1, 0);
    EXPECT_EQ(red1, 0);
    // Both rows start their ink in the same column, so the marker is not drawn and takes no room.
    EXPECT_EQ(first0, first1); // the marker takes no room
}

TEST_F(ListBoxTest, CellsShowTheirMarkupAsText) {
    // Ink columns of a row: markup drawn as text takes the room of its characters.
    auto inkColumns = [&](const QString& line) {
        list->SetLines({line});
        QImage image(300, 16, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        list->DrawItem(p, 0, image.rect(), false);
        p.end();
        int columns = 0;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixelColor(x, y).lightness() < 100) {
                    ++columns;
                    break;
                }
        return columns;
    };
    const int plain = inkColumns("x||");
    const int marked = inkColumns("<b>x</b>||");
    EXPECT_GT(plain, 0);
    // "<b>x</b>" drawn as text has eight characters against one, so it covers well over four times
    // the columns.
    EXPECT_GT(marked, 4 * plain);
}

TEST_F(ListBoxTest, Screenshot) {
    list->resize(320, 140);
    list->SetColumns(3);
    list->SetColWidth(0, 90);
    list->SetColWidth(1, 120);
    list->SetColWidth(2, 80);
    list->SetLines({"carol||/pub/<b>x</b>||12||", "alice||/home/alice||9||",
                    "<!--bob||/disabled||100||", "dave||/srv||10||"});
    // The third column is sorted as text: "10", "100", "12", "9". That puts dave, bob, carol and
    // alice in that order, so the selected row 1 is the disabled bob line and row 3, alice, gets
    // 40 %.
    list->SortByColumn(2, true, false);
    list->SetProgressExists(true);
    list->SetProgress(3, 40);
    list->SetItemIndex(1);
    // Only a non-empty result from the screenshot helper is checked.
    EXPECT_FALSE(testsupport::SaveScreenshot(list.get(), "listbox", "sorted_selected").isEmpty());
}

} // namespace
