// The time-out timer of the server: one pass over the sessions every 5 seconds while the server
// is started, sending the delayed failed-login answers and ending sessions and transfers that
// have been idle for longer than their time-out.

#include "engine/ftpserver.h"
#include "engine/ftpthread.h"

void TFtpServer::EventTimerTick() {
    FEventTimer->SetEnabled(false);
    struct Reenable {
        TFtpServer* s;
        ~Reenable() {
            if (s->FServSocket->Listening()) s->FEventTimer->SetEnabled(true);
        }
    } reenable{this};
    const int count = ClientCount();
    if (count == 0) return;
    const uint32_t now = GetTick();
    // Sessions may go while the pass runs: walk a snapshot and check each before use.
    std::vector<std::pair<TFtpCtrlSocket*, int>> sessions;
    sessions.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        TFtpCtrlSocket* c = GetClient(i);
        if (c) sessions.emplace_back(c, c->ID());
    }
    for (const auto& session : sessions) {
        TFtpCtrlSocket* Client = session.first;
        const int id = session.second;
        if (!IsClient(Client) || Client->ID() != id || Client->Closing()) continue;
        // One session's failure leaves the others' time-outs as they are.
        RunLogged(Client, QStringLiteral("Time-out pass"), [&] { TimerPassOf(Client, id, now); });
    }
}

void TFtpServer::TimerPassOf(TFtpCtrlSocket* Client, int Id, uint32_t Now) {
    if (Client->FtpState == ftpcFailedAuth) {
        // A session waiting for its delayed answer is never timed out.
        SendDelayedLoginAnswer(Client);
        return;
    }
    const bool dataConnected = Client->DataSocket()->IsConnected();
    if (dataConnected) NoteDeliveryProgress(Client);
    const int timeout = TimeoutSecsOf(Client, dataConnected);
    if (timeout <= 0) return;
    const int elapsed = IdleSecsOf(Client, Now);
    if (elapsed < timeout) return;
    bool abort = true;
    TriggerTimeout(Client, elapsed, abort);
    if (!IsClient(Client) || Client->ID() != Id) return;
    if (!abort)
        Client->LastTick = GetTick(); // the countdown starts again
    else
        TimeOut(Client, elapsed);
}

void TFtpServer::SendDelayedLoginAnswer(TFtpCtrlSocket* Client) {
    if (!TargetReached(Client->Login.DelayAnswerTick)) return;
    Client->Login.DelayAnswerTick = TickNever;
    Client->FtpState = ftpcWaitingUserCode;
    if (Client->Login.FailedAttempts < MaxAttempts) {
        SendAnswer(Client, QStringLiteral("530 Login incorrect."));
    } else {
        SendAnswer(Client, QStringLiteral("421 Connection not allowed."));
        Client->Close();
    }
}

int TFtpServer::TimeoutSecsOf(TFtpCtrlSocket* Client, bool DataConnected) const {
    int timeout = 0;
    switch (Client->FtpState) {
    case ftpcWaitingUserCode:
    case ftpcWaitingPassword:
        timeout = TimeoutSecsLogin;
        break;
    case ftpcReady:
    case ftpcWaitingAnswer:
        timeout = TimeoutSecsIdle;
        break;
    default:
        timeout = 0;
        break;
    }
    if (DataConnected && TimeoutSecsXfer < TimeoutSecsIdle) timeout = TimeoutSecsXfer;
    return timeout;
}

int TFtpServer::IdleSecsOf(TFtpCtrlSocket* Client, uint32_t Now) {
    if (Client->ProcessingThread) Client->ProcessingThread->RefreshLastTick(Client->LastTick);
    // Activity noted after this pass read the clock (a worker's progress) is no idle time.
    const bool lastIsLater = TickDiff(Now, Client->LastTick) < 0x7FFFFFFFu;
    return lastIsLater ? 0 : static_cast<int>(TickDiff(Client->LastTick, Now) / 1000);
}

void TFtpServer::TimeOut(TFtpCtrlSocket* Client, int Elapsed) {
    if (Client->DataSocket()->IsConnected()) {
        // A stalled transfer ends (its closing reply tells why); the session stays.
        Client->DataConn.Stop(QStringLiteral("ABORT on Timeout"));
        Client->DataSocket()->Close();
        return;
    }
    SendAnswer(Client,
               QStringLiteral("421 Connection closed, timed out after %1 secs.").arg(Elapsed));
    Client->Close();
}
