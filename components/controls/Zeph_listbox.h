#pragma once
// TZeph_listbox: a list box whose every line is a row of columns. The line text is cut at
// ColumnSeparator ("||"; the application writes it after every column, the last one too) and
// each piece is drawn in its own column; a line that begins with DisableString ("<!--") is drawn
// in FontDisabled with the marker hidden. Rows alternate LineColorOdd / LineColorEven, the
// selected row takes LineColorSelected. Cell texts are always drawn as plain text.
// Besides drawing it offers per-row progress bars and check states, sorting by a column,
// scrolling in step with a partner list, HTML export and text search.

#include "platform/stringlist.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QListWidget>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

class QHeaderView;

// Where one piece of a row is drawn: its text, the point of its text and, for columns inside
// the column count, the clip rectangle (an empty clip means drawn unclipped).
struct TZeph_listcell {
    QString text;
    QPoint origin;
    QRect clip;
};

// The pieces of one row inside the rectangle (L, T, R, B), as the list box draws them. A line
// without separator is one piece at (L, T); the remainder after the last separator is the final
// piece (empty with the application's trailing separator).
QVector<TZeph_listcell> ListRowCells(const QString& text, const QString& separator,
                                     const QVector<int>& widths, int defaultWidth,
                                     const QRect& rect);

// The filled part of a row's progress bar for a value of 0..100 in the row rectangle.
QRect ListProgressRect(const QRect& rect, double percent);

// Escapes a text for an HTML element's content.
QString HtmlEscapeText(const QString& text);

class TZeph_listbox : public QListWidget {
    Q_OBJECT
public:
    explicit TZeph_listbox(QWidget* parent = nullptr);
    ~TZeph_listbox() override;

    QString Version;

    // Looks.
    QColor LineColorSelected() const { return FLineColorSelected; }
    void SetLineColorSelected(const QColor& c);
    bool LineColoring() const { return FLineColoring; }
    void SetLineColoring(bool on);
    QColor LineColorOdd() const { return FLineColorOdd; }
    void SetLineColorOdd(const QColor& c);
    QColor LineColorEven() const { return FLineColorEven; }
    void SetLineColorEven(const QColor& c);
    QColor Color() const { return FColor; }
    void SetColor(const QColor& c);
    bool MouseIsOver = false;
    QColor MouseOverColor;
    QFont FontMouseOver() const { return FFontMouseOver; }
    void SetFontMouseOver(const QFont& f);
    QFont FontSelected() const { return FFontSelected; }
    void SetFontSelected(const QFont& f);
    QFont FontDisabled() const { return FFontDisabled; }
    void SetFontDisabled(const QFont& f);
    // FontMouseOver, FontSelected and FontDisabled start as copies of the list's font and follow
    // it (the font a list takes from its window comes after its creation), each until it is set
    // on its own.
    // Text colours that go with the fonts above (a font of the original carries its colour).
    QColor FontColor = Qt::black;
    QColor FontSelectedColor = Qt::black;
    QColor FontDisabledColor = Qt::gray;
    QString DisableString() const { return FDisableString; }
    void SetDisableString(const QString& s);
    QImage Picture() const { return FPicture; }
    void SetPicture(const QImage& image);
    bool ProgressExists() const { return FProgressExists; }
    void SetProgressExists(bool on);
    QColor ProgressColor() const { return FProgressColor; }
    void SetProgressColor(const QColor& c);
    QString ColumnSeparator() const { return FColumnSeparator; }
    void SetColumnSeparator(const QString& s);
    int ColumnDefaultWidth() const { return FColumnDefaultWidth; }
    void SetColumnDefaultWidth(int w);
    bool Checklist() const { return FChecklist; }
    void SetChecklist(bool on);
    bool CheckOnClick = false;
    bool MouseMoveIndex = false;
    int VisibleLinesCount() const { return FVisibleLinesCount; }

    // The partner that scrolls in step; held weakly, so it may be destroyed at any time.
    TZeph_listbox* SynchronizedList() const { return FSynchronizedList; }
    void SetSynchronizedList(TZeph_listbox* other) { FSynchronizedList = other; }

    // Column count: reading gives the most separators of any row when the rows hold separators
    // (decided by the last row), else the stored count.
    int Columns() const;
    void SetColumns(int count);

    std::function<void(TZeph_listbox*)> OnMouseEnter;
    std::function<void(TZeph_listbox*)> OnMouseLeave;
    std::function<void(TZeph_listbox*)> OnClick;

