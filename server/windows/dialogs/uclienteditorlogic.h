#pragma once
// The account editor without its widgets: the checks of Apply, the values it stores and where
// the editor's window comes back ("ClientEditor.ini").

#include "server/uusers.h"

#include <QRect>
#include <QString>

// The message of the first Apply check that fails, or empty. Only a missing user name or home
// folder is refused, texts that would break the member file (line breaks), what the account
// store's rule refuses (MemberColumnTextRefusal: "||" or blanks around a name or home) and, for
// a new member, an empty password.
QString CheckClientData(const TFtpUserData& data, TMemberEdit edit);

// Speeds and the disk quota never go below 0.
void ClampClientNumbers(TFtpUserData& data);

// "ClientEditor.ini" in the folder: the stored rectangle, each value defaulting to design's.
QRect ReadClientEditorPlacement(const QString& folder, const QRect& design);
bool WriteClientEditorPlacement(const QString& folder, const QRect& rect);
