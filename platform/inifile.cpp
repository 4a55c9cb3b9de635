/*
 * Holds an INI file in memory as a list of sections, each a list of lines that are either
 * key/value pairs or raw text kept as it stands, so Text() gives back the original layout with
 * only the written keys changed. The constructor reads and decodes the file and hands the text to
 * SetText(), which does the parsing. Reads look lines up through FindSection() and FindLine() by
 * case-insensitive name. Every typed write goes through WriteString(), which sets FModified.
 * UpdateFile() turns the sections back into text with Text() and commits it through QSaveFile,
 * after an optional backup made by CopyFileAtomic().
 */
#include "platform/inifile.h"

#include "platform/codepage.h"
#include "platform/numtext.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace platform {

namespace {

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// A missing file leaves FSections empty with FLoadFailed false. A failed open or read sets
// FLoadFailed and also leaves the INI empty, so reads return their defaults either way.
TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) {
    QFile f(fileName);
    if (!f.exists()) return;
    if (!f.open(QIODevice::ReadOnly)) {
        FLoadFailed = true;
        return;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        FLoadFailed = true;
        return;
    }
    // SetText() clears FModified, so a freshly loaded file counts as unmodified.
    SetText(DecodeTextFile(bytes));
}

void TIniFile::SetText(const QString& text) {
    FSections.clear();
    TStringList lines;
    lines.SetText(text);
    for (const QString& raw : lines) {
        const QString t = raw.trimmed();
        // A header needs a closing bracket somewhere in the line. "[Main" without one is not a
        // header: it becomes a raw line, or a key when it holds '=' ("[a=b" gives key "[a", value
        // "b").
        if (t.startsWith(QLatin1Char('[')) && t.contains(QLatin1Char(']'))) {
            Section s;
            // Text after the first ']' is dropped: for "[ Net ]x", indexOf gives 6, mid(1, 5)
            // gives " Net ", and trimming leaves "Net".
            s.name = t.mid(1, t.indexOf(QLatin1Char(']')) - 1).trimmed();
            FSections.push_back(std::move(s));
            continue;
        }
        // Lines before the first header go into a section without a header, which FindSection()
        // never matches and Text() writes back with no header line.
        if (FSections.empty()) {
            Section s;
            s.header = false;
            FSections.push_back(std::move(s));
        }
        // Requiring eq > 0 keeps "=x" as a raw line. Since t is trimmed, any key taken on the next
        // lines is never empty.
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        Line line;
        // A line that begins with a zero-width no-break space is kept as it stands: read as a
        // key and written first in the file, the mark would come back as a byte-order mark and
        // be lost.
        if (!t.startsWith(QLatin1Char(';')) && !t.startsWith(QChar(0xFEFF)) && eq > 0) {
            line.key = t.left(eq).trimmed();
            line.value = t.mid(eq + 1).trimmed();
        }
        // Raw lines keep the untrimmed original, so indentation of comments and unknown lines
        // survives Text().
        if (line.key.isEmpty()) {
            line.key.clear();
            line.value = raw;
        }
        FSections.back().lines.push_back(std::move(line));
    }
    FModified = false;
}

QString TIniFile::Text() const {
    QString out;
    for (const Section& s : FSections) {
        // Every line, the last included, ends in CR LF, so a file without a final line break gains
        // one on save.
        if (s.header) out += QLatin1Char('[') + s.name + QLatin1String("]\r\n");
        for (const Line& l : s.lines) {
            if (l.key.isEmpty())
                out += l.value;
            else
                out += l.key + QLatin1Char('=') + l.value;
            out += QLatin1String("\r\n");
        }
    }
    return out;
}

// Only the first section of a given name is found, so reads and writes never reach a later
// duplicate, though Text() still writes it.
const TIniFile::Section* TIniFile::FindSection(const QString& name) const {
    for (const Section& s : FSections)
        if (s.header && SameName(s.name, name)) return &s;
    return nullptr;
}

TIniFile::Section* TIniFile::FindSection(const QString& name) {
    for (Section& s : FSections)
        if (s.header && SameName(s.name, name)) return &s;
    return nullptr;
}

