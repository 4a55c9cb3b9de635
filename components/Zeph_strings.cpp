/*
 * Text helpers built on QString: searching, case folding, wildcard matching, splitting and
 * joining, number and size texts, random texts and a file loader that retries. Case-insensitive
 * search and comparison fold both sides with LowerCaseEx. The wildcard matchers instead fold with
 * UpperCaseEx, turn both texts into integer tokens with Tokenize and compare the tokens with
 * MatchTokens, which fills a table one row at a time. FormatByteSize rests on TwoDecimals,
 * LastPosText on repeated PosText calls, and SplitTokens on FetchToken, which uses PosOfAnyChar
 * and TrimControls. No function keeps state between calls apart from the constant alphabet of
 * RandomText.
 */
#include "components/Zeph_strings.h"

#include "platform/codepage.h"
#include "platform/numtext.h"

#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// These four upper-case letters are the only non-ASCII ones that LowerCaseEx and UpperCaseEx map;
// the next constant holds their lower-case partners in the same order.
constexpr char16_t kAUpperRing = 0x00C5, kAUpperUml = 0x00C4, kOUpperUml = 0x00D6,
                   kUUpperUml = 0x00DC;
constexpr char16_t kALowerRing = 0x00E5, kALowerUml = 0x00E4, kOLowerUml = 0x00F6,
                   kULowerUml = 0x00FC;

// Code points that Windows-1252 holds in its bytes 0x80..0x9F.
constexpr char32_t kWin1252High[] = {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6,
                                     0x2030, 0x0160, 0x2039, 0x0152, 0x017D, 0x2018, 0x2019, 0x201C,
                                     0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
                                     0x0153, 0x017E, 0x0178,
                                     // unassigned bytes, passed through as C1 controls
                                     0x0081, 0x008D, 0x008F, 0x0090, 0x009D};

// True for ASCII, for Latin-1 from 0xA0 to 0xFF and for the listed code points; any other code
// point from 0x80 to 0x9F, such as 0x85, gives false.
bool InWin1252(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return true;
    for (char32_t h : kWin1252High)
        if (h == c) return true;
    return false;
}

// The wildcard tokens are negative, so they never equal a character token, which holds a
// non-negative code point.
constexpr int32_t kStar = -1;
constexpr int32_t kQuest = -2;

// Wildcard tokens of a text: "*" and "?" (unless literal) and characters that Windows-1252
// cannot hold become kStar / kQuest; every other character stands for itself.
bool Tokenize(const QString& text, bool literal, std::vector<int32_t>& out) {
    out.clear();
    for (char32_t c : text.toUcs4()) {
        // The check runs before each push, so a text of exactly MatchWildcardMaxLength characters
        // is tokenized, and one more character makes the whole match fail.
        if (out.size() >= static_cast<size_t>(MatchWildcardMaxLength)) return false;
        // In literal mode "*", "?" and characters outside Windows-1252 keep their own code points,
        // so on this side they never act as wildcards.
        if (literal)
            out.push_back(static_cast<int32_t>(c));
        else if (c == U'*')
            out.push_back(kStar);
        else if (c == U'?' || !InWin1252(c))
            out.push_back(kQuest);
        else
            out.push_back(static_cast<int32_t>(c));
    }
    return true;
}

