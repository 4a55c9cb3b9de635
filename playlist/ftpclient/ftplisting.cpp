// The UNIX listing line parser of the FTP client.

#include "playlist/ftpclient/ftpclient.h"

#include <array>

namespace vyr {

namespace {

struct TToken {
    qsizetype start;
    qsizetype end; // one past the last character
};

int MonthNumber(QStringView s) {
    static constexpr std::array<const char*, 12> months = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3) return 0;
    for (std::size_t i = 0; i < months.size(); ++i)
        if (s.compare(QLatin1String(months[i]), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i) + 1;
    return 0;
}

bool AllDigits(QStringView s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// "HH:MM" into hour and minute.
bool ParseClock(QStringView s, int& hour, int& minute) {
    const qsizetype colon = s.indexOf(QLatin1Char(':'));
    if (colon < 1 || colon > 2 || s.size() - colon - 1 != 2) return false;
    if (!AllDigits(s.left(colon)) || !AllDigits(s.mid(colon + 1))) return false;
    hour = s.left(colon).toInt();
    minute = s.mid(colon + 1).toInt();
    return hour < 24 && minute < 60;
}

} // namespace

std::optional<TFtpListItem> ParseFtpListLine(const QString& rawLine, const QDate& today) {
    QStringView line(rawLine);
    while (!line.isEmpty() &&
           (line.back() == QLatin1Char('\r') || line.back() == QLatin1Char('\n')))
        line.chop(1);
    if (line.size() < 10) return std::nullopt;

    TFtpListItem item;
    switch (line.front().toLatin1()) {
    case 'd':
        item.ItemType = TFtpItemType::Directory;
        break;
    case '-':
        item.ItemType = TFtpItemType::File;
        break;
    case 'l':
    case 'b':
    case 'c':
    case 'p':
    case 's':
        item.ItemType = TFtpItemType::Other;
        break;
    default:
        return std::nullopt;
    }

    // The fields up to the date are blank-separated words; the name is everything after the one
    // blank that follows the time or year, so names keep their inner and outer blanks.
    std::vector<TToken> tokens;
    qsizetype i = 0;
    while (i < line.size() && tokens.size() < 12) {
        while (i < line.size() && line[i] == QLatin1Char(' ')) ++i;
        if (i >= line.size()) break;
        const qsizetype start = i;
        while (i < line.size() && line[i] != QLatin1Char(' ')) ++i;
        tokens.push_back({start, i});
    }
    auto word = [&](std::size_t k) {
        return line.mid(tokens[k].start, tokens[k].end - tokens[k].start);
    };
    // perm links owner [group] size month day time|year name: the month is field 4 or 5 (from 0:
    // 3 or 4), preceded by the size. Try the usual layout (with group) first.
    for (std::size_t m : {std::size_t(5), std::size_t(4), std::size_t(3)}) {
        if (m + 2 >= tokens.size()) continue;
        const int month = MonthNumber(word(m));
        if (month == 0 || !AllDigits(word(m - 1)) || !AllDigits(word(m + 1))) continue;
        const int day = word(m + 1).toInt();
        if (day < 1 || day > 31) continue;
        const QStringView when = word(m + 2);
        int year = 0, hour = 0, minute = 0;
        bool withClock = false;
        if (AllDigits(when) && when.size() == 4) {
            year = when.toInt();
        } else if (ParseClock(when, hour, minute)) {
            withClock = true;
            year = today.year();
        } else {
            continue;
        }
        const qsizetype nameStart = tokens[m + 2].end + 1;
        if (nameStart >= line.size()) continue;
        QStringView name = line.mid(nameStart);
        if (line.front() == QLatin1Char('l')) {
            const qsizetype arrow = name.indexOf(QLatin1String(" -> "));
            if (arrow > 0) name = name.left(arrow);
        }
        bool sizeOk = false;
        item.Size = word(m - 1).toLongLong(&sizeOk);
        if (!sizeOk) continue;
        QDate date(year, month, day);
        // A date shown with a time lies within the last year; one that would be in the future
        // (beyond a day's clock skew) belongs to the year before.
        if (withClock && (!date.isValid() || date > today.addDays(1)))
            date = QDate(year - 1, month, day);
        item.ModifiedDate = QDateTime(date, QTime(hour, minute));
        item.FileName = name.toString();
        return item;
    }
    return std::nullopt;
}

} // namespace vyr
