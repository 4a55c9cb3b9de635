#pragma once
// The pages of the web administration: each a function of one request that reads and changes
// the stores through their own locks and returns the HTML text. Every value written into a page
// passes HtmlEscape; no page carries a password.

#include "server/uusers.h"

#include <QMap>
#include <QString>
#include <cstdint>

struct TWebRequest {
    QString address;               // peer address, for the log lines and autoban
    QString title;                 // software name shown at the top of every page
    QString token;                 // the session's form token, written into every form
    bool mayChange = false;        // a POST that carried the session's token
    bool loginFailed = false;      // a posted login was not taken: the login page says so
    int64_t loginWait = 0;         // seconds a posted login's name must wait: the page says so
    bool formTooLarge = false;     // the posted form passed its limit: only its start is here
    QMap<QString, QString> params; // first value of each request field

    QString Param(const QString& name) const { return params.value(name); }
    bool Has(const QString& name) const { return params.contains(name); }
};

// The member record a request describes (user, pass, home, the eight home-tree permissions,
// virtual directories and file control; everything else false, 0 or empty).
TFtpUserData WebRequestMember(const TWebRequest& request);

QString WebSessionErrorPage(const QString& title);
// The answer to a request under a host name that is not this server's.
QString WebUnknownHostPage();
// The answer to a request whose header lines are larger than the server takes: almost always
// cookies that another page on this host has set, which the answer clears.
QString WebRequestTooLargePage();
// Logs "HTTP> <address>> login". After a failed login it carries the red notice
// "Login incorrect."; after a login whose name has to wait, a notice that says for how long.
QString WebLoginPage(const TWebRequest& request);
QString WebMainPage(const TWebRequest& request);
QString WebMemberPage(const TWebRequest& request);
QString WebAddMember(const TWebRequest& request);
QString WebModifyMember(const TWebRequest& request);
QString WebDeleteMember(const TWebRequest& request);

// The page for a logged-in request, first match wins: addition, modification, member page,
// deletion, main page. An addition, modification or deletion without mayChange changes nothing
// and shows its failure text. A form that was too large changes nothing either: an addition,
// modification or deletion it asked for gets its failure text.
QString WebPageFor(const TWebRequest& request);