const TIniFile::Line* TIniFile::FindLine(const QString& section, const QString& key) const {
    const Section* s = FindSection(section.trimmed());
    if (!s) return nullptr;
    const QString k = key.trimmed();
    for (const Line& l : s->lines)
        if (!l.key.isEmpty() && SameName(l.key, k)) return &l;
    return nullptr;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const Line* l = FindLine(section, key);
    return l ? l->value : def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString sname = section.trimmed();
    const QString k = key.trimmed();
    // An empty key is ignored: no section is created and FModified stays as it was.
    if (k.isEmpty()) return;
    // A value is one line: line breaks would make extra lines of the file.
    QString v = value.trimmed();
    // "a\r\nb" becomes "a  b", one space for each break character.
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    Section* s = FindSection(sname);
    if (!s) {
        Section ns;
        ns.name = sname;
        FSections.push_back(std::move(ns));
        // The pointer is taken after push_back, since growing FSections may move every section.
        s = &FSections.back();
    }
    // This is set even when the new value equals the old one.
    FModified = true;
    for (Line& l : s->lines)
        if (!l.key.isEmpty() && SameName(l.key, k)) {
            l.value = v;
            return;
        }
    // Append after the last key line, keeping trailing blank lines at the end of the section.
    auto pos = s->lines.end();
    while (pos != s->lines.begin() && std::prev(pos)->key.isEmpty() &&
           std::prev(pos)->value.trimmed().isEmpty())
        --pos;
    s->lines.insert(pos, Line{k, v});
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    const Line* l = FindLine(section, key);
    return l ? StrToIntDef(l->value, def) : def;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

int64_t TIniFile::ReadInt64(const QString& section, const QString& key, int64_t def) const {
    const Line* l = FindLine(section, key);
    return l ? StrToInt64Def(l->value, def) : def;
}

void TIniFile::WriteInt64(const QString& section, const QString& key, int64_t value) {
    WriteString(section, key, QString::number(value));
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    // A value that is missing or not a number gives the integer default, so it returns def; "yes"
    // reads as def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

double TIniFile::ReadFloat(const QString& section, const QString& key, double def) const {
    const Line* l = FindLine(section, key);
    return l ? StrToFloatDef(l->value, def) : def;
}

void TIniFile::WriteFloat(const QString& section, const QString& key, double value) {
    WriteString(section, key, FloatToStr(value));
}

bool TIniFile::SectionExists(const QString& section) const {
    return FindSection(section.trimmed()) != nullptr;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return FindLine(section, key) != nullptr;
}

void TIniFile::ReadSection(const QString& section, TStringList& keys) const {
    keys.Clear();
    const Section* s = FindSection(section.trimmed());
    if (!s) return;
    for (const Line& l : s->lines)
        if (!l.key.isEmpty() && keys.IndexOf(l.key) < 0) keys.Add(l.key);
}

QStringList TIniFile::ReadSection(const QString& section) const {
    TStringList keys;
    ReadSection(section, keys);
    return keys.Items();
}

void TIniFile::ReadSections(TStringList& sections) const {
    sections.Clear();
    for (const Section& s : FSections)
        if (s.header && sections.IndexOf(s.name) < 0) sections.Add(s.name);
}

QStringList TIniFile::ReadSections() const {
    TStringList names;
    ReadSections(names);
    return names.Items();
}

void TIniFile::ReadSectionValues(const QString& section, TStringList& values) const {
    values.Clear();
    const Section* s = FindSection(section.trimmed());
    if (!s) return;
    for (const Line& l : s->lines)
        if (!l.key.isEmpty()) values.Add(l.key + QLatin1Char('=') + l.value);
}

// Every section of this name is removed, together with the comment and raw lines under it.
void TIniFile::EraseSection(const QString& section) {
    const QString name = section.trimmed();
    for (auto it = FSections.begin(); it != FSections.end();) {
        if (it->header && SameName(it->name, name)) {
            it = FSections.erase(it);
            FModified = true;
        } else {
            ++it;
        }
    }
}

// Only the first matching key is removed, so a repeated key's next copy becomes the one reads
// find.
void TIniFile::DeleteKey(const QString& section, const QString& key) {
    Section* s = FindSection(section.trimmed());
    if (!s) return;
    const QString k = key.trimmed();
    for (auto it = s->lines.begin(); it != s->lines.end(); ++it)
        if (!it->key.isEmpty() && SameName(it->key, k)) {
            s->lines.erase(it);
            FModified = true;
            return;
        }
}

bool TIniFile::UpdateFile(const QString& backupName) {
    // An INI made without a file name cannot be saved.
    if (FFileName.isEmpty()) return false;
    // A failed backup stops the save before the target is touched.
    if (!backupName.isEmpty() && QFileInfo::exists(FFileName) &&
        !CopyFileAtomic(FFileName, backupName))
        return false;
    QSaveFile f(FFileName);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = Text().toUtf8();
    // An early return leaves the QSaveFile uncommitted, so its temporary file is discarded and the
    // target stays as it was. FModified also stays set.
    if (f.write(bytes) != bytes.size()) return false;
    if (!f.commit()) return false;
    FModified = false;
    return true;
}

bool CopyFileAtomic(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return false;
    char buf[65536];
    for (;;) {
        // A negative count is a read error and abandons the copy. Zero marks the end of the
        // source.
        const qint64 n = in.read(buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) break;
        if (out.write(buf, n) != n) return false;
    }
    return out.commit();
}

} // namespace platform
