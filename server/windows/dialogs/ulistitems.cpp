/*
 * Holds the items of one ";"-separated list field and carries out the list editor's Add, Modify,
 * Delete and line clicks under the rules it was given. SetText splits the stored text into items
 * and Text joins them back. Every new or changed item is built by MakeItem, which runs
 * ListTextRefusal on it first; a refused text leaves the items as they were and keeps the message
 * in fRefusal. For name=value lists a line shows only the part before the first "=" when the value
 * is a password, and otherwise the whole item.
 */
#include "server/windows/dialogs/ulistitems.h"

#include "platform/stringlist.h"
#include "server/uftptools.h"
#include "server/upasswords.h"

#include <algorithm>

namespace {

// Text before the first "=", or the whole item when it has none.
QString NameOf(const QString& item) {
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    return eq < 0 ? item : item.left(eq);
}

QString ValueOf(const QString& item) {
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : item.mid(eq + 1);
}

} // namespace

QString ListTextRefusal(const QString& caption, const QString& text, bool isName) {
    // A NUL character is refused with the same message as a line break.
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return caption + QStringLiteral(" cannot contain a line break.");
    }
    // SECURITY: ";" ends an item of the stored list and "=" ends a name, so either would turn
    // one entry into others (a ban or a login nobody typed).
    if (text.contains(QLatin1Char(';')) || (isName && text.contains(QLatin1Char('='))))
        return caption + (isName
                              ? QStringLiteral(" cannot contain \";\" or \"=\": nothing was saved.")
                              : QStringLiteral(" cannot contain \";\": nothing was saved."));
    return {};
}

void TListItems::SetText(const QString& stored) {
    platform::TStringList list;
    SplitList(stored, list);
    fItems = list.Items();
}

QString TListItems::Text() const {
    return JoinList(platform::TStringList(fItems));
}

QString TListItems::Display(int index) const {
    const QString item = fItems.value(index);
    return fRules.passwordValue ? NameOf(item) : item;
}

QStringList TListItems::DisplayLines() const {
    QStringList lines;
    for (int i = 0; i < Count(); ++i) lines << Display(i);
    return lines;
}

void TListItems::Click(int index, QString& name, QString& value) const {
    // An index outside the list leaves both boxes unchanged.
    if (index < 0 || index >= Count()) return;
    const QString item = fItems[index];
    if (!fRules.nameValue) {
        name = item;
        value.clear();
        return;
    }
    name = NameOf(item);
    if (fRules.passwordValue) {
        value.clear();
    } else if (fRules.clickShowsFirstValue) {
        // The value comes from a lookup of the name over all items, not from the clicked item's
        // own text.
        value = platform::TStringList(fItems).Values(name);
    } else {
        value = ValueOf(item);
    }
}

QString TListItems::MakeItem(const QString& name, const QString& value) {
    // Only name=value lists refuse "=" in the name; a plain list item may contain it.
    fRefusal = ListTextRefusal(fRules.nameCaption, name, fRules.nameValue);
    // A password goes into the list hashed, so its own characters cannot split it.
    if (fRefusal.isEmpty() && fRules.nameValue && !fRules.passwordValue)
        fRefusal = ListTextRefusal(fRules.valueCaption, value, false);
    if (!fRefusal.isEmpty()) return {};
    // An item without a value is stored as typed, with its leading dot added for extension lists.
    if (!fRules.nameValue) return fRules.leadingDot ? WithLeadingDot(name) : name;
    return name + QLatin1Char('=') + (fRules.passwordValue ? HashPassword(value) : value);
}

TListEdit TListItems::Add(const QString& name, const QString& value) {
    // A name=value list needs both parts, so an empty value counts as Missing before any refusal
    // check.
    if (name.isEmpty() || (fRules.nameValue && value.isEmpty())) return TListEdit::Missing;
    const QString item = MakeItem(name, value);
    if (item.isEmpty()) return TListEdit::Refused;
    fItems << item;
    return TListEdit::Done;
}

TListEdit TListItems::Modify(int selected, const QString& name, const QString& value) {
    if (selected < 0 || selected >= Count() || name.isEmpty() ||
        (fRules.nameValue && value.isEmpty()))
        return TListEdit::Missing;
    const QString item = MakeItem(name, value);
    if (item.isEmpty()) return TListEdit::Refused;
    fItems[selected] = item;
    return TListEdit::Done;
}

TListEdit TListItems::Delete(const QList<int>& selected, int focused, const QString& entry) {
    // The focused index must be valid even when other lines are selected, or nothing is deleted.
    if (focused < 0 || focused >= Count()) return TListEdit::Missing;
    if (fRules.deleteNeedsEntry && entry.isEmpty()) return TListEdit::Missing;
    QList<int> rows;
    if (fRules.deleteAllSelected) rows = selected;
    if (rows.isEmpty()) rows << focused;
    // Rows are removed from the highest down so earlier removals do not shift the rest; sorting
    // also lets unique drop repeats, so a selection of {1, 3, 1} becomes {3, 1}.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows)
        if (row >= 0 && row < Count()) fItems.removeAt(row);
    return TListEdit::Done;
}
