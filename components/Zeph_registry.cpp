/*
 * Emulates a keyed registry on top of one INI file in the user's config folder: the root name plus
 * the normalized key path names a section, and each value is stored as tagged text ("s:"
 * percent-encoded UTF-8, "i:" decimal, "b:" hex bytes of a double). Every typed read and write
 * goes through ReadRaw or WriteRaw, which take one process-wide mutex, load the whole file, change
 * it and rewrite it. Startup entries become XDG autostart desktop files. File associations are
 * kept twice: as keys under HKEY_CLASSES_ROOT in the store, and as desktop entries, a MIME package
 * and mimeapps.list items. GetExeByExtension asks the store first and the desktop's
 * default-application lists second.
 */
#include "components/Zeph_registry.h"

#include "platform/exception.h"
#include "platform/inifile.h"
#include "platform/numtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <cstring>
#include <mutex>

namespace {

// One process-wide lock: every operation reads, changes and writes the whole store.
std::mutex gStoreLock;

// A relative XDG_CONFIG_HOME is ignored, as the XDG rules require; "cfg" would fall back to
// ~/.config.
QString ConfigHome() {
    const QString env = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!env.isEmpty() && QDir::isAbsolutePath(env)) return QDir::cleanPath(env);
    return QDir::homePath() + QStringLiteral("/.config");
}

// Any value not listed, _HKEY_CURRENT_USER included, maps to HKEY_CURRENT_USER.
QString RootName(troottype root) {
    switch (root) {
    case _HKEY_CLASSES_ROOT:
        return QStringLiteral("HKEY_CLASSES_ROOT");
    case _HKEY_LOCAL_MACHINE:
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    case _HKEY_USERS:
        return QStringLiteral("HKEY_USERS");
    case _HKEY_CURRENT_CONFIG:
        return QStringLiteral("HKEY_CURRENT_CONFIG");
    default:
        return QStringLiteral("HKEY_CURRENT_USER");
    }
}

// Key paths: "\" separated, no empty parts, no leading or trailing "\".
QString NormalKey(const QString& key) {
    QStringList parts = QString(key)
                            .replace(QLatin1Char('/'), QLatin1Char('\\'))
                            .split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (QString& p : parts) p = p.trimmed();
    parts.removeAll(QString());
    return parts.join(QLatin1Char('\\'));
}

// Rejects names the INI line format would misread: '=' splits name from value, a line break ends
// the line, a leading ';' or '[' would read as a comment or a section header.
bool ValidValueName(const QString& name) {
    return !name.trimmed().isEmpty() && !name.contains(QLatin1Char('=')) &&
           !name.contains(QLatin1Char('\r')) && !name.contains(QLatin1Char('\n')) &&
           !name.trimmed().startsWith(QLatin1Char(';')) &&
           !name.trimmed().startsWith(QLatin1Char('['));
}

// Raised when a stored tag does not match what the reader asks for; ReadInt and ReadFloat also
// raise it for a missing value.
[[noreturn]] void InvalidType(const QString& name) {
    throw platform::Exception(QStringLiteral("Invalid data type for '%1'").arg(name));
}

// A display name becomes a file name: no folders, no hidden or empty names.
bool ValidEntryName(const QString& name) {
    // The name becomes "<name>.desktop" inside one folder. A '/' would reach another folder, and a
    // leading '.' also shuts out "." and "..".
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
           !name.startsWith(QLatin1Char('.')) && !name.contains(QChar(0)) &&
           !name.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('\r'));
}

// Quotes one argument of a desktop entry's Exec key and escapes it for the key's string type.
QString ExecArgument(const QString& arg) {
    // Escapes on two levels, and ExecProgram undoes them in reverse. The loop backslash-escapes
    // the characters special inside double quotes (" ` $ \) and quotes the whole argument if any
    // reserved character occurs. After that, '%' is doubled, because Exec treats it as a field
    // code, and every backslash is doubled for the key's string escapes. Example: a$b becomes
    // a\$b, then "a\$b", then "a\\$b".
    QString quoted;
    // An empty argument still gets quotes, so it stays a separate argument ("") instead of
    // vanishing.
    bool needQuotes = arg.isEmpty();
    for (QChar c : arg) {
        if (QStringLiteral(" \t\"'\\><~|&;$*?#()`").contains(c)) needQuotes = true;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    if (needQuotes) quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // Must run after the loop, so that the backslashes the loop added are also doubled and survive
    // the desktop file's own unescaping.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return quoted;
}

} // namespace

