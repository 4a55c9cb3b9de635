/*
 * Keeps an ordered list of texts in FItems and reads each one as name=value, split at its first
 * "=". Values and SetValue both find entries through IndexOfName, so both act on the first match,
 * ignoring case. Text and SetText turn the list into line-broken text and back, and the file
 * methods go through them.
 */
#include "platform/stringlist.h"

#include "platform/codepage.h"

#include <QFile>
#include <QSaveFile>

namespace platform {

int TStringList::Add(const QString& s) {
    FItems.append(s);
    return Count() - 1;
}

void TStringList::Insert(int index, const QString& s) {
    // Out-of-range indexes are clamped: -3 inserts at the front and Count()+5 appends.
    if (index < 0) index = 0;
    if (index > Count()) index = Count();
    FItems.insert(index, s);
}

void TStringList::Delete(int index) {
    if (index >= 0 && index < Count()) FItems.removeAt(index);
}

int TStringList::IndexOf(const QString& s) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[i].compare(s, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

int TStringList::IndexOfName(const QString& name) const {
    for (int i = 0; i < Count(); ++i) {
        const qsizetype eq = FItems[i].indexOf(QLatin1Char('='));
        // An item without "=" has no name, so "abc" never matches the name "abc".
        if (eq >= 0 && QStringView(FItems[i]).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TStringList::Names(int i) const {
    // value() gives an empty text for an index out of range, so the name is empty too.
    const QString s = FItems.value(i);
    const qsizetype eq = s.indexOf(QLatin1Char('='));
    return eq >= 0 ? s.left(eq) : QString();
}

QString TStringList::ValueFromIndex(int i) const {
    const QString s = FItems.value(i);
    const qsizetype eq = s.indexOf(QLatin1Char('='));
    return eq >= 0 ? s.mid(eq + 1) : QString();
}

QString TStringList::Values(const QString& name) const {
    const int i = IndexOfName(name);
    return i >= 0 ? ValueFromIndex(i) : QString();
}

void TStringList::SetValue(const QString& name, const QString& value) {
    const int i = IndexOfName(name);
    if (value.isEmpty()) {
        if (i >= 0) Delete(i);
        return;
    }
    // The item is rebuilt with the caller's spelling of the name: "Key=1" set through "KEY"
    // becomes "KEY=2".
    if (i >= 0)
        FItems[i] = name + QLatin1Char('=') + value;
    else
        Add(name + QLatin1Char('=') + value);
}

QString TStringList::Text() const {
    QString out;
    for (const QString& s : FItems) {
        out += s;
        out += QLatin1String("\r\n");
    }
    return out;
}

void TStringList::SetText(const QString& text) {
    FItems.clear();
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            FItems.append(text.mid(start, i - start));
            // CR LF counts as one break: "a\r\nb" gives a, b, while "a\n\nb" gives a, an empty
            // item, b.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n')) ++i;
            start = i + 1;
        }
    }
    // Only a tail after the last break adds an item, so "a\r\n" gives one item.
    if (start < n) FItems.append(text.mid(start));
}

bool TStringList::LoadFromFile(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return false;
    // SetText runs only after a complete read, so a failed read leaves the list unchanged.
    SetText(DecodeTextFile(bytes));
    return true;
}

bool TStringList::SaveToFile(const QString& fileName) const {
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = Text().toUtf8();
    // A short write returns before commit, so QSaveFile discards the temporary file and the target
    // keeps its old contents.
    if (f.write(bytes) != bytes.size()) return false;
    return f.commit();
}

} // namespace platform