// Matching as a recursive scan from the left would do it, where a "*" on either side tries
// every non-empty tail of the other side: f(i, j) tells whether A from i matches B from j. It is
// filled from the ends backwards, one row of A at a time, with suffix ORs standing for the tail
// loops, so the work is proportional to |A| * |B|.
bool MatchTokens(const std::vector<int32_t>& A, const std::vector<int32_t>& B) {
    const size_t n = A.size(), m = B.size();
    // Gives f(i, j) once either side is used up: the rest of the other side must be stars only, so
    // with A used up, B = "**" matches and B = "*a" does not.
    auto endCheck = [&](size_t i, size_t j) {
        if (i >= n) {
            while (j < m && B[j] == kStar) ++j;
            if (j < m) return false;
        }
        if (j >= m) {
            while (i < n && A[i] == kStar) ++i;
            if (i < n) return false;
        }
        return true;
    };
    // Rows of f, of SA(i, j) = OR f(i, k) for k = j..m-1 and of SB(i, j) = OR f(k, j) for
    // k = i..n-1, for the row below (next) and the row being filled (cur).
    std::vector<char> fNext(m + 1), saNext(m + 1), sbNext(m + 1, 0);
    std::vector<char> fCur(m + 1), saCur(m + 1), sbCur(m + 1);
    // This is row n, where A is used up. The SB row for n stays all zero because its range of k is
    // empty.
    for (size_t j = 0; j <= m; ++j) fNext[j] = endCheck(n, j);
    saNext[m] = 0;
    for (size_t j = m; j-- > 0;) saNext[j] = fNext[j] || saNext[j + 1];
    for (size_t i = n; i-- > 0;) {
        fCur[m] = endCheck(i, m);
        sbCur[m] = 0; // never needed: a "*" at the last position of B matches at once
        saCur[m] = 0;
        for (size_t j = m; j-- > 0;) {
            const int32_t a = A[i], b = B[j];
            // A star in A takes saNext[j], the OR of f(i+1, k) for k >= j, so it absorbs zero or
            // more tokens of B but leaves at least one. A star in B takes f(i, j+1) for an empty
            // run or sbNext[j+1] for one or more tokens of A. A star at the last position of its
            // side matches whatever remains.
            bool r;
            // A "?" on either side consumes one token of each side. This case is tested first, so
            // "?" against "*" also takes exactly one token from each side.
            if (a == kQuest || b == kQuest)
                r = fNext[j + 1];
            else if (a == kStar)
                r = i + 1 == n ? true : static_cast<bool>(saNext[j]);
            else if (b == kStar)
                r = j + 1 == m ? true : static_cast<bool>(fCur[j + 1] || sbNext[j + 1]);
            else
                r = a == b && fNext[j + 1];
            // sbCur carries the column ORs down from the rows below, and saCur carries the row ORs
            // leftward within this row; the next row and the star-in-B case read them.
            fCur[j] = r;
            sbCur[j] = r || sbNext[j];
            saCur[j] = r || saCur[j + 1];
        }
        // The finished row becomes the row below for i - 1. The swapped-out buffers are written
        // again before they are read, with their last entries reset at the start of each row.
        std::swap(fNext, fCur);
        std::swap(saNext, saCur);
        std::swap(sbNext, sbCur);
    }
    // Example: for A = "?b" and B = "xb", f(0,0) falls to f(1,1), "b" equals "b", and f(2,2) is
    // true by endCheck, so the texts match.
    return fNext[0];
}

// Drops leading and trailing characters with a code of 32 or below, that is spaces and control
// characters; inner ones stay.
QString TrimControls(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32) ++b;
    while (e > b && s[e - 1].unicode() <= 32) --e;
    return s.mid(b, e - b);
}

} // namespace

// Example: "ÄBc" becomes "äbc". Adding 32 maps A-Z to a-z, and letters such as É are left as they
// are.
QString LowerCaseEx(const QString& text) {
    QString r = text;
    for (QChar& c : r) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z')
            c = QChar(static_cast<char16_t>(u + 32));
        else if (u == kAUpperRing)
            c = QChar(kALowerRing);
        else if (u == kAUpperUml)
            c = QChar(kALowerUml);
        else if (u == kOUpperUml)
            c = QChar(kOLowerUml);
        else if (u == kUUpperUml)
            c = QChar(kULowerUml);
    }
    return r;
}

QString UpperCaseEx(const QString& text) {
    QString r = text;
    for (QChar& c : r) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            c = QChar(static_cast<char16_t>(u - 32));
        else if (u == kALowerRing)
            c = QChar(kAUpperRing);
        else if (u == kALowerUml)
            c = QChar(kAUpperUml);
        else if (u == kOLowerUml)
            c = QChar(kOUpperUml);
        else if (u == kULowerUml)
            c = QChar(kUUpperUml);
    }
    return r;
}