TZeph_registry::TZeph_registry(QObject* owner) : TZeph_Custom_Component(owner) {
    Version = QStringLiteral("1.0");
}

// One file for every root and every instance; gStoreLock serializes access within this process
// only.
QString TZeph_registry::StoreFileName() {
    return ConfigHome() + QStringLiteral("/zeph-registry.ini");
}

QString TZeph_registry::AutostartFolder() {
    return ConfigHome() + QStringLiteral("/autostart");
}

// Example: Root _HKEY_LOCAL_MACHINE, Key "/Software/X/" gives "HKEY_LOCAL_MACHINE\Software\X"; an
// empty Key gives the root name alone.
QString TZeph_registry::Section() const {
    const QString key = NormalKey(Key);
    return key.isEmpty() ? RootName(Root) : RootName(Root) + QLatin1Char('\\') + key;
}

// An invalid name returns false before the disk is touched. A store that failed to load is never
// rewritten. When CanWrite() is false, a missing section gives false and an existing one raises
// platform::Exception. Otherwise the result is that of rewriting the file.
bool TZeph_registry::WriteRaw(const QString& fitem, const QString& typed) {
    if (!ValidValueName(fitem)) return false;
    std::lock_guard lock(gStoreLock);
    if (!QDir().mkpath(ConfigHome())) return false;
    platform::TIniFile store(StoreFileName());
    if (store.LoadFailed()) return false;
    if (!CanWrite()) {
        if (!store.SectionExists(Section())) return false;
        throw platform::Exception(QStringLiteral("Failed to set data for '%1'").arg(fitem));
    }
    store.WriteString(Section(), fitem, typed);
    return store.UpdateFile();
}

// Returns false when the store did not load or the section is missing. It returns true with found
// false when the section exists but the value does not or the name is invalid; typed is then
// empty.
bool TZeph_registry::ReadRaw(const QString& fitem, QString& typed, bool& found) {
    std::lock_guard lock(gStoreLock);
    const platform::TIniFile store(StoreFileName());
    if (store.LoadFailed() || !store.SectionExists(Section())) return false;
    found = ValidValueName(fitem) && store.ValueExists(Section(), fitem);
    typed = found ? store.ReadString(Section(), fitem, QString()) : QString();
    return true;
}

// Texts are stored percent-encoded (UTF-8), so blanks at the ends and line breaks survive.
bool TZeph_registry::WriteString(const QString& fitem, const QString& fvalue) {
    // The include list and '~' are encoded too, beyond what toPercentEncoding encodes by default,
    // so the result is pure ASCII and fromLatin1 loses nothing. Example: "a b" is stored as
    // "s:a%20b".
    return WriteRaw(fitem,
                    QStringLiteral("s:") + QString::fromLatin1(fvalue.toUtf8().toPercentEncoding(
                                               "!$&'()*+,;=:@/[]{}<>|^`~\\\"#?")));
}

// Example: -5 is stored as "i:-5".
bool TZeph_registry::WriteInt(const QString& fitem, int fvalue) {
    return WriteRaw(fitem, QStringLiteral("i:") + QString::number(fvalue));
}

// Stores the double's raw bytes in the machine's byte order as hex, so the exact value round-trips
// through ReadFloat.
bool TZeph_registry::WriteFloat(const QString& fitem, double fvalue) {
    QByteArray bytes(sizeof fvalue, '\0');
    std::memcpy(bytes.data(), &fvalue, sizeof fvalue);
    return WriteRaw(fitem, QStringLiteral("b:") + QString::fromLatin1(bytes.toHex()));
}

// Stored as "i:1" or "i:0", so ReadInt and ReadString read it as well.
bool TZeph_registry::WriteBool(const QString& fitem, bool fvalue) {
    return WriteInt(fitem, fvalue ? 1 : 0);
}

