// The session commands: USER and PASS (with the delayed answer after repeated failures and the
// one-time-password login), QUIT, OVER, REIN, HOST, LANG, CLNT, the SITE commands PSWD, EXEC, MSG
// and ZONE, NOOP, SYST, OPTS and FEAT.

#include "engine/ftpserver.h"

#include <QRegularExpression>
#include <QScopeGuard>

// Handles the session commands: the login exchange, the end or reset of a session, and the
// commands that set or report session settings, with the server's Trigger events able to accept or
// reject each request and, in some cases, rewrite the reply. USER moves the session to
// ftpcWaitingPassword. PASS then moves it to ftpcReady, back to ftpcWaitingUserCode, or, once
// failures pass MaxAttempts / 3, to ftpcFailedAuth with a delayed reply. HOST is accepted only in
// ftpcWaitingUserCode, which REIN restores along with the default UTF8 setting. Where a reply
// starts out preset, a command that does not match keeps that preset reply.
void TFtpServer::CommandUSER(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdUser;
    const QString name = Params.trimmed();
    // A rename source named by an earlier login is not carried over to the next one.
    Client->FromFileName.clear();
    if (Client->FtpState == ftpcFailedAuth) {
        // A delayed failed-login answer is pending: the name is noted, but the session keeps
        // waiting for that answer, so the delay cannot be skipped by starting over.
        Client->UserName = name;
        Answer = QStringLiteral("331 Password required for %1.").arg(name);
        return;
    }
    Client->UserName = name;
    Client->FtpState = ftpcWaitingPassword;
    // The current method goes to the event, and whatever it holds afterwards is stored back on
    // Login, so that PASS knows whether a response has to be checked.
    TOtpMethod method = Client->Login.OtpMethod;
    QString challenge;
    TriggerOtpMethod(Client, Client->UserName, method, challenge);
    Client->Login.OtpMethod = method;
    if (method != OtpKeyNone) {
        // No challenge, no response to check: the PASS that follows fails.
        if (challenge.isEmpty())
            throw platform::Exception(QStringLiteral("No one-time-password challenge"));
        Answer =
            QStringLiteral("331 Response to %1 required for %2.").arg(challenge, Client->UserName);
    } else {
        Answer = QStringLiteral("331 Password required for %1.").arg(Client->UserName);
    }
}

void TFtpServer::CommandPASS(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    // This also rejects a PASS while a delayed failed-login answer is pending, because the state
    // is then ftpcFailedAuth.
    if (Client->FtpState != ftpcWaitingPassword) {
        Answer = QStringLiteral("503 Login with USER first.");
        return;
    }
    Client->CurCmdType = kCmdPass;
    Client->PassWord = Params.trimmed();
    // SECURITY: the password serves this login only; the session keeps it no longer.
    const auto forget = qScopeGuard([Client] { Client->PassWord.clear(); });
    // Starts as true so that, without a one-time password, TriggerAuthenticate alone decides; with
    // one, the OTP verdict is what TriggerAuthenticate receives and may change.
    bool authenticated = true;
    // SECURITY: the response is judged where the account's sequence is kept, and counts it down
    // there in the same step, so that another session shown the same challenge cannot use it.
    if (Client->Login.OtpMethod != OtpKeyNone)
        TriggerOtpCheckPassword(Client, Client->UserName, Client->PassWord, authenticated);
    TriggerAuthenticate(Client, Client->UserName, Client->PassWord, authenticated);
    if (authenticated) {
        Client->FtpState = ftpcReady;
        Client->FromFileName.clear();
        // A successful login always starts in the account's home directory.
        Client->SetPhysicalDirectory(Client->HomeDir());
        Answer = QStringLiteral("230 User %1 logged in.").arg(Client->UserName);
        return;
    }
    // The count is integer-compared against MaxAttempts / 3: with MaxAttempts 9, the first three
    // failures answer 530 at once and the fourth is delayed.
    ++Client->Login.FailedAttempts;
    if (Client->Login.FailedAttempts > MaxAttempts / 3) {
        // The delay is two seconds per failure, capped at TimeoutSecsLogin, so the fourth failure
        // waits min(8, TimeoutSecsLogin). No Answer is set here; AnswerDelayed marks the reply as
        // held back.
        Client->Login.DelayAnswerTick =
            TargetTickSecs(std::min(2 * Client->Login.FailedAttempts, TimeoutSecsLogin));
        Client->FtpState = ftpcFailedAuth;
        Client->AnswerDelayed = true;
        return;
    }
    // After a prompt failure the client must send USER again before a new PASS is accepted.
    Client->FtpState = ftpcWaitingUserCode;
    Answer = QStringLiteral("530 Login incorrect.");
}

void TFtpServer::CommandQUIT(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client->CurCmdType = kCmdQuit;
    // A transfer that had its 150 and still waits for its data connection has its final reply
    // before the close (one whose data moves holds the QUIT back until it ends).
    if (!Client->DataConn.Idle() && !Client->DataSocket()->IsConnected())
        EndWaitingTransfer(Client, QStringLiteral("QUIT requested by client"));
    Answer = QStringLiteral("221 Goodbye.");
    // The close is requested by a posted message, so it is handled later rather than inside this
    // command.
    PostMsg(WM_FTPSRV_CLOSE_REQUEST, Client);
}