// Turns the 1-based start into Qt's 0-based index and the hit back: PosText("b", "abc", false, 2)
// searches from index 1 and returns 2. Ignoring case folds both texts with LowerCaseEx, not with
// Qt's case rules.
int PosText(const QString& sub, const QString& text, bool ignoreCase, int start) {
    if (sub.isEmpty()) return 0;
    if (start < 2) start = 1;
    if (start > text.size()) return 0;
    const qsizetype p = ignoreCase ? LowerCaseEx(text).indexOf(LowerCaseEx(sub), start - 1)
                                   : text.indexOf(sub, start - 1);
    return p < 0 ? 0 : static_cast<int>(p + 1);
}

// Each search restarts one position after the last hit, so overlapping hits count: "aa" in "aaa"
// finds 1, then 2, then the search from 3 gives 0, so the result is 2.
int LastPosText(const QString& sub, const QString& text, bool ignoreCase) {
    int last = 0;
    for (int p = PosText(sub, text, ignoreCase, 1); p > 0;
         p = PosText(sub, text, ignoreCase, p + 1))
        last = p;
    return last;
}

int PosOfAnyChar(const QString& text, const QString& charSet) {
    if (text.isEmpty() || charSet.isEmpty()) return -1;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (charSet.contains(text[i])) return static_cast<int>(i + 1);
    return -1;
}

bool TextEquals(const QString& a, const QString& b, bool ignoreCase) {
    return ignoreCase ? LowerCaseEx(a) == LowerCaseEx(b) : a == b;
}

// Both sides are tokenized with wildcards active, so a "*" in either text acts as a star. A text
// over the length limit gives false without any matching.
bool MatchWildcard(const QString& a, const QString& b, bool ignoreCase) {
    std::vector<int32_t> ta, tb;
    if (!Tokenize(ignoreCase ? UpperCaseEx(a) : a, false, ta)) return false;
    if (!Tokenize(ignoreCase ? UpperCaseEx(b) : b, false, tb)) return false;
    return MatchTokens(ta, tb);
}

// Only the text is tokenized literally and the pattern keeps its wildcards: pattern "a*" matches
// text "a?", but pattern "a" does not match text "*".
bool MatchWildcardLiteral(const QString& pattern, const QString& text, bool ignoreCase) {
    std::vector<int32_t> ta, tb;
    if (!Tokenize(ignoreCase ? UpperCaseEx(pattern) : pattern, false, ta)) return false;
    if (!Tokenize(ignoreCase ? UpperCaseEx(text) : text, true, tb)) return false;
    return MatchTokens(ta, tb);
}

void ReplaceAll(QString& text, const QString& oldPattern, const QString& newPattern,
                bool ignoreCase) {
    if (oldPattern.isEmpty() || oldPattern == newPattern) return;
    text.replace(oldPattern, newPattern, ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
}

void ReplaceChar(QString& text, QChar oldChar, QChar newChar) {
    text.replace(oldChar, newChar);
}

QString AddTrailingBackslash(const QString& text) {
    // A text that already ends in "/" comes back unchanged, so a second call adds nothing.
    if (text.isEmpty() || text.endsWith(QLatin1Char('/'))) return text;
    return text + QLatin1Char('/');
}

QString JoinText(const platform::TStringList& list, QChar separator) {
    QString out;
    for (const QString& s : list) {
        out += s;
        out += separator;
    }
    return out;
}

// Example with ";": "a;;b;c" gives "a", "" and "b". The trailing "c" has no separator after it and
// is not added.
void SplitText(const QString& text, platform::TStringList& list, QChar separator) {
    list.Clear();
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == separator) {
            list.Add(text.mid(start, i - start));
            start = i + 1;
        }
}

// Example with separators "," and skipLeading: s = " a, b" gives part "a", s becomes "b", and the
// result is true. A leading space is not a separator, so skipping does not remove it, but trimming
// does.
bool FetchToken(QString& s, QString& part, const QString& separators, bool skipLeading) {
    if (s.isEmpty()) {
        part.clear();
        return false;
    }
    // Returns before touching s or part, so part keeps whatever it held before the call.
    if (separators.isEmpty()) return false;
    QString w = s;
    if (skipLeading)
        while (PosOfAnyChar(w, separators) == 1) w.remove(0, 1);
    const int p = PosOfAnyChar(w, separators);
    if (p <= 0) {
        part = TrimControls(w);
        s.clear();
        return false;
    }
    part = TrimControls(w.left(p - 1));
    w.remove(0, p);
    s = TrimControls(w);
    return true;
}

