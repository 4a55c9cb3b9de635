#pragma once
// Every login rule of the web administration in one place: the check of a posted login with
// the autoban counting of failures, and the test whether a session's login still holds.

#include "server/web/uwebsessions.h"

#include <QString>

// SECURITY: checks a posted login. On success returns the login's stamp (WebLoginStamp); on
// failure returns an empty text and counts one failed login of the address for autoban, banning
// it when the count passes the threshold, as failed FTP logins do. A banned address is not
// checked at all.
QString WebCheckLogin(const QString& address, const QString& user, const QString& password);

// SECURITY: true when the session holds a verified login that the settings still grant (the
// web login was neither removed nor given another password since) and the address is not banned.
bool WebSessionLoggedIn(const QString& address, const TWebSession& session);
