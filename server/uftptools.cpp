#include "server/uftptools.h"

#include "components/Zeph_strings.h"
#include "platform/numtext.h"

QString WithLeadingDot(const QString& text) {
    if (text.isEmpty() || text.startsWith(QLatin1Char('.'))) return text;
    return QLatin1Char('.') + text;
}

QString FormatSeconds(int64_t seconds) {
    if (seconds > 3600)
        return platform::FormatFloat(QStringLiteral("0.0"), double(seconds) / 3600.0) +
               QStringLiteral(" h");
    if (seconds > 120)
        return platform::FormatFloat(QStringLiteral("0.0"), double(seconds) / 60.0) +
               QStringLiteral(" min");
    return platform::IntToStr(seconds) + QStringLiteral(" s");
}

QString FormatTimeLeft(int64_t speed, int64_t size, int64_t done) {
    if (size - done > 0 && speed > 0) return FormatSeconds((size - done) / speed);
    return QStringLiteral("-");
}

QString JoinList(const platform::TStringList& list) {
    return JoinText(list, QLatin1Char(';'));
}

void SplitList(const QString& text, platform::TStringList& list) {
    SplitText(text, list, QLatin1Char(';'));
}

namespace {

// A part of an address or a pattern: digits only; anything else is -1.
int PartNumber(const QString& text) {
    if (text.isEmpty() || text.size() > 9) return -1;
    int v = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
        v = v * 10 + (c.unicode() - '0');
    }
    return v;
}

// Takes the next part off the working copy: the text before the first ".", or the whole copy
// (which then stays, so a missing part repeats the last one).
QString NextPart(QString& copy) {
    const qsizetype dot = copy.indexOf(QLatin1Char('.'));
    if (dot < 0) return copy;
    QString part = copy.left(dot);
    copy.remove(0, dot + 1);
    return part;
}

} // namespace

bool IpMatchesPattern(const QString& address, const QString& pattern) {
    QString a = address;
    QString p = pattern;
    for (int i = 0; i < 4; ++i) {
        const int n = PartNumber(NextPart(a));
        const QString piece = NextPart(p);
        int low = -1, high = -1;
        const qsizetype dash = piece.indexOf(QLatin1Char('-'));
        if (dash < 0) {
            low = high = PartNumber(piece);
        } else {
            low = PartNumber(piece.left(dash));
            high = PartNumber(piece.mid(dash + 1));
            if (low < 0 || high < 0) low = high = -1;
        }
        if (n < 0 || n < low || n > high) return false;
    }
    return true;
}

QString ExtensionOfPath(const QString& path) {
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash) return {};
    return path.mid(dot);
}

QString AsciiUpperCase(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    return out;
}

bool ExtensionFilterBlocks(const QString& list, bool allow, const QString& fileName) {
    // SECURITY: the one extension rule of uploads, for anonymous sessions and members alike, and
    // for every way a file gets its name (STOR, APPE, STOU, RNTO).
    platform::TStringList items;
    SplitList(list, items);
    const QString ext = AsciiUpperCase(ExtensionOfPath(fileName));
    bool listed = false;
    for (int i = 0; i < items.Count() && !listed; ++i)
        listed = !items[i].isEmpty() && AsciiUpperCase(items[i]) == ext;
    return allow ? !listed : listed;
}