// A missing value clears fvalue and still returns true. An "i:" value comes back as its decimal
// text, and any other tag, "b:" included, raises.
bool TZeph_registry::ReadString(const QString& fitem, QString& fvalue) {
    QString typed;
    bool found = false;
    if (!ReadRaw(fitem, typed, found)) return false;
    if (!found) {
        fvalue.clear();
        return true;
    }
    if (typed.startsWith(QLatin1String("s:")))
        fvalue = QString::fromUtf8(QByteArray::fromPercentEncoding(typed.mid(2).toLatin1()));
    else if (typed.startsWith(QLatin1String("i:")))
        fvalue = typed.mid(2);
    else
        InvalidType(fitem);
    return true;
}

// Unlike ReadString, a missing value raises, as does text that does not parse as int; fvalue is
// only set on success.
bool TZeph_registry::ReadInt(const QString& fitem, int& fvalue) {
    QString typed;
    bool found = false;
    if (!ReadRaw(fitem, typed, found)) return false;
    int v = 0;
    if (!found || !typed.startsWith(QLatin1String("i:")) || !platform::TryStrToInt(typed.mid(2), v))
        InvalidType(fitem);
    fvalue = v;
    return true;
}

bool TZeph_registry::ReadFloat(const QString& fitem, double& fvalue) {
    QString typed;
    bool found = false;
    if (!ReadRaw(fitem, typed, found)) return false;
    // Decodes before the checks; a wrong tag or a byte count other than sizeof(double) raises, and
    // fvalue is left unchanged.
    const QByteArray bytes = QByteArray::fromHex(typed.mid(2).toLatin1());
    if (!found || !typed.startsWith(QLatin1String("b:")) || bytes.size() != sizeof(double))
        InvalidType(fitem);
    std::memcpy(&fvalue, bytes.constData(), sizeof(double));
    return true;
}

// Any nonzero integer reads as true; a missing value raises through ReadInt.
bool TZeph_registry::ReadBool(const QString& fitem, bool& fvalue) {
    int v = 0;
    if (!ReadInt(fitem, v)) return false;
    fvalue = v != 0;
    return true;
}

// Unlike WriteRaw, a false CanWrite() just returns false here, and so does any missing store,
// section or value.
bool TZeph_registry::DeleteItem(const QString& fitem) {
    std::lock_guard lock(gStoreLock);
    platform::TIniFile store(StoreFileName());
    if (store.LoadFailed() || !store.SectionExists(Section()) || !ValidValueName(fitem) ||
        !store.ValueExists(Section(), fitem) || !CanWrite())
        return false;
    store.DeleteKey(Section(), fitem);
    return store.UpdateFile();
}

bool TZeph_registry::KeyExists() {
    std::lock_guard lock(gStoreLock);
    const platform::TIniFile store(StoreFileName());
    return store.SectionExists(Section());
}

// Removes the section and every section below it, case-insensitively. Example: for
// "HKEY_CURRENT_USER\A" it removes "hkey_current_user\a\b" but not "HKEY_CURRENT_USER\AB", because
// the prefix test includes the backslash. The file is rewritten only when something matched.
bool TZeph_registry::DeleteKey() {
    if (NormalKey(Key).isEmpty()) return false; // never a whole root
    std::lock_guard lock(gStoreLock);
    platform::TIniFile store(StoreFileName());
    if (store.LoadFailed()) return false;
    const QString section = Section();
    bool found = false;
    for (const QString& s : store.ReadSections())
        if (s.compare(section, Qt::CaseInsensitive) == 0 ||
            s.startsWith(section + QLatin1Char('\\'), Qt::CaseInsensitive)) {
            store.EraseSection(s);
            found = true;
        }
    return found && store.UpdateFile();
}

