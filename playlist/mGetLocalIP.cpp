/*
 * Chooses the local IPv4 address for the player link and opens the link on it. StartPlayerLink
 * reads the wanted address from the settings, matches it against GetHostIPs (or a given list),
 * checks it and hands it to TPlayerLink::pblInitSocket, and every failure is shown before it
 * returns false.
 */
#include "playlist/mGetLocalIP.h"

#include "platform/inifile.h"

#include <QCoreApplication>
#include <QDir>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace vyr {

namespace {
// Limits both the list GetHostIPs returns and the entries GetLocalIP looks at.
constexpr int MaxHostIPs = 5;
}

QString SettingsFolder() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Settings"));
}

QStringList GetHostIPs() {
    QStringList network, loopback;
    ifaddrs* list = nullptr;
    // When getifaddrs fails there is nothing to free, so the empty list is returned at once.
    if (::getifaddrs(&list) != 0) return {};
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        // Skips entries without an address, families other than IPv4 and interfaces that are down.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        ((a->ifa_flags & IFF_LOOPBACK) ? loopback : network).append(QString::fromLatin1(text));
    }
    ::freeifaddrs(list);
    // Loop-back addresses go last, so the cap drops them before any network address.
    QStringList all = network + loopback;
    if (all.size() > MaxHostIPs) all.resize(MaxHostIPs);
    return all;
}

QString GetLocalIP(const QString& Wanted, const QStringList& hostIPs) {
    QString result;
    // Walks backwards so that, when Wanted is not found, result ends on the first non-empty entry;
    // e.g. {A, B} with an unknown Wanted gives A, and an empty list gives an empty text.
    for (qsizetype i = std::min<qsizetype>(hostIPs.size(), MaxHostIPs) - 1; i >= 0; --i) {
        if (hostIPs[i].isEmpty()) continue;
        result = hostIPs[i];
        if (result.compare(Wanted, Qt::CaseInsensitive) == 0) return Wanted;
    }
    return result;
}

QString GetLocalIP(const QString& Wanted) {
    return GetLocalIP(Wanted, GetHostIPs());
}

QString ReadSoftwareIP(const QString& settingsDir) {
    const platform::TIniFile ini(QDir(settingsDir).filePath(QStringLiteral("localIP.ini")));
    return ini.ReadString(QStringLiteral("SoftWareIP"), QStringLiteral("IP"), QString());
}

bool StartPlayerLink(TPlayerLink& link, const QString& settingsDir,
                     const std::shared_ptr<TPrompter>& prompter,
                     const std::function<void(int panel, const QString& text)>& statusPanel,
                     const QStringList* hostIPs) {
    const QString wanted = ReadSoftwareIP(settingsDir);
    const QString address = hostIPs ? GetLocalIP(wanted, *hostIPs) : GetLocalIP(wanted);
    TOctets octets{};
    if (address.isEmpty() || !ParseOctets(address, octets)) {
        ShowMessage(prompter, TMessageKind::Error,
                    QStringLiteral("Can not get your local IP,please check you network!"));
        return false;
    }
    if (statusPanel) statusPanel(0, QStringLiteral("IP:") + address);
    if (octets == TOctets{127, 0, 0, 1}) {
        ShowMessage(prompter, TMessageKind::Error,
                    QStringLiteral("Please check your network and IP settings!"));
        return false;
    }
    // pblInitSocket shows its own error box, so none is added here.
    if (!link.pblInitSocket(address)) return false;
    if (statusPanel) statusPanel(1, QStringLiteral("successfully initialize Winsock"));
    return true;
}

} // namespace vyr
