/*
 * Turns the five characters that could end element text or a quoted attribute into character
 * references; every other character is copied unchanged.
 */
#include "server/web/uwebhtml.h"

QString HtmlEscape(const QString& text) {
    QString out;
    // Reserves an eighth extra for the references.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case '"':
            out += QStringLiteral("&quot;");
            break;
        case '\'':
            out += QStringLiteral("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}
