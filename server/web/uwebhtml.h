#pragma once
// The one escape for every value written into a web administration page, and the one clean-up
// for outside text written into a log line.

#include <QString>

// "&", "<", ">", double and single quotes as character references: safe inside element text and
// inside quoted attribute values.
QString HtmlEscape(const QString& text);

// Control characters (line breaks among them) become blanks, so that a name taken from a
// request cannot start a forged line in the log view or the log file.
QString LogText(const QString& text);
