#include "server/web/uwebauth.h"

#include "server/uautoban.h"
#include "server/ulog.h"
#include "server/usettings.h"
#include "server/web/uwebhtml.h"

namespace {

// The autoban step for a failed login; the login counter is shared with the FTP logins.
void CountFailedLogin(const QString& address) {
    const TSettingsValues s = GetSettingsCopy();
    if (!s.autoban || s.autoban_logins <= 0) return;
    AutoBanAddLogin(address);
    if (AutoBanCountLogins(address, s.autoban_minutes) > s.autoban_logins) {
        AddBan(address, QStringLiteral("autoban (login)"));
        AddToServerLog(QStringLiteral("HTTP> ") + LogText(address) +
                       QStringLiteral("> AutoBan (login)"));
    }
}

} // namespace

QString WebCheckLogin(const QString& address, const QString& user, const QString& password) {
    if (IsBanned(address)) return {};
    if (CheckWebLogin(user, password)) {
        const QString stamp = WebLoginStamp(user);
        if (!stamp.isEmpty()) return stamp;
    }
    CountFailedLogin(address);
    return {};
}

bool WebSessionLoggedIn(const QString& address, const TWebSession& session) {
    if (session.stamp.isEmpty() || IsBanned(address)) return false;
    const QString current = WebLoginStamp(session.user);
    return TokenEquals(current.toStdString(), session.stamp.toStdString());
}
