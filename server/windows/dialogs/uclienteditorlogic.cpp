/*
 * Holds the account editor's Apply checks and stores or restores its window rectangle in
 * ClientEditor.ini under the given folder. CheckClientData returns the first refusal found:
 * emptiness first, then line breaks, then the account store's rule. The two placement functions
 * use the same four keys, with Left in one section and the other three in another.
 */
#include "server/windows/dialogs/uclienteditorlogic.h"

#include "platform/inifile.h"
#include "server/windows/dialogs/ulistitems.h"

#include <algorithm>

namespace {

const QString FileName = QStringLiteral("ClientEditor.ini");
// Both section names belong to the file format, the first one's spelling included.
const QString LeftSection = QStringLiteral("ClientEditr");
const QString Section = QStringLiteral("ClientEditor");

// A NUL character is refused along with carriage return and line feed.
bool HasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) ||
           text.contains(QChar(0));
}

} // namespace

// An empty user name is reported before an empty home. The password's own checks beyond line
// breaks are left to MemberColumnTextRefusal, which also gets the kind of edit.
QString CheckClientData(const TFtpUserData& data, TMemberEdit edit) {
    if (data.user.isEmpty()) return QStringLiteral("Invalid user name.");
    if (data.home.isEmpty()) return QStringLiteral("Invalid home directory.");
    // The member file is line-based: a line break would start another key there.
    if (HasLineBreak(data.user))
        return ListTextRefusal(QStringLiteral("User name"), data.user, false);
    if (HasLineBreak(data.pass))
        return ListTextRefusal(QStringLiteral("Password"), data.pass, false);
    if (HasLineBreak(data.home))
        return ListTextRefusal(QStringLiteral("Home directory"), data.home, false);
    return MemberColumnTextRefusal(data, edit);
}

// Only negative values change. The quota is 64-bit, so its max is taken as int64_t.
void ClampClientNumbers(TFtpUserData& data) {
    data.downloadspeed = std::max(0, data.downloadspeed);
    data.uploadspeed = std::max(0, data.uploadspeed);
    data.foldersize = std::max<int64_t>(0, data.foldersize);
}

// Each key missing from the file falls back to the design rectangle's value, so a missing file
// restores the design geometry.
QRect ReadClientEditorPlacement(const QString& folder, const QRect& design) {
    const platform::TIniFile ini(folder + FileName);
    return QRect(ini.ReadInteger(LeftSection, QStringLiteral("Left"), design.left()),
                 ini.ReadInteger(Section, QStringLiteral("Top"), design.top()),
                 ini.ReadInteger(Section, QStringLiteral("Width"), design.width()),
                 ini.ReadInteger(Section, QStringLiteral("Height"), design.height()));
}

// A file that failed to load is not rewritten and gives false; otherwise the result is
// UpdateFile's.
bool WriteClientEditorPlacement(const QString& folder, const QRect& rect) {
    platform::TIniFile ini(folder + FileName);
    if (ini.LoadFailed()) return false;
    ini.WriteInteger(LeftSection, QStringLiteral("Left"), rect.left());
    ini.WriteInteger(Section, QStringLiteral("Top"), rect.top());
    ini.WriteInteger(Section, QStringLiteral("Height"), rect.height());
    ini.WriteInteger(Section, QStringLiteral("Width"), rect.width());
    return ini.UpdateFile();
}