// The loop runs until FetchToken finds no further separator, then the final part is added even
// when it is empty: an empty text gives one empty item, and "a,b" gives "a" and "b".
void SplitTokens(const QString& text, platform::TStringList& list, const QString& separators) {
    list.Clear();
    QString rest = text;
    QString part;
    while (FetchToken(rest, part, separators, true)) list.Add(part);
    list.Add(part);
}

QString IntToStrPadded(int width, int64_t value) {
    if (width < 1) return QString::number(value);
    const bool negative = value < 0;
    // The sign is split off before padding so the zeros go between the sign and the digits. Taking
    // the digits from the text instead of negating the value also works for INT64_MIN.
    QString digits = negative ? QString::number(value).mid(1) : QString::number(value);
    if (digits.size() < width) digits = QString(width - digits.size(), QLatin1Char('0')) + digits;
    return negative ? QLatin1Char('-') + digits : digits;
}

namespace {

// size / 2^shift with two decimals, halves rounded away from zero as every float text of the
// class library. That rounding starts from the quotient's 15 significant digits; below 1 TiB they
// stand so close to the exact quotient that whole-number arithmetic gives the same digits, and
// most sizes are told far more often than they are large.
QString TwoDecimals(int64_t size, int shift) {
    constexpr int64_t kExactBelow = int64_t(1) << 40;
    if (size >= kExactBelow)
        return platform::FormatFloat(QStringLiteral("0.00"),
                                     double(size) / double(int64_t(1) << shift));
    const int64_t unit = int64_t(1) << shift;
    // The remainder times 100 stays below 2^30 * 100, well inside int64. Example with 1535 bytes
    // and shift 10: the remainder is 511, scaled is 51100, 100 + 49 gives 149 hundredths, and the
    // leftover 924 is at least half of 1024, so the result is 150, written "1", separator, "50".
    const int64_t scaled = (size & (unit - 1)) * 100;
    int64_t hundredths = (size >> shift) * 100 + (scaled >> shift);
    if ((scaled & (unit - 1)) * 2 >= unit) ++hundredths;
    const int64_t frac = hundredths % 100;
    QString text = QString::number(hundredths / 100);
    text += platform::DecimalSeparator();
    text += QLatin1Char(char('0' + frac / 10));
    text += QLatin1Char(char('0' + frac % 10));
    return text;
}

} // namespace

// Picks the largest unit with at least one whole unit in it. A negative size never passes these
// tests and is written in bytes, e.g. -5000 gives "-5000 Byte(s)".
QString FormatByteSize(int64_t size) {
    constexpr int64_t kGB = int64_t(1) << 30, kMB = int64_t(1) << 20, kKB = 1024;
    if (size / kGB > 0) return TwoDecimals(size, 30) + QLatin1String(" GB");
    if (size / kMB > 0) return TwoDecimals(size, 20) + QLatin1String(" MB");
    if (size / kKB > 0) return TwoDecimals(size, 10) + QLatin1String(" KB");
    return QString::number(size) + QLatin1String(" Byte(s)");
}

