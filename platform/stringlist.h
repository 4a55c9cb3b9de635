#pragma once
// TStringList: an ordered list of texts that may also be used as a name=value list. A line's
// name is the text before its first "="; names compare without regard to case. Setting a value
// to an empty text removes the entry.

#include <QString>
#include <QStringList>

namespace platform {

class TStringList {
public:
    TStringList() = default;
    explicit TStringList(const QStringList& items) : FItems(items) {}

    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.isEmpty(); }
    // Item i (0-based); the caller keeps i in range.
    const QString& operator[](int i) const { return FItems[i]; }
    QString& operator[](int i) { return FItems[i]; }
    QString Strings(int i) const { return FItems.value(i); }

    // Adds at the end and returns the new index.
    int Add(const QString& s);
    void Insert(int index, const QString& s);
    void Delete(int index);
    void Clear() { FItems.clear(); }
    void Assign(const TStringList& other) { FItems = other.FItems; }

    // Index of the first item equal to s ignoring case; -1 when none.
    int IndexOf(const QString& s) const;
    // Index of the first item whose name equals name ignoring case; -1 when none.
    int IndexOfName(const QString& name) const;
    // Name of item i: the text before its first "=", or empty when it has none.
    QString Names(int i) const;
    // Value of item i: the text after its first "=", or empty when it has none.
    QString ValueFromIndex(int i) const;
    // Value of the first item with that name; empty when none.
    QString Values(const QString& name) const;
    // Sets the value of the first item with that name, or adds "name=value" at the end; an
    // empty value removes that item.
    void SetValue(const QString& name, const QString& value);

    // Every item followed by CR LF.
    QString Text() const;
    // Replaces the items with the lines of the text (split at CR LF, LF or CR; a final line
    // break adds no empty item).
    void SetText(const QString& text);

    // Reads a text file (UTF-8 BOM honoured, else UTF-8, else Windows-1252); false when it
    // cannot be read, and then the list is unchanged.
    bool LoadFromFile(const QString& fileName);
    // Writes Text() as UTF-8 without BOM through a temporary file renamed over the target.
    bool SaveToFile(const QString& fileName) const;

    const QStringList& Items() const { return FItems; }
    QStringList& Items() { return FItems; }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

    bool operator==(const TStringList& o) const { return FItems == o.FItems; }

private:
    QStringList FItems;
};

} // namespace platform