void TFtpServer::CommandOVER(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client->CurCmdType = kCmdOver;
    Client->ShutDown(0);
    char buf[2048];
    // Reads and discards whatever input remains until Receive returns zero or a negative value,
    // then replies 500 and requests the close.
    while (Client->Receive(buf, sizeof buf) > 0) {
    }
    Answer = QStringLiteral("500 Command too long");
    PostMsg(WM_FTPSRV_CLOSE_REQUEST, Client);
}

void TFtpServer::CommandREIN(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client->CurCmdType = kCmdRein;
    bool allowed = false;
    TriggerRein(Client, allowed);
    if (!allowed) {
        Answer = QStringLiteral("421 Reinitialise unavailable.");
        return;
    }
    // Returns to waiting for USER and drops the host, language and rename source. UTF8 goes back
    // to the server default, which is on only when it is both enabled and on by default.
    Client->FtpState = ftpcWaitingUserCode;
    Client->Host.clear();
    Client->Lang.clear();
    Client->FromFileName.clear();
    if (Options.Has(ftpsEnableUtf8) && Options.Has(ftpsDefaultUtf8On))
        Client->SetOptions(Client->Options().With(ftpUtf8On));
    else
        Client->SetOptions(Client->Options().Without(ftpUtf8On));
    Answer = QStringLiteral("220 Reinitialise Ok, FTP Server ready.");
}

void TFtpServer::CommandHOST(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    // HOST is refused once USER has been given, because the state has then left
    // ftpcWaitingUserCode.
    if (Client->FtpState != ftpcWaitingUserCode) {
        Answer = QStringLiteral("503 HOST no longer allowed.");
        return;
    }
    Params = Params.toLower().trimmed();
    // Examples after lowercasing and trimming: "ab" is too short, and "[::1" opens a bracket it
    // never closes; both answer 501.
    if (Params.size() <= 2 ||
        (Params.startsWith(QLatin1Char('[')) && !Params.endsWith(QLatin1Char(']')))) {
        Answer = QStringLiteral("501 Syntax error in parameter.");
        return;
    }
    Client->CurCmdType = kCmdHost;
    bool allowed = false;
    TriggerHost(Client, Params, allowed);
    if (allowed) {
        Client->Host = Params;
        Answer = QStringLiteral("220 HOST Ok, FTP Server ready.");
    } else {
        Answer = QStringLiteral("504 HOST unknown or not allowed.");
    }
}

void TFtpServer::CommandLANG(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Params = Params.toUpper().trimmed();
    Client->CurCmdType = kCmdLang;
    // Whole items of Language ("," or ";" between them); an item ending in "*" is a prefix.
    bool allowed = Params.isEmpty();
    for (QString item : Language.toUpper().split(QRegularExpression(QStringLiteral("[;,]")))) {
        item = item.trimmed();
        if (item.isEmpty() || allowed) continue;
        if (item.endsWith(QLatin1Char('*')))
            allowed = Params.startsWith(QStringView(item).chopped(1));
        else
            allowed = Params == item;
    }
    // The event sees the list's verdict and may change it.
    TriggerLang(Client, Params, allowed);
    if (allowed) {
        // An empty LANG stores and echoes the whole Language string, not a single item.
        if (Params.isEmpty()) Params = Language;
        Client->Lang = Params;
        Answer = QStringLiteral("200 %1 Ok.").arg(Params);
    } else {
        Answer = QStringLiteral("504 %1 unknown.").arg(Params);
    }
}

void TFtpServer::CommandCLNT(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdClnt;
    Client->ClntStr = Params;
    // The 200 reply is set before the event so that the event can replace it.
    Answer = QStringLiteral("200 Noted OK.");
    TriggerClntStr(Client, Params, Answer);
}

void TFtpServer::CommandSitePaswd(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                                  TFtpString& Answer) {
    Client->CurCmdType = kCmdSitePswd;
    // The 550 reply stays unless the event replaces it, as with EXEC and MSG below.
    Answer = QStringLiteral("550 SITE command failed.");
    TriggerSitePaswd(Client, Params, Answer);
}

void TFtpServer::CommandSiteExec(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                                 TFtpString& Answer) {
    Client->CurCmdType = kCmdSiteExec;
    Answer = QStringLiteral("550 SITE command failed.");
    TriggerSiteExec(Client, Params, Answer);
}

void TFtpServer::CommandSiteMsg(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                                TFtpString& Answer) {
    Client->CurCmdType = kCmdSiteMsg;
    Answer = QStringLiteral("550 SITE command failed.");
    TriggerSiteMsg(Client, Params, Answer);
}

