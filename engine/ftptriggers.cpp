// The triggers of the owner's events: each fires its event when the owner has assigned one.

#include "engine/ftpserver.h"

using platform::TTcpSocket;

// Fires OnStart with the server itself as the sender. Like every trigger below, it does nothing
// when no handler is assigned.
void TFtpServer::TriggerStart() {
    if (OnStart) OnStart(this);
}
// The counterpart of TriggerStart for OnStop, with the same sender and the same silence when no
// handler is set.
void TFtpServer::TriggerStop() {
    if (OnStop) OnStop(this);
}
void TFtpServer::TriggerAuthenticate(TFtpCtrlSocket* Client, const TFtpString& UserName,
                                     const TFtpString& PassWord, bool& Authenticated) {
    // Without a handler nobody is let in.
    if (!OnAuthenticate) {
        Authenticated = false;
        return;
    }
    // With a handler, Authenticated is not cleared first. The handler receives whatever value the
    // caller put in, and the value it leaves is the result.
    OnAuthenticate(this, Client, UserName, PassWord, Authenticated);
}
void TFtpServer::TriggerOtpMethod(TFtpCtrlSocket* Client, const TFtpString& UserName,
                                  TOtpMethod& OtpMethod, QString& Challenge) {
    // Without a handler, OtpMethod and Challenge keep the values the caller passed in, so the
    // caller's defaults stand.
    if (OnOtpMethod) OnOtpMethod(this, Client, UserName, OtpMethod, Challenge);
}
void TFtpServer::TriggerOtpCheckPassword(TFtpCtrlSocket* Client, const TFtpString& UserName,
                                         const TFtpString& Response, bool& Valid) {
    // Without a handler no response is good.
    Valid = false;
    // Valid is cleared before the call, so a handler that returns without touching it rejects the
    // response. Only a handler that sets it to true accepts.
    if (OnOtpCheckPassword) OnOtpCheckPassword(this, Client, UserName, Response, Valid);
}
void TFtpServer::TriggerChangeDirectory(TFtpCtrlSocket* Client, const TFtpString& Directory,
                                        bool& Allowed) {
    // Allowed is passed by reference and is not preset here. Without a handler, or with one that
    // leaves it alone, the value the caller set beforehand is what comes back.
    if (OnChangeDirectory) OnChangeDirectory(this, Client, Directory, Allowed);
}
void TFtpServer::TriggerMakeDirectory(TFtpCtrlSocket* Client, const TFtpString& Directory,
                                      bool& Allowed) {
    // The same pattern as TriggerChangeDirectory: Allowed is not preset, so the caller's value
    // stays unless the handler changes it.
    if (OnMakeDirectory) OnMakeDirectory(this, Client, Directory, Allowed);
}
void TFtpServer::TriggerBuildDirectory(TFtpCtrlSocket* Client, TFtpString& Directory,
                                       bool Detailed) {
    // Directory is an in/out text that the handler may fill or replace. Detailed is passed on as
    // given. Without a handler, Directory comes back unchanged.
    if (OnBuildDirectory) OnBuildDirectory(this, Client, Directory, Detailed);
}
void TFtpServer::TriggerAlterDirectory(TFtpCtrlSocket* Client, TFtpString& Directory,
                                       bool Detailed) {
    // Hands Directory to OnAlterDirectory for change in place, with Detailed passed through.
    // Without a handler, the text stays as the caller built it.
    if (OnAlterDirectory) OnAlterDirectory(this, Client, Directory, Detailed);
}
void TFtpServer::TriggerAnswerToClient(TFtpCtrlSocket* Client, TFtpString& Answer) {
    // Answer is passed by reference, so the handler may rewrite the reply text. Without one, the
    // reply stays as the caller built it.
    if (OnAnswerToClient) OnAnswerToClient(this, Client, Answer);
}
void TFtpServer::TriggerClientConnect(TFtpCtrlSocket* Client, int AError) {
    // AError reaches the handler unchanged. This trigger does not look at it.
    if (OnClientConnect) OnClientConnect(this, Client, AError);
}
void TFtpServer::TriggerClientDisconnect(TFtpCtrlSocket* Client, int AError) {
    // As with the connect event, AError is passed through and not examined here.
    if (OnClientDisconnect) OnClientDisconnect(this, Client, AError);
}
void TFtpServer::TriggerClientCommand(TFtpCtrlSocket* Client, TFtpString& Keyword,
                                      TFtpString& Params, TFtpString& Answer) {
    // Keyword, Params and Answer are all writable, so the handler may alter the command, its
    // parameters or the prepared reply before the caller goes on.
    if (OnClientCommand) OnClientCommand(this, Client, Keyword, Params, Answer);
}
// Data is the data socket of the upload. It is passed through with AError, and this trigger
// neither checks nor owns it.
void TFtpServer::TriggerStorSessionConnected(TFtpCtrlSocket* Client, TTcpSocket* Data, int AError) {
    if (OnStorSessionConnected) OnStorSessionConnected(this, Client, Data, AError);
}
void TFtpServer::TriggerStorSessionClosed(TFtpCtrlSocket* Client, TTcpSocket* Data, int AError) {
    if (OnStorSessionClosed) OnStorSessionClosed(this, Client, Data, AError);
}
// All the Validate triggers follow one pattern: FilePath may be rewritten and Allowed may be
// changed by the handler. Neither is preset, so without a handler both stay as the caller set
// them.
void TFtpServer::TriggerValidatePut(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidatePut) OnValidatePut(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateSize(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateSize) OnValidateSize(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateDele(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateDele) OnValidateDele(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateRmd(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateRmd) OnValidateRmd(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateRnFr(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateRnFr) OnValidateRnFr(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateRnTo(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateRnTo) OnValidateRnTo(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerRetrSessionConnected(TFtpCtrlSocket* Client, TTcpSocket* Data, int AError) {
    // Like the upload session events, this passes the download's data socket and AError straight
    // through.
    if (OnRetrSessionConnected) OnRetrSessionConnected(this, Client, Data, AError);
}
void TFtpServer::TriggerRetrSessionClosed(TFtpCtrlSocket* Client, TTcpSocket* Data, int AError) {
    if (OnRetrSessionClosed) OnRetrSessionClosed(this, Client, Data, AError);
}
void TFtpServer::TriggerValidateGet(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateGet) OnValidateGet(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerStorDataAvailable(TFtpCtrlSocket* Client, TTcpSocket* Data, const char* Buf,
                                          int Len, int AError) {
    // Buf and Len reach the handler exactly as given. The trigger neither copies the bytes nor
    // checks the length or AError.
    if (OnStorDataAvailable) OnStorDataAvailable(this, Client, Data, Buf, Len, AError);
}
void TFtpServer::TriggerRetrDataSent(TFtpCtrlSocket* Client, TTcpSocket* Data, int AError) {
    if (OnRetrDataSent) OnRetrDataSent(this, Client, Data, AError);
}
void TFtpServer::TriggerGetUniqueFileName(TFtpCtrlSocket* Client, TFtpString& FileName) {
    // FileName is in/out. Without a handler the caller's proposed name is returned unchanged.
    if (OnGetUniqueFileName) OnGetUniqueFileName(this, Client, FileName);
}
void TFtpServer::TriggerBuildFilePath(TFtpCtrlSocket* Client, const QString& Directory,
                                      const QString& FileName, QString& NewFileName) {
    // NewFileName is the only output. Directory and FileName are read-only here, and without a
    // handler NewFileName keeps whatever the caller put in.
    if (OnBuildFilePath) OnBuildFilePath(this, Client, Directory, FileName, NewFileName);
}
void TFtpServer::TriggerValidateMfmt(TFtpCtrlSocket* Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateMfmt) OnValidateMfmt(this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerCalculateMd5(TFtpCtrlSocket* Client, TFtpString& FilePath,
                                     TFtpString& Md5Sum, bool& Allowed) {
    // Md5Sum and Allowed are both outputs the handler may set. Neither is preset, so the caller's
    // values stand without a handler.
    if (OnCalculateMd5) OnCalculateMd5(this, Client, FilePath, Md5Sum, Allowed);
}
void TFtpServer::TriggerMd5Calculated(TFtpCtrlSocket* Client, const TFtpString& FilePath,
                                      const TFtpString& Md5Sum) {
    if (OnMd5Calculated) OnMd5Calculated(this, Client, FilePath, Md5Sum);
}
void TFtpServer::TriggerCalculateCrc(TFtpCtrlSocket* Client, TFtpString& FilePath,
                                     TFtpString& Md5Sum, bool& Allowed) {
    // The result parameter is named Md5Sum here too; it carries whatever OnCalculateCrc sets, and
    // the caller's value stays when no handler exists.
    if (OnCalculateCrc) OnCalculateCrc(this, Client, FilePath, Md5Sum, Allowed);
}
void TFtpServer::TriggerCrcCalculated(TFtpCtrlSocket* Client, const TFtpString& FilePath,
                                      const TFtpString& Md5Sum) {
    if (OnCrcCalculated) OnCrcCalculated(this, Client, FilePath, Md5Sum);
}
// Passes only the client; any switch of context is left entirely to the handler.
void TFtpServer::TriggerEnterSecurityContext(TFtpCtrlSocket* Client) {
    if (OnEnterSecurityContext) OnEnterSecurityContext(this, Client);
}
void TFtpServer::TriggerLeaveSecurityContext(TFtpCtrlSocket* Client) {
    // The closing counterpart of TriggerEnterSecurityContext, again with only the client passed.
    if (OnLeaveSecurityContext) OnLeaveSecurityContext(this, Client);
}
void TFtpServer::TriggerValidateAllo(TFtpCtrlSocket* Client, TFtpString& Params,
                                     TFtpString& Answer) {
    // Params and Answer are both writable, so the handler may rewrite the parameters of the
    // allocation or supply the reply.
    if (OnValidateAllo) OnValidateAllo(this, Client, Params, Answer);
}
void TFtpServer::TriggerClntStr(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer) {
    if (OnClntStr) OnClntStr(this, Client, Params, Answer);
}
void TFtpServer::TriggerSiteMsg(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer) {
    if (OnSiteMsg) OnSiteMsg(this, Client, Params, Answer);
}
void TFtpServer::TriggerSiteExec(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer) {
    if (OnSiteExec) OnSiteExec(this, Client, Params, Answer);
}
void TFtpServer::TriggerSitePaswd(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer) {
    if (OnSitePaswd) OnSitePaswd(this, Client, Params, Answer);
}
void TFtpServer::TriggerCombine(TFtpCtrlSocket* Client, TFtpString& Params, TFtpString& Answer) {
    if (OnCombine) OnCombine(this, Client, Params, Answer);
}
void TFtpServer::TriggerTimeout(TFtpCtrlSocket* Client, int Duration, bool& Abort) {
    // Duration is passed as given. Abort is not preset, so without a handler the caller's choice
    // stays.
    if (OnTimeout) OnTimeout(this, Client, Duration, Abort);
}
void TFtpServer::TriggerDownCompressFile(TFtpCtrlSocket* Client, bool& Done) {
    // Done is not preset; it is true afterwards only if the caller set it so or the handler does.
    if (OnDownCompressFile) OnDownCompressFile(this, Client, Done);
}
void TFtpServer::TriggerUpCompressFile(TFtpCtrlSocket* Client, bool& Done) {
    // The same pattern as TriggerDownCompressFile: Done is left as the caller set it unless the
    // handler changes it.
    if (OnUpCompressFile) OnUpCompressFile(this, Client, Done);
}
void TFtpServer::TriggerUpCompressedFile(TFtpCtrlSocket* Client) {
    if (OnUpCompressedFile) OnUpCompressedFile(this, Client);
}
void TFtpServer::TriggerDisplay(TFtpCtrlSocket* Client, const TFtpString& Msg) {
    if (OnDisplay) OnDisplay(this, Client, Msg);
}
void TFtpServer::TriggerHost(TFtpCtrlSocket* Client, const TFtpString& Host, bool& Allowed) {
    if (OnHost) OnHost(this, Client, Host, Allowed);
}
void TFtpServer::TriggerRein(TFtpCtrlSocket* Client, bool& Allowed) {
    if (OnRein) OnRein(this, Client, Allowed);
}
void TFtpServer::TriggerLang(TFtpCtrlSocket* Client, const TFtpString& Lang, bool& Allowed) {
    if (OnLang) OnLang(this, Client, Lang, Allowed);
}
void TFtpServer::TriggerAddVirtFiles(TFtpCtrlSocket* Client, TFtpFileRecs& LocFiles,
                                     TFtpFileRecList& LocFileList, int& TotalFiles,
                                     const TMD5Progress& ProgressCallback) {
    // LocFiles, LocFileList and TotalFiles are passed by reference for the handler to extend.
    // ProgressCallback is handed on as given, and without a handler all three stay untouched.
    if (OnAddVirtFiles)
        OnAddVirtFiles(this, Client, LocFiles, LocFileList, TotalFiles, ProgressCallback);
}
