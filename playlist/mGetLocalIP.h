#pragma once
// Which local IPv4 address the player link uses, and the link's start-up.

#include "playlist/mPrompter.h"
#include "playlist/mSocket.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace vyr {

// The folder "Settings" beside the executable.
QString SettingsFolder();

// Up to five IPv4 addresses of the machine's interfaces that are up, as dotted text: those of
// the network interfaces first, then those of the loop-back interface.
QStringList GetHostIPs();

// Wanted when the machine has that address (compared without regard to case), otherwise the
// first address, otherwise empty.
QString GetLocalIP(const QString& Wanted, const QStringList& hostIPs);
QString GetLocalIP(const QString& Wanted);

// Key "IP" of section "SoftWareIP" in "localIP.ini" of the settings folder; empty by default.
QString ReadSoftwareIP(const QString& settingsDir);

// Starts the link: chooses the local address, shows it in status panel 0, refuses the loop-back
// address, opens the socket and reports success in status panel 1. False after a failure that
// has been shown to the user (the program then ends). hostIPs stands in for GetHostIPs() when
// given.
bool StartPlayerLink(TPlayerLink& link, const QString& settingsDir,
                     const std::shared_ptr<TPrompter>& prompter,
                     const std::function<void(int panel, const QString& text)>& statusPanel,
                     const QStringList* hostIPs = nullptr);

} // namespace vyr
