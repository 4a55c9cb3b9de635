#include "components/Zeph_registry.h"

#include "platform/exception.h"
#include "platform/inifile.h"
#include "platform/numtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstring>
#include <mutex>

namespace {

// One process-wide lock: every operation reads, changes and writes the whole store.
std::mutex gStoreLock;

QString ConfigHome() {
    const QString env = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!env.isEmpty() && QDir::isAbsolutePath(env)) return QDir::cleanPath(env);
    return QDir::homePath() + QStringLiteral("/.config");
}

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

bool ValidValueName(const QString& name) {
    return !name.trimmed().isEmpty() && !name.contains(QLatin1Char('=')) &&
           !name.contains(QLatin1Char('\r')) && !name.contains(QLatin1Char('\n')) &&
           !name.trimmed().startsWith(QLatin1Char(';')) &&
           !name.trimmed().startsWith(QLatin1Char('['));
}

[[noreturn]] void InvalidType(const QString& name) {
    throw platform::Exception(QStringLiteral("Invalid data type for '%1'").arg(name));
}

// A display name becomes a file name: no folders, no hidden or empty names.
bool ValidEntryName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
           !name.startsWith(QLatin1Char('.')) && !name.contains(QChar(0)) &&
           !name.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('\r'));
}

// Quotes one argument of a desktop entry's Exec key and escapes it for the key's string type.
QString ExecArgument(const QString& arg) {
    QString quoted;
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
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return quoted;
}

} // namespace

TZeph_registry::TZeph_registry(QObject* owner) : TZeph_Custom_Component(owner) {
    Version = QStringLiteral("1.0");
}

QString TZeph_registry::StoreFileName() {
    return ConfigHome() + QStringLiteral("/zeph-registry.ini");
}

QString TZeph_registry::AutostartFolder() {
    return ConfigHome() + QStringLiteral("/autostart");
}

QString TZeph_registry::Section() const {
    const QString key = NormalKey(Key);
    return key.isEmpty() ? RootName(Root) : RootName(Root) + QLatin1Char('\\') + key;
}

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
    return WriteRaw(fitem,
                    QStringLiteral("s:") + QString::fromLatin1(fvalue.toUtf8().toPercentEncoding(
                                               "!$&'()*+,;=:@/[]{}<>|^`~\\\"#?")));
}

bool TZeph_registry::WriteInt(const QString& fitem, int fvalue) {
    return WriteRaw(fitem, QStringLiteral("i:") + QString::number(fvalue));
}

bool TZeph_registry::WriteFloat(const QString& fitem, double fvalue) {
    QByteArray bytes(sizeof fvalue, '\0');
    std::memcpy(bytes.data(), &fvalue, sizeof fvalue);
    return WriteRaw(fitem, QStringLiteral("b:") + QString::fromLatin1(bytes.toHex()));
}

bool TZeph_registry::WriteBool(const QString& fitem, bool fvalue) {
    return WriteInt(fitem, fvalue ? 1 : 0);
}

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
    const QByteArray bytes = QByteArray::fromHex(typed.mid(2).toLatin1());
    if (!found || !typed.startsWith(QLatin1String("b:")) || bytes.size() != sizeof(double))
        InvalidType(fitem);
    std::memcpy(&fvalue, bytes.constData(), sizeof(double));
    return true;
}

bool TZeph_registry::ReadBool(const QString& fitem, bool& fvalue) {
    int v = 0;
    if (!ReadInt(fitem, v)) return false;
    fvalue = v != 0;
    return true;
}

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

bool TZeph_registry::UninstallerSet(const QString&, const QString&) {
    return false;
}
bool TZeph_registry::UninstallerDelete(const QString&) {
    return false;
}
QString TZeph_registry::GetExeByExtension(const QString&) {
    return QString();
}
bool TZeph_registry::RegisterFileType(const QString&, const QString&) {
    return false;
}
bool TZeph_registry::RegisterFileTypeCommand(const QString&, const QString&, const QString&) {
    return false;
}
bool TZeph_registry::UnRegisterFileTypeCommand(const QString&, const QString&) {
    return false;
}
void TZeph_registry::EnableCTRLALTDEL(bool) {}
