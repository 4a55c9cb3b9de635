/*
 * Owns the FTP engine through a unique pointer and passes start, stop and status queries straight
 * to it. The constructor sets the listening address and hands the engine two callbacks that start
 * and stop the web administration, which the engine then calls on its own.
 */
#include "server/windows/umainserver.h"

#include "server/policy/uostrelserver.h"
#include "server/web/uwebadmin.h"

#include <QList>

TMainServer::TMainServer(const QString& listenAddress)
    : FServer(std::make_unique<TOstrelServer>()) {
    FServer->FtpServer1->Addr = listenAddress;
    // When the FTP server listens on every address, the web fallback is left empty.
    const QString webFallback =
        listenAddress == QLatin1String("0.0.0.0") ? QString() : listenAddress;
    FServer->WebStart = [webFallback] { WebInterfaceStart(webFallback); };
    FServer->WebStop = [] { WebInterfaceStop(); };
}

TMainServer::~TMainServer() = default;

void TMainServer::Start() {
    FServer->startftpserver();
}

void TMainServer::Stop() {
    FServer->stopftpserver();
}

bool TMainServer::Active() const {
    return FServer->FtpServer1->Active();
}

int TMainServer::ListeningPort() const {
    // A stopped server reports port 0.
    return Active() ? FServer->FtpServer1->ListeningPort() : 0;
}

double TMainServer::StartTime() const {
    return FServer->StartTime();
}

int TMainServer::DisconnectAddress(const QString& ip) {
    // An empty address would match every session that never sent PORT.
    if (ip.isEmpty()) return 0;
    TFtpServer& s = *FServer->FtpServer1;
    // Matches are collected first and closed afterwards, so the scan over ClientCount finishes
    // before any session is closed.
    QList<TFtpCtrlSocket*> found;
    try {
        for (int i = 0; i < s.ClientCount(); ++i) {
            TFtpCtrlSocket* c = s.GetClient(i);
            if (c != nullptr && (c->PeerAddr == ip || c->DataAddr == ip)) found.append(c);
        }
        for (TFtpCtrlSocket* c : found) s.Disconnect(c);
    } catch (const std::exception&) {
        // Sessions that could not be closed end on their own; the caller drops the list entry.
    }
    // The count is of the matches found, including any that the closing loop did not reach after
    // an exception.
    return static_cast<int>(found.size());
}