// The span is counted in days: 1.5 gives 129600 seconds, written "36:00:00".
QString FormatDuration(double span) {
    if (span == 0) return QStringLiteral("0:00:00");
    int64_t s = platform::Trunc(span * 86400);
    QString sign;
    if (s < 0) {
        sign = QStringLiteral("-");
        // Negating INT64_MIN would overflow, so that value becomes INT64_MAX instead.
        s = s == INT64_MIN ? INT64_MAX : -s;
    }
    return sign + QStringLiteral("%1:%2:%3")
                      .arg(s / 3600)
                      .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
                      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Reads one bit per character from the right: "101" gives 5, and so does "1x1"; characters before
// the last 64 are ignored.
int64_t BinToInt64(const QString& text) {
    uint64_t v = 0;
    const qsizetype n = text.size();
    for (qsizetype k = 0; k < n && k < 64; ++k)
        if (text[n - 1 - k] == QLatin1Char('1')) v |= uint64_t(1) << k;
    return static_cast<int64_t>(v);
}

QString IntToBin(int64_t value) {
    if (value == 0) return QStringLiteral("0");
    // Working on the unsigned copy makes the loop end after at most 64 shifts, for negative values
    // too.
    uint64_t v = static_cast<uint64_t>(value);
    QString out;
    while (v != 0) {
        out.prepend((v & 1) ? QLatin1Char('1') : QLatin1Char('0'));
        v >>= 1;
    }
    return out;
}

QString RandomText(int letters, int digits) {
    static const QString kAlphabet = QStringLiteral("abcdefghijklmnopqrstvwxyz");
    QRandomGenerator* rng = QRandomGenerator::system();
    letters = std::clamp(letters, 0, 255);
    digits = std::clamp(digits, 0, 255);
    QString out;
    for (int k = 0; k < letters; ++k) {
        const bool upper = rng->bounded(2) == 1;
        const QString letter = kAlphabet.mid(rng->bounded(24), 1);
        out += upper ? UpperCaseEx(letter) : letter;
    }
    if (digits == 1) {
        out += QString::number(rng->bounded(9));
    } else if (digits >= 2) {
        const int c = std::min(digits, 9);
        int64_t p = 1;
        for (int k = 1; k < c; ++k) p *= 10; // 10^(c-1)
        const int64_t range = p * 10 - 1;    // 10^c - 1 values: 0 .. 10^c - 2
        // v lies between 10^(c-1) and 10^c + 10^(c-1) - 2. A value with c + 1 digits is cut to its
        // first c, so the text never starts with 0: for c = 2, v runs from 10 to 108, and 108
        // becomes "10".
        const int64_t v = p + static_cast<int64_t>(rng->bounded(static_cast<quint64>(range)));
        out += QString::number(v).left(c);
    }
    return out;
}

bool LoadListRetry(const QString& fileName, platform::TStringList& list, bool wait, int timeoutMs) {
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st {};
    if (fileName.isEmpty() || ::stat(path.constData(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false; // a folder, pipe or device is never a list
    // The clock starts after the checks. A timeout of 0 ends the wait after the first failed
    // batch, because that batch already sleeps ten times 50 ms.
    const auto start = std::chrono::steady_clock::now();
    const int limit =
        timeoutMs < 0 ? LoadListRetryMaxWaitMs : std::min(timeoutMs, LoadListRetryMaxWaitMs);
    for (;;) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            // The list is cleared on every attempt, so a failure after the existence check leaves
            // it empty.
            list.Clear();
            // O_NONBLOCK keeps the open from blocking if the path has become a FIFO since the
            // stat. Open errors not listed below, such as running out of descriptors, are retried.
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) {
                // Missing now, or not ours to read: waiting will not change that.
                if (errno == ENOENT || errno == EACCES || errno == EPERM || errno == EISDIR ||
                    errno == ENOTDIR || errno == ELOOP)
                    return false;
            } else {
                QByteArray bytes;
                char buf[65536];
                bool ok = true;
                for (;;) {
                    const ssize_t r = ::read(fd, buf, sizeof buf);
                    if (r < 0) {
                        if (errno == EINTR) continue;
                        ok = false;
                        break;
                    }
                    if (r == 0) break;
                    bytes.append(buf, r);
                }
                // errno is saved before close, which may overwrite it; it is only looked at when a
                // read failed.
                const int readErrno = errno;
                ::close(fd);
                if (ok) {
                    // The whole file is read into memory first and decoded in one call.
                    list.SetText(platform::DecodeTextFile(bytes));
                    return true;
                }
                if (readErrno == EISDIR) return false;
            }
            QThread::msleep(50);
        }
        if (!wait) return false;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        // The time is only checked between batches, so the wait can run past the limit by up to
        // one batch.
        if (elapsed > limit) return false;
    }
}