void TFtpServer::CommandSiteZone(TFtpCtrlSocket* Client, TFtpString&, TFtpString&,
                                 TFtpString& Answer) {
    Client->CurCmdType = kCmdSiteZone;
    const int bias = GetLocalBias();
    // The sign is added only for non-negative values, because arg already prints a minus: 60 gives
    // "UTC+60", -300 gives "UTC-300" and 0 gives "UTC+0".
    Answer =
        QStringLiteral("210 UTC%1%2").arg(bias >= 0 ? QStringLiteral("+") : QString()).arg(bias);
}

void TFtpServer::CommandNOOP(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client->CurCmdType = kCmdNoop;
    Answer = QStringLiteral("200 Ok. Parameter was '%1'.").arg(Params);
}

void TFtpServer::CommandSYST(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client->CurCmdType = kCmdSyst;
    Answer = QStringLiteral("215 UNIX Type: L8");
}

void TFtpServer::CommandOPTS(TFtpCtrlSocket* Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    // This 501 reply stays for any option or word not matched below. OPTS leaves CurCmdType
    // unchanged.
    Answer = QStringLiteral("501 %1 is invalid.").arg(Params);
    const QString p = Params.toUpper();
    // ScanArgument starts at position 1 and advances pos, so consecutive calls return consecutive
    // words of the uppercased parameter.
    int pos = 1;
    const QString first = ScanArgument(p, pos);
    if (first == QLatin1String("MODE")) {
        const QString w2 = ScanArgument(p, pos);
        const QString w3 = ScanArgument(p, pos);
        const QString w4 = ScanArgument(p, pos);
        if (w2 != QLatin1String("Z") || w3 != QLatin1String("LEVEL") || w4.isEmpty()) return;
        int level = 0;
        // Reads the leading ASCII digits only: a digit outside '0'..'9' stops the scan. The loop
        // also stops once the value passes 1000, so "99999" ends at 9999 and is rejected by the
        // range check. "6x" gives 6.
        for (QChar c : w4) {
            if (!c.isDigit() || c.unicode() > '9') break;
            level = level * 10 + (c.unicode() - '0');
            if (level > 1000) break;
        }
        if (level >= ZlibMinLevel && level <= ZlibMaxLevel) {
            Client->DataConn.SetZReqLevel(level);
            // The reply echoes the level word as typed (uppercased), for example "6x" rather than
            // 6.
            Answer = QStringLiteral("200 %1 Ok.").arg("MODE Z LEVEL set to " + w4);
        }
    } else if (first == QLatin1String("UTF8") || first == QLatin1String("UTF-8")) {
        if (!Options.Has(ftpsEnableUtf8)) {
            Answer = QStringLiteral("501 %1 is invalid.").arg(QStringLiteral("UTF8 not supported"));
            return;
        }
        const QString w2 = ScanArgument(p, pos);
        // A word other than ON or OFF leaves the 501 reply in place.
        if (w2 == QLatin1String("ON")) {
            Client->SetOptions(Client->Options().With(ftpUtf8On));
            Answer = QStringLiteral("200 %1 Ok.").arg(QStringLiteral("UTF8 ON"));
        } else if (w2 == QLatin1String("OFF")) {
            Client->SetOptions(Client->Options().Without(ftpUtf8On));
            Answer = QStringLiteral("200 %1 Ok.").arg(QStringLiteral("UTF8 OFF"));
        }
    }
}

void TFtpServer::CommandFEAT(TFtpCtrlSocket* Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client->CurCmdType = kCmdFeat;
    try {
        const QString crlf = QStringLiteral("\r\n");
        QString a = QStringLiteral(
            "211-Extensions supported:\r\n HOST\r\n SIZE\r\n REST STREAM\r\n MDTM\r\n"
            " MDTM YYYYMMDDHHMMSS[+-TZ] filename\r\n"
            " MLST size*;type*;perm*;create*;modify*;\r\n MFMT\r\n MD5\r\n"
            " XCRC \"filename\" start end\r\n XMD5 \"filename\" start end\r\n"
            " CLNT\r\n SITE INDEX;ZONE");
        // SITE MSG, EXEC and PSWD are listed only when the matching event handler is assigned.
        if (OnSiteMsg) a += QStringLiteral(";MSG");
        if (OnSiteExec) a += QStringLiteral(";EXEC");
        if (OnSitePaswd) a += QStringLiteral(";PSWD");
        if (Options.Has(ftpsSiteXmlsd)) a += QStringLiteral(";CMLSD;DMLSD");
        a += crlf;
        if (OnCombine) a += QStringLiteral(" COMB") + crlf;
        // MODE Z depends on this session's options, whereas the other entries depend on the
        // server's options.
        if (Client->Options().Has(ftpModeZCompress)) a += QStringLiteral(" MODE Z") + crlf;
        if (Options.Has(ftpsSiteXmlsd)) a += QStringLiteral(" XCMLSD\r\n XDMLSD\r\n");
        // LANG lists the Language string exactly as configured.
        if (Options.Has(ftpsEnableUtf8))
            a += QStringLiteral(" UTF8\r\n LANG ") + Language + crlf +
                 QStringLiteral(" OPTS MODE;UTF8;") + crlf;
        a += QStringLiteral("211 END");
        Answer = a;
    } catch (...) {
        Answer = QStringLiteral("211 No-Features");
    }
}
