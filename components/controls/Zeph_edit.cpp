/*
 * Filters and range-limits the text of a line edit by mode (free text, decimal, float, hex or
 * binary), and swaps its colours and fonts for focus and hover. Keys pass through DropKey, which
 * consults CheckEditKey for each typed character and, for boxes that hold to their width, cuts
 * typed or pasted text to what fits. Filter rewrites the whole text when editing ends or a setting
 * changes. When Multiline is set, a QPlainTextEdit child covers the box and becomes its focus
 * proxy; its text and the box's are kept equal in both directions, and its key and focus events
 * are routed back here. FFont is always the font on show, while FFontNormal holds the one to
 * return to.
 */
#include "components/controls/Zeph_edit.h"

#include "components/Zeph_strings.h"
#include "platform/numtext.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <cmath>
#include <limits>

namespace {

constexpr QChar BS(8);
constexpr QChar CR(13);

bool IsDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
bool IsSign(QChar c) {
    return c == QLatin1Char('+') || c == QLatin1Char('-');
}

// The most characters a box holds (the line edit's own limit). Padding beyond it would only
// push the digits out of the box.
constexpr int64_t LongestText = 32767;

// Upper-case hexadecimal with at least `digits` digits.
QString HexText(int64_t value, int64_t digits) {
    QString hex = QString::number(static_cast<quint64>(value), 16).toUpper();
    const int width = static_cast<int>(std::clamp<int64_t>(digits, 0, LongestText));
    return hex.rightJustified(width, QLatin1Char('0'));
}

double ToFloat(const QString& text) {
    return platform::StrToFloatDef(text, 0);
}

} // namespace

// charPosition counts from 1 at the character being placed. A sign is allowed only at position 1
// or before, and a decimal separator anywhere except position 1. Backspace and Return always pass.
// A rejected key comes back as QChar(0).
QChar CheckEditKey(tzepheditmode mode, QChar key, int charPosition, QChar decimalSeparator) {
    if (mode == mTextEdit) return key;
    if (key == BS || key == CR) return key;
    bool ok = false;
    switch (mode) {
    case mNumEdit:
        ok = IsDigit(key) || (IsSign(key) && charPosition <= 1);
        break;
    case mFloatEdit:
        ok = IsDigit(key) || (IsSign(key) && charPosition <= 1) ||
             (key == decimalSeparator && charPosition != 1);
        break;
    case mHexEdit:
        ok = IsDigit(key) || (key >= QLatin1Char('A') && key <= QLatin1Char('F')) ||
             (key >= QLatin1Char('a') && key <= QLatin1Char('f'));
        break;
    case nBinEdit:
        ok = key == QLatin1Char('0') || key == QLatin1Char('1');
        break;
    default:
        ok = false;
        break;
    }
    return ok ? key : QChar(0);
}

QString FilteredEditText(tzepheditmode mode, const QString& text, QChar decimalSeparator) {
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i)
        if (CheckEditKey(mode, text[i], i + 1, decimalSeparator) != QChar(0)) out += text[i];
    return out;
}

// Leading spaces and one sign are skipped, and reading stops at the first character that is not a
// digit of the base. Text with no digits gives 0.
int64_t LeadingInt64(const QString& text, int base) {
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && text[i] == QLatin1Char(' ')) ++i;
    bool negative = false;
    if (i < n && IsSign(text[i])) negative = text[i++] == QLatin1Char('-');
    // Accumulate negatively so that the 64-bit minimum is reachable.
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    int64_t v = 0;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        int d = -1;
        if (u >= '0' && u <= '9')
            d = u - '0';
        else if (base == 16 && u >= 'a' && u <= 'f')
            d = u - 'a' + 10;
        else if (base == 16 && u >= 'A' && u <= 'F')
            d = u - 'A' + 10;
        if (d < 0) break;
        // (lowest + d) / base truncates towards zero, so this check is exact. For example,
        // "-9223372036854775808" reaches v = -922337203685477580 with d = 8, passes, and ends on
        // the minimum; without the minus the same digits give the maximum.
        if (v < (lowest + d) / base) {
            v = lowest;
            break;
        }
        v = v * base - d;
    }
    if (negative) return v;
    return v == lowest ? std::numeric_limits<int64_t>::max() : -v;
}

