// control-gallery <folder>: one picture per control of the component library, each showing the
// control in its main states side by side. Run offscreen (QT_QPA_PLATFORM=offscreen).

#include "components/controls/Zeph_checkbox.h"
#include "components/controls/Zeph_edit.h"
#include "components/controls/Zeph_gradient.h"
#include "components/controls/Zeph_grbutton.h"
#include "components/controls/Zeph_label.h"
#include "components/controls/Zeph_listbox.h"
#include "components/controls/Zeph_memo.h"
#include "components/controls/Zeph_progressbar.h"
#include "components/controls/Zeph_richedit.h"
#include "components/controls/Zeph_statusbar.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <cstdio>
#include <memory>

namespace {

// A page of the gallery: each state in a row, its name on the left.
class TPage {
public:
    // The host lives as long as the page; auto-fill with a light grey window colour gives every
    // picture the same background, and the grid is owned by the host through its parent.
    explicit TPage(const QString& title) : FHost(std::make_unique<QWidget>()) {
        FHost->setWindowTitle(title);
        FHost->setAutoFillBackground(true);
        QPalette p = FHost->palette();
        p.setColor(QPalette::Window, QColor(0xEC, 0xEC, 0xEC));
        FHost->setPalette(p);
        FGrid = new QGridLayout(FHost.get());
        FGrid->setHorizontalSpacing(12);
        FGrid->setVerticalSpacing(8);
    }
    // Adds the control (owned by the page from here on) in a new row, at its size.
    template <class T> T* Add(const QString& state, T* control, int width, int height) {
        // The fixed size is set before layout, so the grid cannot stretch or shrink the control.
        control->setFixedSize(width, height);
        auto* name = new QLabel(state, FHost.get());
        name->setTextFormat(Qt::PlainText);
        // The row is read before anything is added, so the name and the control land together in
        // one row below the earlier ones.
        const int row = FGrid->rowCount();
        FGrid->addWidget(name, row, 0, Qt::AlignTop);
        // Parenting to the host makes the page own the control: it is deleted with FHost.
        control->setParent(FHost.get());
        FGrid->addWidget(control, row, 1, Qt::AlignLeft | Qt::AlignTop);
        return control;
    }
    QWidget* Host() const { return FHost.get(); }
    // Shows the host and processes events so layout and painting settle before grab, writes
    // folder/name.png, prints "wrote" or "FAILED" with the path, and returns whether the save
    // worked.
    bool Save(const QString& folder, const QString& name) {
        FHost->show();
        QApplication::processEvents();
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        const bool ok = FHost->grab().save(path, "PNG");
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
        return ok;
    }

private:
    std::unique_ptr<QWidget> FHost;
    // Owned by FHost through its parent, so it needs no separate delete.
    QGridLayout* FGrid;
};

// Sends a synthetic enter event at (3, 3) so the control draws its mouse-over state without a real
// pointer; sendEvent delivers it at once.
void Enter(QWidget* w) {
    QEnterEvent ev(QPointF(3, 3), QPointF(3, 3), QPointF(w->mapToGlobal(QPoint(3, 3))));
    QApplication::sendEvent(w, &ev);
}

// A left press with no release, so the control is pictured in its pressed state.
void Press(QWidget* w) {
    QMouseEvent ev(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(w->mapToGlobal(QPoint(3, 3))),
                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

// One key press per character, with the character as both key code and text; no release events are
// sent.
void Type(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent ev(QEvent::KeyPress, c.unicode(), Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &ev);
    }
}

// Sends a focus-out event, not a pointer leave, so a control reacts as when focus moves away from
// it.
void Leave(QWidget* w) {
    QFocusEvent ev(QEvent::FocusOut);
    QApplication::sendEvent(w, &ev);
}

// A font with bold style and the given colour; the other fields keep their defaults.
TFont Bold(TColor color) {
    TFont f;
    f.Style = fsBold;
    f.Color = color;
    return f;
}

bool GradientPage(const QString& folder) {
    TPage page(QStringLiteral("TZeph_gradient"));
    const std::pair<const char*, TGradientStyle> styles[] = {
        {"gsHorizontal", gsHorizontal}, {"gsVertical", gsVertical},   {"gsEllipse", gsEllipse},
        {"gsHorCenter", gsHorCenter},   {"gsVerCenter", gsVerCenter},
    };
    // Each gradient style gets its own row, all with the same start and end colours.
    for (const auto& [name, style] : styles) {
        auto* g = page.Add(QString::fromLatin1(name), new TZeph_gradient, 160, 60);
        g->SetColorStart(0x803000);
        g->SetColorEnd(clWhite);
        g->SetGradientStyle(style);
    }
    // One more row shows the elliptic form with a radius of 20.
    auto* round = page.Add(QStringLiteral("Elliptic, radius 20"), new TZeph_gradient, 160, 60);
    round->SetColorStart(clGreen);
    round->SetColorEnd(clYellow);
    round->SetElliptic(true);
    round->SetEllipticRadius(20);
    return page.Save(folder, QStringLiteral("gradient"));
}

// Adds a grey-bordered button in a new row, 100 by 26 unless a size is given.
TZeph_grbutton* Button(TPage& page, const QString& state, const QString& caption, int width = 100,
                       int height = 26) {
    auto* b = page.Add(state, new TZeph_grbutton, width, height);
    b->SetCaption(caption);
    b->SetColorBorder(clGray);
    return b;
}

bool ButtonPage(const QString& folder) {
    TPage page(QStringLiteral("TZeph_grbutton"));
    Button(page, QStringLiteral("up"), QStringLiteral("Apply"));
    // Enter is sent straight to the new button, so only the hover state shows in that row.
    Enter(Button(page, QStringLiteral("mouse over"), QStringLiteral("Apply")));
    auto* down = Button(page, QStringLiteral("down"), QStringLiteral("Apply"));
    // The down row is entered and then pressed, as a real click would be.
    Enter(down);
    Press(down);
    auto* off = Button(page, QStringLiteral("disabled"), QStringLiteral("Apply"));
    off->SetEnabled(false);
    auto* led = Button(page, QStringLiteral("LED on (right)"), QStringLiteral("Server"));
    led->SetLedExists(true);
    led->SetLedState(true);
    auto* ledOff = Button(page, QStringLiteral("LED off, check, left"), QStringLiteral("Log"));
    ledOff->SetLedExists(true);
    ledOff->SetLedStyle(lsCheckBox);
    ledOff->SetLedPosition(lpLeft);
    auto* check = Button(page, QStringLiteral("LED on, check, left"), QStringLiteral("Log"));
    check->SetLedExists(true);
    check->SetLedState(true);
    check->SetLedStyle(lsCheck);
    check->SetLedPosition(lpLeft);
    auto* round = Button(page, QStringLiteral("elliptic, flipped"), QStringLiteral("Close"));
    round->SetElliptic(true);
    round->SetCornerRadius(10);
    round->SetGradinetFlip(true);
    round->SetFont(Bold(clNavy));
    auto* left = Button(page, QStringLiteral("left, top"), QStringLiteral("Browse..."), 140, 34);
    left->SetAlignment(taLeftJustify);
    left->SetVerticalAlignment(taAlignTop);
    return page.Save(folder, QStringLiteral("grbutton"));
}

bool EditPage(const QString& folder) {
    TPage page(QStringLiteral("TZeph_edit"));
    auto* text = page.Add(QStringLiteral("mTextEdit"), new TZeph_edit, 160, 22);
    text->setText(QStringLiteral("anonymous"));
    // Typing "-12a3" one character at a time lets the picture show what the numeric mode keeps of
    // mixed input.
    auto* num = page.Add(QStringLiteral("mNumEdit, typed \"-12a3\""), new TZeph_edit, 160, 22);
    num->SetEditMode(mNumEdit);
    Type(num, QStringLiteral("-12a3"));
    auto* range =
        page.Add(QStringLiteral("mFloatEdit 0..10, left with 12.345"), new TZeph_edit, 160, 22);
    range->SetEditMode(mFloatEdit);
    range->SetValueMax(10);
    range->SetValueRange(true);
    // The text is set with a comma and then focus-out is sent, so the picture shows what the edit
    // does with an out-of-range value on leaving.
    range->setText(QStringLiteral("12,345"));
    Leave(range);
    auto* hex = page.Add(QStringLiteral("mHexEdit, right aligned"), new TZeph_edit, 160, 22);
    hex->SetEditMode(mHexEdit);
    hex->SetAlignment(taRightJustify);
    hex->setText(QStringLiteral("1F4"));
    auto* over = page.Add(QStringLiteral("mouse over"), new TZeph_edit, 160, 22);
    over->setText(QStringLiteral("2121"));
    Enter(over);
    auto* focused = page.Add(QStringLiteral("focused"), new TZeph_edit, 160, 22);
    focused->setText(QStringLiteral("/home/ftp"));
    // The host is shown before setFocus so the focus request is made on a visible window.
    page.Host()->show();
    focused->setFocus();
    return page.Save(folder, QStringLiteral("edit"));
}

bool LabelPage(const QString& folder) {
    TPage page(QStringLiteral("TZeph_label"));
    TFont title;
    title.Size = 18;
    title.Style = fsBold;
    title.Color = clNavy;
    // Both shadow rows use the same title font, size 18 and bold; only the shadow font colour
    // differs.
    auto* plain = page.Add(QStringLiteral("shadow (default)"), new TZeph_label, 260, 34);
    TFont grey = title;
    grey.Color = clGray;
    plain->SetFont(title);
    plain->SetFontShadow(grey);
    plain->SetCaption(QStringLiteral("Ostrel FTP Server"));
    auto* app = page.Add(QStringLiteral("offset -2, $D1D1D1"), new TZeph_label, 260, 34);
    TFont shadow = title;
    shadow.Color = 0xD1D1D1;
    app->SetFont(title);
    app->SetFontShadow(shadow);
    app->SetCaption(QStringLiteral("Ostrel FTP Server"));
    // The address row drops the shadow, links the caption to an address and is entered to show its
    // mouse-over look.
    auto* link = page.Add(QStringLiteral("address, mouse over"), new TZeph_label, 220, 20);
    TFont underline;
    underline.Style = fsUnderline;
    underline.Color = clBlack;
    link->SetFont(underline);
    link->SetShadow(false);
    link->SetCaption(QStringLiteral("www.example.org"));
    link->SetGotoUrl(QStringLiteral("www.example.org"));
    Enter(link);
    auto* centred = page.Add(QStringLiteral("centred, no shadow"), new TZeph_label, 220, 20);
    centred->SetShadow(false);
    centred->SetAlignment(taCenter);
    centred->SetCaption(QStringLiteral("Version 1.0"));
    return page.Save(folder, QStringLiteral("label"));
}

bool CheckBoxPage(const QString& folder) {
    TPage page(QStringLiteral("TZeph_checkbox"));
    // Makes a checkbox row with the shared caption and returns it, so a caller can change it
    // further, as the disabled and right-aligned rows do.
    const auto add = [&](const QString& state, TLedStyle style, bool checked) {
        auto* c = page.Add(state, new TZeph_checkbox, 150, 18);
        c->SetStyle(style);
        c->SetCaption(QStringLiteral("Disable Filtering"));
        c->SetChecked(checked);
        return c;
    };
    add(QStringLiteral("LSCheck, unchecked"), LSCheck, false);
    add(QStringLiteral("LSCheck, checked"), LSCheck, true);
    add(QStringLiteral("disabled, checked"), LSCheck, true)->setEnabled(false);
    add(QStringLiteral("LSSquare, checked"), LSSquare, true);
    add(QStringLiteral("LSEllipse, unchecked"), LSEllipse, false);
    add(QStringLiteral("LSBox, checked"), LSBox, true);
    add(QStringLiteral("LSCheckBox, checked"), LSCheckBox, true);
    add(QStringLiteral("LSCross, unchecked"), LSCross, false);
    auto* right = add(QStringLiteral("right aligned, mouse over"), LSCheck, true);
    right->SetAlignment(taRightJustify);
    right->SetFontMouseOver(Bold(clBlue));
    Enter(right);
    return page.Save(folder, QStringLiteral("checkbox"));
}

bool ProgressPage(const QString& folder) {
    TPage page(QStringLiteral("TZeph_progressbar"));
    // QString::number prints 0.0 and 10.0 as "0" and "10", so the rows are named "0%", "10%",
    // "50%" and "100%".
    for (double p : {0.0, 10.0, 50.0, 100.0}) {
        auto* bar =
            page.Add(QString::number(p) + QStringLiteral("%"), new TZeph_progressbar, 250, 22);
        bar->SetPosition(p);
        bar->SetValueAsText(true);
    }
    auto* steps =
        page.Add(QStringLiteral("25 steps at 10%, border 2"), new TZeph_progressbar, 250, 25);
    // A stepped bar with a thicker border, a bold white caption and position 10.
    steps->SetSteps(25);
    steps->SetBorderWidth(2);
    steps->SetPosition(10);
    steps->SetFont(Bold(clWhite));
    steps->SetCaption(QStringLiteral("Downloading update..."));
    auto* vertical = page.Add(QStringLiteral("vertical, 70%"), new TZeph_progressbar, 30, 100);
    // A tall, narrow bar drawn vertically at position 70.
    vertical->SetVertical(true);
    vertical->SetPosition(70);
    return page.Save(folder, QStringLiteral("progressbar"));
}

bool ListBoxPage(const QString& folder) {
    TPage page(QStringLiteral("TZeph_listbox"));
    // Each line holds three fields separated by "||", one per column set below; the row name
    // describes the sort and selection shown.
    auto* list = page.Add(QStringLiteral("sorted by the size texts, row 1 selected"),
                          new TZeph_listbox, 360, 140);
    list->SetColumns(3);
    list->SetColWidth(0, 60);
    list->SetColWidth(1, 140);
    list->SetColWidth(2, 120);
    list->AddLine(QStringLiteral("10||readme.txt||2024-03-01||"));
    list->AddLine(QStringLiteral("9||<b>notes</b>.md||2023-12-24||"));
    list->AddLine(QStringLiteral("120||setup.exe||2024-01-15||"));
    list->AddLine(QStringLiteral("<!--0||disabled.log||2022-07-07||"));
    list->AddLine(QStringLiteral("2||a & b.txt||2024-02-29||"));
    list->SortByColumn(0, true, false);
    list->SetItemIndex(1);
    return page.Save(folder, QStringLiteral("listbox"));
}

bool StatusBarPage(const QString& folder) {
    TPage page(QStringLiteral("TZeph_statusbar"));
    auto* bar = page.Add(QStringLiteral("three panels"), new TZeph_statusbar, 420, 22);
    // AddPanel returns the new panel's index, which SetPanelText then takes.
    const int a = bar->AddPanel(140), b = bar->AddPanel(120), c = bar->AddPanel(140);
    bar->SetPanelText(a, QStringLiteral("Server running"));
    bar->SetPanelText(b, QStringLiteral("3 clients"));
    bar->SetPanelText(c, QStringLiteral("<i>12,5 KB/s</i>"));
    return page.Save(folder, QStringLiteral("statusbar"));
}

bool TextViewPages(const QString& folder) {
    TPage memoPage(QStringLiteral("TZeph_memo"));
    auto* memo = memoPage.Add(QStringLiteral("plain lines, limit 200"), new TZeph_memo, 360, 120);
    memo->SetMaxLines(200);
    memo->SetColor(QColor(0xFF, 0xFF, 0xE8));
    memo->AddLine(QStringLiteral("- Server started (Port 21)"));
    memo->AddLine(QStringLiteral("(127.0.0.1:40022) user <b>bob</b> logged in"));
    memo->AddLine(QStringLiteral("(127.0.0.1:40022) RETR /pub/a & b.txt"));
    // The memo's result is kept, so the rich edit page is still saved if the memo fails.
    bool ok = memoPage.Save(folder, QStringLiteral("memo"));

    TPage richPage(QStringLiteral("TZeph_richedit"));
    auto* rich = richPage.Add(QStringLiteral("coloured lines"), new TZeph_richedit, 360, 120);
    rich->AddLine(QStringLiteral("- Server started (Port 21)"), QColor(0, 128, 0));
    rich->AddLine(QStringLiteral("(127.0.0.1:40022) 530 Login incorrect."), QColor(200, 0, 0));
    rich->AddLine(QStringLiteral("(127.0.0.1:40022) <script>x</script>"), QColor(0, 0, 160));
    rich->AddLine(QStringLiteral("(127.0.0.1:40022) 226 File sent ok"));
    // Save is called before && ok, so it runs whatever ok holds.
    return richPage.Save(folder, QStringLiteral("richedit")) && ok;
}

} // namespace

int main(int argc, char** argv) {
    // QApplication is built first: widgets need it, and it removes Qt's own options from argc and
    // argv before the folder argument is read.
    QApplication app(argc, argv);
    // Exit code 2 is for wrong usage, 1 for a folder that cannot be made or any page that failed
    // to save.
    if (argc < 2) {
        std::fprintf(stderr, "usage: control-gallery <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = GradientPage(folder);
    // Each page call comes before && ok, so every page is written even after an earlier one
    // failed, and ok ends true only if all succeeded.
    ok = ButtonPage(folder) && ok;
    ok = EditPage(folder) && ok;
    ok = LabelPage(folder) && ok;
    ok = CheckBoxPage(folder) && ok;
    ok = ProgressPage(folder) && ok;
    ok = ListBoxPage(folder) && ok;
    ok = StatusBarPage(folder) && ok;
    ok = TextViewPages(folder) && ok;
    return ok ? 0 : 1;
}