// Line breaks in the path are rejected because they would end the Exec line. QSaveFile writes a
// temporary file and replaces the entry only on commit, so a failed write leaves any earlier entry
// as it was.
bool TZeph_registry::RunOnWinStartupSet(const QString& displayname, const QString& filename) {
    if (!ValidEntryName(displayname) || filename.isEmpty() || !QFileInfo(filename).isFile() ||
        filename.contains(QLatin1Char('\n')) || filename.contains(QLatin1Char('\r')))
        return false;
    if (!QDir().mkpath(AutostartFolder())) return false;
    const QString program = QFileInfo(filename).absoluteFilePath();
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(displayname, ExecArgument(program));
    QSaveFile f(AutostartFolder() + QLatin1Char('/') + displayname + QStringLiteral(".desktop"));
    if (!f.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = text.toUtf8();
    return f.write(bytes) == bytes.size() && f.commit();
}

// Returns false also when no such entry exists.
bool TZeph_registry::RunOnWinStartupDelete(const QString& displayname) {
    if (!ValidEntryName(displayname)) return false;
    return QFile::remove(AutostartFolder() + QLatin1Char('/') + displayname +
                         QStringLiteral(".desktop"));
}

bool TZeph_registry::RunOnWinStartupExists(const QString& displayname) {
    if (!ValidEntryName(displayname)) return false;
    return QFileInfo(AutostartFolder() + QLatin1Char('/') + displayname +
                     QStringLiteral(".desktop"))
        .isFile();
}

namespace {

const QString kDefault = QStringLiteral("@"); // the name of a key's default value
const QString kUninstallKey =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString kPolicies =
    QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\");

// The registry at one key of one root.
struct TKeyAt : TZeph_registry {
    TKeyAt(troottype root, const QString& key) {
        Root = root;
        Key = key;
    }
};

// A key without values: made by writing a value and taking it away again.
bool MakeKey(troottype root, const QString& key) {
    TKeyAt r(root, key);
    if (r.KeyExists()) return true;
    // The comma operator ignores DeleteItem's result: the key counts as made once the write
    // succeeded.
    return r.WriteString(kDefault, QString()) && (r.DeleteItem(kDefault), true);
}

// Empty when the store, the key or the value is missing; a value stored as a float still raises
// through ReadString.
QString DefaultValue(troottype root, const QString& key) {
    TKeyAt r(root, key);
    QString value;
    return r.ReadString(kDefault, value) ? value : QString();
}

// A menu text, or a type's identifier, becomes part of a key, of a file name and of an item of
// the desktop's association lists.
bool ValidMenuText(const QString& text) {
    // No '\' so the text cannot add key levels; ';' separates association list items; '=' and
    // brackets belong to key-file syntax.
    return ValidEntryName(text) && text.size() <= 128 && !text.contains(QLatin1Char('\\')) &&
           !text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('=')) &&
           !text.contains(QLatin1Char('[')) && !text.contains(QLatin1Char(']'));
}

bool ValidExtension(const QString& ext) {
    return ext.size() <= 64 && ValidMenuText(ext) && !ext.contains(QLatin1Char(' '));
}

QString DataHome() {
    const QString env = qEnvironmentVariable("XDG_DATA_HOME");
    if (!env.isEmpty() && QDir::isAbsolutePath(env)) return QDir::cleanPath(env);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

// Makes the parent folder first, then replaces the file only on commit.
bool WriteWhole(const QString& name, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(name).absolutePath())) return false;
    QSaveFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

// The desktop's name for files with the extension: the installed type that the extension
// gives, or a type of our own, declared in the user's MIME folder.
QString MimeTypeOf(const QString& ext, const QString& progId) {
    // Looks up the extension alone through the dummy name "x.<ext>"; a non-default type means some
    // installed package already claims the extension.
    const QMimeType known =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    if (known.isValid() && !known.isDefault()) return known.name();
    // Example: ext "abc", progId "abcfile" gives "application/x-abcfile" and the package file
    // mime/packages/abcfile.xml with glob "*.abc". The name is returned even when that file could
    // not be written.
    const QString own = QStringLiteral("application/x-") + progId.toLower();
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/"
                                       "shared-mime-info\">\n"
                                       "  <mime-type type=\"%1\">\n"
                                       "    <glob pattern=\"*.%2\"/>\n"
                                       "  </mime-type>\n"
                                       "</mime-info>\n")
                            .arg(own.toHtmlEscaped(), ext.toHtmlEscaped());
    const QString mime = DataHome() + QStringLiteral("/mime");
    if (WriteWhole(mime + QStringLiteral("/packages/") + progId + QStringLiteral(".xml"),
                   xml.toUtf8())) {
        // The desktop reads the compiled database: bring it up to date when the tool is there.
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
        if (!tool.isEmpty()) {
            QProcess p;
            p.start(tool, {mime});
            // Waits at most 30 seconds; the tool's exit status is not checked.
            if (!p.waitForFinished(30000)) p.kill();
        }
    }
    return own;
}