QString FilterEditText(tzepheditmode mode, const QString& text, int decimals, bool valueRange,
                       double valueMin, double valueMax) {
    const QChar decimalSeparator = platform::DecimalSeparator();
    // A range counts only when its maximum is strictly above its minimum.
    const bool range = valueRange && valueMax > valueMin;
    QString t = FilteredEditText(mode, text, decimalSeparator);
    switch (mode) {
    case mTextEdit:
        return text;
    case mNumEdit:
        if (range) {
            const int64_t v = LeadingInt64(t, 10);
            if (v > valueMax)
                t = platform::IntToStr(platform::Trunc(valueMax));
            else if (v < valueMin)
                t = platform::IntToStr(platform::Trunc(valueMin));
        }
        return t;
    case mFloatEdit: {
        double x = 0;
        if (!platform::TryStrToFloat(t, x)) x = 0;
        if (range) {
            if (x > valueMax) {
                x = valueMax;
                t = platform::FloatToStr(x);
            } else if (x < valueMin) {
                x = valueMin;
                t = platform::FloatToStr(x);
            }
        }
        if (decimals >= 1)
            t = platform::FormatFloat(
                QStringLiteral("0.") + QString(std::min(decimals, 30), QLatin1Char('0')), x);
        return t;
    }
    case mHexEdit:
        // Empty hex text becomes "0".
        if (t.isEmpty()) t = QStringLiteral("0");
        if (range) {
            const int64_t v = LeadingInt64(t, 16);
            if (v > valueMax)
                t = HexText(platform::Trunc(valueMax), platform::Trunc(valueMax / 16));
            else if (v < valueMin)
                t = HexText(platform::Trunc(valueMin), platform::Trunc(valueMin / 16));
        }
        return t;
    case nBinEdit:
        if (range) {
            const int64_t v = BinToInt64(t);
            if (v > valueMax)
                t = IntToBin(platform::Trunc(valueMax));
            else if (v < valueMin)
                t = IntToBin(platform::Trunc(valueMin));
        }
        return t;
    }
    return t;
}

TZeph_edit::TZeph_edit(QWidget* parent)
    : TZeph_Custom_Edit(parent), FParentLook(new TZeph_ParentLook(this)) {
    Version = QStringLiteral("1.0");
    // The parent-look callbacks act only while the matching Parent flag is on.
    FParentLook->OnColorChange = [this](TColor color) {
        if (FParentColor) ParentColorChanged(color);
    };
    FParentLook->OnFontChange = [this](const TFont& font) {
        if (FParentFont) ParentFontChanged(font);
    };
    // All font variants start equal to the current font, so they follow it through
    // ParentFontChanged and Entered.
    FFontMouseOver = FFont;
    FFontEditing = FFont;
    FFontNormal = FFont;
    resize(80, 22);
    ShowColor(FColor);
    ShowFont(FFont);
    connect(this, &QLineEdit::textChanged, this, [this](const QString& t) {
        // Each direction of the text sync writes only when the texts differ, so one change does
        // not echo back and forth.
        if (FLines && FLines->toPlainText() != t) FLines->setPlainText(t);
    });
}

void TZeph_edit::ShowColor(TColor color) {
    FColor = color;
    QPalette p = palette();
    p.setColor(QPalette::Base, ToQColor(color));
    setPalette(p);
}

void TZeph_edit::ShowFont(const TFont& font) {
    FFont = font;
    setFont(font.ToQFont());
    QPalette p = palette();
    p.setColor(QPalette::Text, ToQColor(font.Color));
    setPalette(p);
}

void TZeph_edit::SetEditMode(tzepheditmode value) {
    if (value == FEditMode) return;
    FEditMode = value;
    Filter();
}

void TZeph_edit::SetDecimals(int value) {
    if (value == FDecimals) return;
    FDecimals = value;
    Filter();
}

void TZeph_edit::SetAlignment(TAlignment value) {
    FAlignment = value;
    setAlignment(value == taRightJustify ? Qt::AlignRight
                 : value == taCenter     ? Qt::AlignHCenter
                                         : Qt::AlignLeft);
    // The multi-line child copies alignment() only when it is built, so it is rebuilt here.
    if (FLines) RecreateWindow();
}

void TZeph_edit::SetWordwrap(bool value) {
    if (value == FWordwrap) return;
    FWordwrap = value;
    RecreateWindow();
}

void TZeph_edit::SetMultiline(bool value) {
    if (value == FMultiline) return;
    FMultiline = value;
    RecreateWindow();
}

