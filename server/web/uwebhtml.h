#pragma once
// The one escape for every value written into a web administration page.

#include <QString>

// "&", "<", ">", double and single quotes as character references: safe inside element text and
// inside quoted attribute values.
QString HtmlEscape(const QString& text);