// One item of a section of the desktop's mimeapps.list: "key=a;b;" lists. add puts value
// first in the key's list (or leaves it there), remove takes it out; other lines are kept.
bool EditMimeApps(const QString& section, const QString& key, const QString& value, bool add) {
    // A missing file counts as empty; only a file that exists but cannot be opened fails.
    const QString name = ConfigHome() + QStringLiteral("/mimeapps.list");
    QFile in(name);
    QStringList lines;
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly)) return false;
        lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
        in.close();
        // Drops the empty item left by the final newline, since the rewrite below appends one
        // again.
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    }
    const QString header = QLatin1Char('[') + section + QLatin1Char(']');
    // The header must match the whole line exactly, with no blanks around it.
    qsizetype at = lines.indexOf(header);
    if (at < 0) {
        if (!add) return true;
        lines << header;
        at = lines.size() - 1;
    }
    qsizetype end = at + 1;
    while (end < lines.size() && !lines[end].startsWith(QLatin1Char('['))) ++end;
    qsizetype line = -1;
    // When the key occurs twice, the last line of the section is edited.
    for (qsizetype i = at + 1; i < end; ++i)
        if (lines[i].section(QLatin1Char('='), 0, 0).trimmed() == key) line = i;
    QStringList items;
    if (line >= 0)
        items =
            lines[line].section(QLatin1Char('='), 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // Example: "text/x-a=b.desktop;afile.desktop;" with value afile.desktop and add gives
    // "text/x-a=afile.desktop;b.desktop;"; a remove that empties the list deletes the line.
    items.removeAll(value);
    if (add) items.prepend(value);
    const QString text = key + QLatin1Char('=') + items.join(QLatin1Char(';')) + QLatin1Char(';');
    if (line >= 0 && items.isEmpty())
        lines.removeAt(line);
    else if (line >= 0)
        lines[line] = text;
    else if (!items.isEmpty())
        lines.insert(end, text);
    return WriteWhole(name, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

QString ApplicationsFolder() {
    return DataHome() + QStringLiteral("/applications");
}

// A desktop entry that opens a file of the type with the program.
bool WriteFileEntry(const QString& id, const QString& name, const QString& program,
                    const QString& mime) {
    // "%f" hands one file to the program; NoDisplay keeps the entry out of menus while it still
    // serves associations.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2 %f\n"
                                        "MimeType=%3;\n"
                                        "NoDisplay=true\n")
                             .arg(name, ExecArgument(program), mime);
    return WriteWhole(ApplicationsFolder() + QLatin1Char('/') + id, text.toUtf8());
}

QString NoNewLines(const QString& text) {
    QString t = text;
    t.remove(QLatin1Char('\r'));
    t.remove(QLatin1Char('\n'));
    return t;
}

// Folders of an XDG list variable (absolute ones only), or its default when none is set.
QStringList XdgFolders(const char* variable, const QString& fallback) {
    // Relative entries are skipped and duplicates kept; the fallback applies only when no absolute
    // folder is left.
    QStringList folders;
    for (const QString& f :
         qEnvironmentVariable(variable).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(f)) folders << QDir::cleanPath(f);
    return folders.isEmpty() ? fallback.split(QLatin1Char(':')) : folders;
}

// The "key=value" lines of one group of a desktop file or an association list, in file order.
// Only the start of a file is read: neither kind is ever large.
QList<std::pair<QString, QString>> ReadGroup(const QString& fileName, const QString& group) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Reads at most 1 << 20 bytes. Lines are trimmed; "#" lines are comments; a key with a locale
    // suffix such as "Name[de]" stays a separate key.
    const QStringList lines = QString::fromUtf8(f.read(1 << 20)).split(QLatin1Char('\n'));
    QList<std::pair<QString, QString>> values;
    bool inGroup = false;
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            // A second header of the same group turns matching back on, so its lines are appended
            // too.
            inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq > 0 skips lines without '=' and lines that start with it.
        if (inGroup && eq > 0) values.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return values;
}