    // Lines as the string list of the original: the text of every row.
    int Count() const { return count(); }
    int AddLine(const QString& line);
    void SetLines(const QStringList& lines);
    // Replaces the lines row by row: rows that stay keep their place, the selection stays on its
    // row and the list keeps its scroll position (rows past the new end go, new rows are added
    // at the end).
    void UpdateLines(const QStringList& lines);
    QStringList Lines() const;
    // The selected row (-1 when none). The row that merely has the keyboard focus, as the list
    // gives it when it takes the focus, is not selected until the user picks it.
    int ItemIndex() const;
    // Selects the row (-1: nothing).
    void SetItemIndex(int row);
    int TopIndex() const;
    void SetTopIndex(int row);

    QString GetColValue(int index, int column) const;
    bool SetColValue(int index, int column, const QString& value);
    bool SetColValue(int index, int column, int value);
    bool SetColValue(int index, int column, double value);
    bool SetColWidth(int column, int width);
    int GetColWidth(int column) const;
    int CountColumns(int row) const;
    void FormatColumns(const QHeaderView* hdr);
    void RefreshWidths(int AExtraSpace);
    // Orders the rows by one column's texts, compared by code units (so 10 comes before 9). With
    // AsDatetimeString two cells that both hold a date and time compare as the number texts of
    // their dates. Rows of equal cells may change places.
    void SortByColumn(int col, bool ascending, bool AsDatetimeString);
    void QuickSort(int First, int Last);
    void GetSelected(platform::TStringList& List) const;
    bool MoveItemUp(int pos);
    bool MoveItemDown(int pos);

    QString GetItem(int index) const;
    int GetItemAsInt(int AIndex) const;
    int64_t GetItemAsInt64(int AIndex) const;
    double GetItemAsFloat(int AIndex) const;
    int GetNameIndex(const QString& Aname) const;
    QString GetName(int index) const;
    int GetNameAsInt(int AIndex) const;
    int GetNameAsInt64(int AIndex) const;
    double GetNameAsFloat(int AIndex) const;
    int GetValueIndex(const QString& value) const;
    int GetValueIndex(int64_t value) const;
    int GetValueIndex(double value) const;
    QString GetValue(int AIndex) const;
    QString GetValue(const QString& AName) const;
    int64_t GetValueAsInt64(int AIndex) const;
    int64_t GetValueAsInt64(const QString& AName) const;
    int GetValueAsInt(int AIndex) const;
    int GetValueAsInt(const QString& AName) const;
    double GetValueAsFloat(int AIndex) const;
    double GetValueAsFloat(const QString& AName) const;

    void SetProgress(int item, double position);
    double GetProgress(int item) const;
    void DeleteProgress(int item);
    bool Checked(int AIndex);
    void Checked(int AIndex, bool ABoolean);

    // Writes the rows as an HTML table into s. Every cell and label is escaped; the font texts
    // and colours are the caller's own markup. Always true.
    bool ExportHtmlText(QString& s, const QStringList& Labels, const QString& AHeaderFont,
                        const QString& AHeaderBack, const QString& ATableFont,
                        const QString& ATableBack) const;
    bool ExportHtmlText(QString& s) const;

    int FindText(const QString& TextToFind, int AStartFromIndex, bool AChangeIndex);
    int FindNext(const QString& TextToFind, bool AChangeIndex);
    int FindPrev(const QString& TextToFind, bool AChangeIndex);

    // Draws one row (rectangle in the painter's coordinates).
    void DrawItem(QPainter& painter, int index, const QRect& rect, bool selected);
    // Runs the click handling: partner follows, OnClick, CheckOnClick.
    void Click();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Searches from row from in steps of step (1 or -1).
    int Find(const QString& text, int from, int step, bool changeIndex);
    void ScrollFollow(Qt::Orientation orientation, int value);
    void WheelTurn(int delta);
    void Exchange(int a, int b);
    void FitChecks();
    int FindProgress(int item) const;
    void Repaint();

    QColor FLineColorSelected = Qt::yellow;
    bool FLineColoring = true;
    QColor FLineColorOdd = QColor(0xCC, 0xCC, 0xCC);
    QColor FLineColorEven = Qt::white;
    QColor FColor = Qt::white;
    QFont FFontMouseOver, FFontSelected, FFontDisabled;
    bool FOwnFontMouseOver = false, FOwnFontSelected = false, FOwnFontDisabled = false;
    QString FDisableString = QStringLiteral("<!--");
    QImage FPicture;
    bool FProgressExists = false;
    QColor FProgressColor = QColor(0, 0xFF, 0);
    QString FColumnSeparator = QStringLiteral("||");
    int FColumnDefaultWidth = 92;
    bool FChecklist = false;
    int FVisibleLinesCount = 0;
    QVector<int> FWidths;
    platform::TStringList FProgress; // row=value
    QVector<bool> FChecks;
    int FFindPos = -1;
    bool FBeingSynchronised = false;
    QPointer<TZeph_listbox> FSynchronizedList;
};