// The box's focus is noted before the child is destroyed so the new child can take it over. The
// old proxy is cleared before the old child goes.
void TZeph_edit::RecreateWindow() {
    const bool focused = hasFocus();
    setFocusProxy(nullptr);
    FLines.reset();
    if (FMultiline) {
        FLines = std::make_unique<QPlainTextEdit>(this);
        FLines->setObjectName(QStringLiteral("lines"));
        FLines->setFrameShape(QFrame::NoFrame);
        // As the box itself: no scroll bars; the view follows the caret.
        FLines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        FLines->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        FLines->setLineWrapMode(FWordwrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        QTextOption option = FLines->document()->defaultTextOption();
        option.setAlignment(alignment());
        option.setWrapMode(FWordwrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                     : QTextOption::NoWrap);
        FLines->document()->setDefaultTextOption(option);
        FLines->setPlainText(text());
        // The child covers the box's contents; resizeEvent keeps it there.
        FLines->setGeometry(contentsRect());
        FLines->installEventFilter(this);
        // The box's text follows the window's, and the other way round.
        connect(FLines.get(), &QPlainTextEdit::textChanged, this, [this] {
            const QString t = FLines->toPlainText();
            if (t != text()) QLineEdit::setText(t);
        });
        setFocusProxy(FLines.get());
        FLines->show();
        if (focused) FLines->setFocus();
    }
    update();
}

void TZeph_edit::SetValueMin(double value) {
    // A minimum that is not below the maximum, including NaN, is ignored, so the range can never
    // invert.
    if (value == FValueMin || !(value < FValueMax)) return;
    FValueMin = value;
    Filter();
}

void TZeph_edit::SetValueMax(double value) {
    if (value == FValueMax || !(value > FValueMin)) return;
    FValueMax = value;
    Filter();
}

void TZeph_edit::SetColor(TColor value) {
    ShowColor(value);
}

void TZeph_edit::SetFont(const TFont& value) {
    ShowFont(value);
}

void TZeph_edit::SetFontMouseOver(const TFont& value) {
    FFontMouseOver = value;
    // The hover font shows at once only while hovering without focus, because focus uses the
    // editing font.
    if (FMouseOver && !hasFocus()) ShowFont(value);
}

void TZeph_edit::SetFontEditing(const TFont& value) {
    FFontEditing = value;
    if (hasFocus()) ShowFont(value);
}

void TZeph_edit::SetElliptic(bool value) {
    if (value == FElliptic) return;
    FElliptic = value;
    ApplyWindowRegion(FElliptic, FEllipticRadius);
    update();
}

void TZeph_edit::SetEllipticRadius(int value) {
    if (value == FEllipticRadius) return;
    FEllipticRadius = value;
    ApplyWindowRegion(FElliptic, FEllipticRadius);
    update();
}

void TZeph_edit::CheckKey(QChar& key, int charPosition) const {
    key = CheckEditKey(FEditMode, key, charPosition, platform::DecimalSeparator());
}

void TZeph_edit::Filter() {
    const QString t =
        FilterEditText(FEditMode, text(), FDecimals, FValueRange, FValueMin, FValueMax);
    // setText runs only when filtering changed something, so an unchanged text keeps its cursor
    // and undo history.
    if (t != text()) setText(t);
}

int64_t TZeph_edit::asInteger() const {
    switch (FEditMode) {
    case mFloatEdit:
        return platform::Trunc(ToFloat(text()));
    case mHexEdit:
        return LeadingInt64(text(), 16);
    case nBinEdit:
        return BinToInt64(text());
    default:
        return LeadingInt64(text(), 10);
    }
}

void TZeph_edit::asInteger(int64_t value) {
    setText(platform::IntToStr(value));
}

double TZeph_edit::asFloat() const {
    // Hex and binary text is read as an integer first, since parsing it as a float would misread
    // the digits.
    if (FEditMode == mHexEdit || FEditMode == nBinEdit) return static_cast<double>(asInteger());
    return ToFloat(text());
}

void TZeph_edit::asFloat(double value) {
    setText(platform::FloatToStr(value));
}

QString TZeph_edit::asBinary() const {
    return FEditMode == nBinEdit ? text() : IntToBin(asInteger());
}

void TZeph_edit::asBinary(const QString& value) {
    // The text is filtered by mode but not range-limited; Filter does that when editing ends.
    setText(FilteredEditText(FEditMode, value, platform::DecimalSeparator()));
}

double TZeph_edit::Multiply(double d) {
    const double r = asFloat() * d;
    asFloat(r);
    return r;
}

double TZeph_edit::Divide(double d) {
    const double a = asFloat();
    // A zero divisor or a zero value gives 0 rather than an infinity or NaN.
    const double r = (a != 0 && d != 0) ? a / d : 0;
    asFloat(r);
    return r;
}

void TZeph_edit::SetParentColor(bool value) {
    FParentColor = value;
    if (value && parentWidget()) ParentColorChanged(FParentLook->Color());
}

void TZeph_edit::SetParentFont(bool value) {
    FParentFont = value;
    if (value && parentWidget()) ParentFontChanged(FParentLook->Font());
}

void TZeph_edit::ParentColorChanged(TColor parentColor) {
    // Colours that matched the current colour were following it, so they follow the parent's
    // colour instead; colours set apart stay as they are.
    if (FColorIn == FColor) FColorIn = parentColor;
    if (FColorOut == FColor) FColorOut = parentColor;
    if (FColorMouse == FColor) FColorMouse = parentColor;
    ShowColor(parentColor);
}

void TZeph_edit::ParentFontChanged(const TFont& parentFont) {
    if (SameFont(FFontNormal, FFont)) FFontNormal = parentFont;
    if (SameFont(FFontMouseOver, FFont)) FFontMouseOver = parentFont;
    if (SameFont(FFontEditing, FFont)) FFontEditing = parentFont;
    ShowFont(parentFont);
}

// Returns true when the key has been consumed here and must not reach the editor. charPosition is
// the 1-based place the typed character would take, and lineWidth is the room that text may fill.
bool TZeph_edit::DropKey(QKeyEvent* event, int charPosition, int lineWidth) {
    if (FReadOnly &&
        (event->key() == Qt::Key_Delete || event->matches(QKeySequence::Cut) ||
         event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Undo) ||
         event->matches(QKeySequence::Redo) || event->matches(QKeySequence::DeleteEndOfWord) ||
         event->matches(QKeySequence::DeleteStartOfWord))) {
        // Read-only means the text does not change from the keyboard at all.
        event->accept();
        return true;
    }
    // Esc belongs to the dialog and select-all to every edit: neither is a typed character,
    // whatever the box's mode lets through.
    if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::SelectAll)) return false;
    const bool fittingPaste = HoldsToWidth() && event->matches(QKeySequence::Paste);
    const QString typed = event->text();
    if (typed.size() != 1) {
        // Multi-character text (for example a composed sequence) cannot be checked key by key, so
        // a read-only box simply swallows it.
        if (!typed.isEmpty() && FReadOnly) {
            event->accept();
            return true;
        }
        if (fittingPaste) {
            PasteFitting(lineWidth);
            event->accept();
            return true;
        }
        return false;
    }
    QChar key = typed[0];
    CheckKey(key, charPosition);
    // Return ends an entry, so the text is filtered and range-limited at once, even in a read-only
    // box.
    if (key == CR) Filter();
    if (FReadOnly || key == QChar(0)) {
        event->accept();
        return true;
    }
    if (fittingPaste) {
        PasteFitting(lineWidth);
        event->accept();
        return true;
    }
    // A printable key is dropped when not even that one character fits the remaining width.
    if (HoldsToWidth() && key.isPrint() && FittingStart(QString(key), lineWidth).isEmpty()) {
        event->accept();
        return true;
    }
    return false;
}