// The first match wins; a missing key and an empty value both give an empty string.
QString GroupValue(const QList<std::pair<QString, QString>>& values, const QString& key) {
    for (const auto& [k, v] : values)
        if (k == key) return v;
    return {};
}

// The program of a desktop entry's Exec value: its first argument, with the value's escapes and
// the argument's quotes taken away.
QString ExecProgram(const QString& exec) {
    QString line;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // A backslash at the very end is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == exec.size()) {
            line += c;
            continue;
        }
        const QChar next = exec[++i];
        const qsizetype escape = QStringLiteral("stnr\\").indexOf(next);
        if (escape >= 0)
            line += QStringLiteral(" \t\n\r\\")[escape];
        else
            line += QString(c) + next; // an escape of the quoting, for the next step
    }
    qsizetype i = 0;
    while (i < line.size() && line[i].isSpace()) ++i;
    QString program;
    if (i < line.size() && line[i] == QLatin1Char('"')) {
        // Without a closing quote the program runs to the end of the line.
        for (++i; i < line.size() && line[i] != QLatin1Char('"'); ++i) {
            if (line[i] == QLatin1Char('\\') && i + 1 < line.size() &&
                QStringLiteral("\"`$\\").contains(line[i + 1]))
                ++i;
            program += line[i];
        }
    } else {
        while (i < line.size() && !line[i].isSpace()) program += line[i++];
    }
    return program;
}

// The program of an installed desktop entry, found by its id in the application folders, the
// user's first; empty when there is none, it is hidden (taken away) or it runs nothing.
QString EntryProgram(const QString& id) {
    // The user's folder comes first, then each XDG_DATA_DIRS folder.
    if (!ValidEntryName(id) || !id.endsWith(QLatin1String(".desktop"))) return {};
    QStringList folders{ApplicationsFolder()};
    for (const QString& f :
         XdgFolders("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")))
        folders << f + QStringLiteral("/applications");
    for (const QString& folder : folders) {
        const QString name = folder + QLatin1Char('/') + id;
        if (!QFileInfo(name).isFile()) continue;
        // The first entry of that id stands for all others, also when it is hidden.
        const auto entry = ReadGroup(name, QStringLiteral("Desktop Entry"));
        // Only the exact text "true" hides the entry.
        if (GroupValue(entry, QStringLiteral("Hidden")) == QLatin1String("true")) return {};
        return ExecProgram(GroupValue(entry, QStringLiteral("Exec")));
    }
    return {};
}

// The program of the desktop's default application for the extension's type: the first
// installed one of the type's default list, in the user's association list first, then those of
// the system.
QString DesktopExe(const QString& ext) {
    // With no type known for the extension there is no default application to look up.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return {};
    const QString list = QStringLiteral("/mimeapps.list");
    // Order: the user's config list, the system config lists, the user's applications list, then
    // each system applications list.
    QStringList lists{ConfigHome() + list};
    for (const QString& f : XdgFolders("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")))
        lists << f + list;
    lists << ApplicationsFolder() + list;
    for (const QString& f :
         XdgFolders("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")))
        lists << f + QStringLiteral("/applications") + list;
    for (const QString& name : lists) {
        const QString ids =
            GroupValue(ReadGroup(name, QStringLiteral("Default Applications")), type.name());
        // Ids that are not installed, are hidden or run nothing are skipped, and the first one
        // found gives the result.
        for (const QString& id : ids.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString program = EntryProgram(id.trimmed());
            if (!program.isEmpty()) return program;
        }
    }
    return {};
}

} // namespace

