#pragma once
// The list editors of the settings dialog and the account editor without their widgets: the items
// of one ";"-list field, what a click on a line puts into the entry boxes, and Add, Modify and
// Delete with their requirements. Texts that would split the stored list are refused with a
// message and nothing changes.

#include <QList>
#include <QString>
#include <QStringList>

struct TListRules {
    bool nameValue = false;           // items are name=value
    bool clickShowsFirstValue = true; // a click shows the value of the first item of that name
    bool leadingDot = false;          // items are file extensions, "exe" is stored as ".exe"
    bool passwordValue = false;       // the value is a password: stored hashed, never shown
    bool deleteAllSelected = true;    // Delete removes every selected line, else the focused one
    bool deleteNeedsEntry = false;    // Delete needs a non-empty first entry box
    QString nameCaption;              // names the entry boxes in refusals
    QString valueCaption;
};

enum class TListEdit {
    Done,
    Missing, // a needed entry or selection is missing: nothing happens
    Refused, // a text would break the stored list: refusal() tells why
};

class TListItems {
public:
    explicit TListItems(TListRules rules) : fRules(std::move(rules)) {}

    const TListRules& Rules() const { return fRules; }
    // The field's stored text, split into its items / joined back.
    void SetText(const QString& stored);
    QString Text() const;
    const QStringList& Items() const { return fItems; }
    int Count() const { return int(fItems.size()); }
    // What the list shows of an item (a login shows only its user name).
    QString Display(int index) const;
    QStringList DisplayLines() const;

    // The entry boxes after a click on a line.
    void Click(int index, QString& name, QString& value) const;
    TListEdit Add(const QString& name, const QString& value);
    TListEdit Modify(int selected, const QString& name, const QString& value);
    TListEdit Delete(const QList<int>& selected, int focused, const QString& entry);
    const QString& Refusal() const { return fRefusal; }

private:
    // The stored item, or empty with fRefusal set.
    QString MakeItem(const QString& name, const QString& value);
    TListRules fRules;
    QStringList fItems;
    QString fRefusal;
};

// The refusal of a text for a list item: empty when it may be stored. A name may hold neither
// ";" nor "=" (name=value lists) and a value no ";"; no text may hold a line break.
QString ListTextRefusal(const QString& caption, const QString& text, bool isName);