int TZeph_edit::LineWidth() const {
    // The box's inside less the frame and the text margins.
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect inside = style()
                             ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                             .marginsRemoved(textMargins());
    // The line edit keeps two pixels beside the text on either side.
    return inside.width() - 4;
}

// The text is tried as it would look after replacing the selection, or after inserting at the
// cursor. For example, if six characters are offered and three fit, the search goes mid 3 (fits),
// mid 5 (no), mid 4 (no) and returns the first three.
QString TZeph_edit::FittingStart(const QString& insert, int lineWidth) const {
    const QString line = text();
    const int at = hasSelectedText() ? selectionStart() : cursorPosition();
    const int replaced = hasSelectedText() ? static_cast<int>(selectedText().size()) : 0;
    const QFontMetrics metrics = fontMetrics();
    const auto fits = [&](qsizetype n) {
        return metrics.horizontalAdvance(QString(line).replace(at, replaced, insert.left(n))) <=
               lineWidth;
    };
    // The line grows with every character, so the longest start that fits is found by halving;
    // the box never holds more than its longest text anyway.
    qsizetype low = 0;
    qsizetype high = std::min<qsizetype>(insert.size(), LongestText);
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (fits(mid))
            low = mid;
        else
            high = mid - 1;
    }
    // A character outside the basic plane is taken whole or not at all.
    if (low > 0 && low < insert.size() && insert[low - 1].isHighSurrogate()) --low;
    return insert.left(low);
}