// A value named after the display name under the uninstall key holds the uninstaller's path; that
// file must exist.
bool TZeph_registry::UninstallerSet(const QString& displayname, const QString& uninstaller) {
    if (!ValidValueName(displayname) || uninstaller.isEmpty() || !QFileInfo(uninstaller).isFile())
        return false;
    return TKeyAt(_HKEY_LOCAL_MACHINE, kUninstallKey).WriteString(displayname, uninstaller);
}

bool TZeph_registry::UninstallerDelete(const QString& displayname) {
    // A '\' is rejected, so the sub key below cannot reach deeper levels.
    if (!ValidValueName(displayname) || displayname.contains(QLatin1Char('\\'))) return false;
    // What UninstallerSet wrote (a value of that name) and a sub key of that name both go.
    TKeyAt uninstall(_HKEY_LOCAL_MACHINE, kUninstallKey);
    const bool value = uninstall.DeleteItem(displayname);
    TKeyAt sub(_HKEY_LOCAL_MACHINE, kUninstallKey + QLatin1Char('\\') + displayname);
    const bool key = sub.DeleteKey();
    // Both deletions are tried; the call succeeds when either one removed something.
    return value || key;
}

QString TZeph_registry::GetExeByExtension(const QString& extension) {
    // The leading dot is optional: ".txt" and "txt" are treated alike.
    const QString ext = extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension;
    if (!ValidExtension(ext)) return QString();
    const QString progId = DefaultValue(_HKEY_CLASSES_ROOT, QLatin1Char('.') + ext);
    QString command;
    if (!progId.isEmpty() && !progId.contains(QLatin1Char('\\')))
        command =
            DefaultValue(_HKEY_CLASSES_ROOT, progId + QStringLiteral("\\Shell\\Open\\Command"));
    // Without an entry of the store's own the desktop's association answers.
    if (command.isEmpty()) return DesktopExe(ext);
    // A command that does not start with a quote is returned whole, arguments included. Example:
    // "\"/opt/a b/x\" \"%1\"" gives /opt/a b/x, and a command with no closing quote gives
    // everything after the opening one.
    if (!command.startsWith(QLatin1Char('"'))) return command;
    const qsizetype close = command.indexOf(QLatin1Char('"'), 1);
    return close < 0 ? command.mid(1) : command.mid(1, close - 1);
}

bool TZeph_registry::RegisterFileType(const QString& extName, const QString& appName) {
    // The extension goes without a dot: ValidEntryName rejects ".abc".
    if (!ValidExtension(extName) || appName.isEmpty() || appName.contains(QLatin1Char('\n')) ||
        appName.contains(QLatin1Char('\r')))
        return false;
    const QString progId = extName + QStringLiteral("file");
    // Example: "abc" writes ".abc" = abcfile, abcfile\DefaultIcon = "app,0" and
    // abcfile\shell\open\command = app "%1". The chain stops at the first failure, and keys
    // already written stay.
    if (!TKeyAt(_HKEY_CLASSES_ROOT, QLatin1Char('.') + extName).WriteString(kDefault, progId) ||
        !MakeKey(_HKEY_CLASSES_ROOT, progId) ||
        !TKeyAt(_HKEY_CLASSES_ROOT, progId + QStringLiteral("\\DefaultIcon"))
             .WriteString(kDefault, appName + QStringLiteral(",0")) ||
        !TKeyAt(_HKEY_CLASSES_ROOT, progId + QStringLiteral("\\shell\\open\\command"))
             .WriteString(kDefault, appName + QStringLiteral(" \"%1\"")))
        return false;
    // The desktop's own association: the program opens the type by default.
    const QString mime = MimeTypeOf(extName, progId);
    const QString id = progId + QStringLiteral(".desktop");
    // The entry abcfile.desktop is put first in both the default and the added lists of the type.
    return WriteFileEntry(id, progId, QFileInfo(appName).absoluteFilePath(), mime) &&
           EditMimeApps(QStringLiteral("Default Applications"), mime, id, true) &&
           EditMimeApps(QStringLiteral("Added Associations"), mime, id, true);
}

bool TZeph_registry::RegisterFileTypeCommand(const QString& fileExtension,
                                             const QString& menuItemText, const QString& target) {
    if (!ValidExtension(fileExtension) || !ValidMenuText(menuItemText) || target.isEmpty() ||
        target.contains(QLatin1Char('\n')) || target.contains(QLatin1Char('\r')))
        return false;
    // An existing progId is reused, so the command joins the type's present registration.
    TKeyAt extKey(_HKEY_CLASSES_ROOT, QLatin1Char('.') + fileExtension);
    QString progId = DefaultValue(_HKEY_CLASSES_ROOT, QLatin1Char('.') + fileExtension);
    if (progId.isEmpty()) {
        progId = fileExtension + QStringLiteral("file");
        if (!extKey.WriteString(kDefault, progId)) return false;
    }
    // Checked here because a progId read from the store becomes part of a key and of a file name.
    if (!ValidMenuText(progId)) return false;
    if (!TKeyAt(_HKEY_CLASSES_ROOT,
                progId + QStringLiteral("\\shell\\") + menuItemText + QStringLiteral("\\command"))
             .WriteString(kDefault, target + QStringLiteral(" \"%1\"")))
        return false;
    // On the desktop a further command of a type is one more program in its "Open With" list.
    const QString mime = MimeTypeOf(fileExtension, progId);
    // Example: progId abcfile and menu text "Edit" give abcfile-Edit.desktop. It is only added to
    // the "Open With" list, not made the default.
    const QString id = progId + QLatin1Char('-') + menuItemText + QStringLiteral(".desktop");
    return WriteFileEntry(id, NoNewLines(menuItemText), QFileInfo(target).absoluteFilePath(),
                          mime) &&
           EditMimeApps(QStringLiteral("Added Associations"), mime, id, true);
}

bool TZeph_registry::UnRegisterFileTypeCommand(const QString& fileExtension,
                                               const QString& menuItemText) {
    if (!ValidExtension(fileExtension) || !ValidMenuText(menuItemText)) return false;
    const QString progId = DefaultValue(_HKEY_CLASSES_ROOT, QLatin1Char('.') + fileExtension);
    if (!ValidMenuText(progId)) return false;
    const QString shell = progId + QStringLiteral("\\shell");
    // The shell key is made when missing, and failing that the call returns false before anything
    // is removed.
    if (!MakeKey(_HKEY_CLASSES_ROOT, shell)) return false;
    TKeyAt command(_HKEY_CLASSES_ROOT, shell + QLatin1Char('\\') + menuItemText);
    // A missing command key and a missing entry file are not errors; only the association edit
    // decides the result.
    command.DeleteKey();
    const QString id = progId + QLatin1Char('-') + menuItemText + QStringLiteral(".desktop");
    QFile::remove(ApplicationsFolder() + QLatin1Char('/') + id);
    // May write the MIME package again, as registering did, so the same type name is found for the
    // removal.
    const QString mime = MimeTypeOf(fileExtension, progId);
    return EditMimeApps(QStringLiteral("Added Associations"), mime, id, false);
}

void TZeph_registry::EnableCTRLALTDEL(const QString& YesNo) {
    // No desktop lock policy here: the values are kept in the store only.
    int value = -1;
    // Compared without regard to case: "yes" stores 0 and "no" stores 1; any other text changes
    // nothing.
    if (YesNo.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
        value = 0;
    else if (YesNo.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0)
        value = 1;
    if (value < 0) return;
    // NormalKey drops the leading and trailing backslashes, so this is the section of root plus
    // "...\Policies\System". The write results are not checked, though a write can still raise.
    TKeyAt(_HKEY_CURRENT_USER, kPolicies + QStringLiteral("System\\"))
        .WriteInt(QStringLiteral("DisableTaskMgr"), value);
    TKeyAt explorer(_HKEY_CURRENT_USER, kPolicies + QStringLiteral("Explorer\\"));
    for (const char* name : {"NoChangeStartMenu", "NoClose", "NoLogOff"})
        explorer.WriteInt(QString::fromLatin1(name), value);
}