void TZeph_edit::PasteFitting(int lineWidth) {
    const QString clip = QGuiApplication::clipboard()->text();
    // With an empty clipboard and a selection, inserting nothing still deletes the selection, as a
    // plain paste would.
    if (clip.isEmpty() && !hasSelectedText()) return;
    insert(FittingStart(clip, lineWidth));
}

void TZeph_edit::keyPressEvent(QKeyEvent* event) {
    const int end = hasSelectedText() ? selectionEnd() : cursorPosition();
    // end + 1 is the position, counted from 1, of the character about to be typed.
    if (!DropKey(event, end + 1, LineWidth())) TZeph_Custom_Edit::keyPressEvent(event);
}

void TZeph_edit::contextMenuEvent(QContextMenuEvent* event) {
    if (!HoldsToWidth()) {
        TZeph_Custom_Edit::contextMenuEvent(event);
        return;
    }
    // The menu's paste keeps to the box's width as the keys do.
    QMenu* menu = createStandardContextMenu();
    // The standard menu names its paste entry, or (in older libraries) shows its key after a tab.
    const QString pasteKey =
        QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
    for (QAction* action : menu->actions()) {
        // The entry is matched either by its object name or by its text ending in a tab and the
        // native paste shortcut.
        if (action->objectName() != QLatin1String("edit-paste") &&
            !action->text().endsWith(pasteKey))
            continue;
        // Whatever the entry was tied to in this box (its paste) goes.
        disconnect(action, nullptr, this, nullptr);
        connect(action, &QAction::triggered, this, [this] { PasteFitting(LineWidth()); });
    }
    // The popup deletes itself when closed, since nothing else keeps the menu.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool TZeph_edit::eventFilter(QObject* watched, QEvent* event) {
    if (!FLines || watched != FLines.get()) return TZeph_Custom_Edit::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        const QTextCursor cursor = FLines->textCursor();
        // The position counts from the start of the caret's line, so a sign is accepted at the
        // start of each line.
        const int position = cursor.selectionEnd() - cursor.block().position() + 1;
        return DropKey(static_cast<QKeyEvent*>(event), position, FLines->viewport()->width());
    }
    case QEvent::FocusIn:
        // Focus sits in the child that is the focus proxy, so its focus events stand in for the
        // box's own.
        Entered();
        break;
    case QEvent::FocusOut:
        Left();
        break;
    default:
        break;
    }
    return false;
}

void TZeph_edit::focusInEvent(QFocusEvent* event) {
    Entered();
    TZeph_Custom_Edit::focusInEvent(event);
}

void TZeph_edit::focusOutEvent(QFocusEvent* event) {
    Left();
    TZeph_Custom_Edit::focusOutEvent(event);
}

void TZeph_edit::Entered() {
    ShowColor(FColorIn);
    // When the mouse is not over the box, the current font is taken as the one to restore when
    // focus leaves.
    if (!FMouseOver) FFontNormal = FFont;
    ShowFont(FFontEditing);
}

void TZeph_edit::Left() {
    ShowColor(FColorOut);
    // Leaving filters the text, so a value typed out of range is limited when editing ends.
    Filter();
    ShowFont(FFontNormal);
}

void TZeph_edit::enterEvent(QEnterEvent*) {
    FMouseOver = true;
    if (hasFocus()) {
        ShowFont(FFontNormal);
        ShowColor(FColorIn);
    } else {
        // The current font is remembered so that leaving restores it after the hover font.
        FFontNormal = FFont;
        ShowFont(FFontMouseOver);
        ShowColor(FColorMouse);
    }
}

void TZeph_edit::leaveEvent(QEvent*) {
    FMouseOver = false;
    if (hasFocus()) {
        ShowFont(FFontEditing);
        ShowColor(FColorIn);
    } else {
        ShowFont(FFontNormal);
        ShowColor(FColorOut);
    }
}

void TZeph_edit::resizeEvent(QResizeEvent* event) {
    TZeph_Custom_Edit::resizeEvent(event);
    if (FLines) FLines->setGeometry(contentsRect());
    // The window region is rebuilt after every resize so it always matches the box's current size.
    ApplyWindowRegion(FElliptic, FEllipticRadius);
}
