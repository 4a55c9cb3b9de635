// Text helpers: searching, wildcard matching, lists, tokens and number texts.

#include "components/Zeph_globals.h"
#include "components/Zeph_strings.h"
#include "platform/numtext.h"
#include "qt_print.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>

using platform::TStringList;

namespace {

// Builds a TStringList from UTF-8 literals in the given order, keeping empty strings as items, so
// the tables can state expected lists inline.
TStringList List(std::initializer_list<const char*> items) {
    TStringList l;
    for (const char* s : items) l.Add(QString::fromUtf8(s));
    return l;
}

// The matching rules written as the plain recursive scan (exponential in the worst case), for
// comparing results on short texts. Only '*', '?' and ASCII letters are used.
bool ReferenceMatch(const std::string& a, size_t i, const std::string& b, size_t j) {
    // Either side may hold wildcards. A '?' on either side takes one character from both sides. A
    // '*' that ends one side takes all of the other side. A '*' with more after it tries each
    // start k in the other side in turn, and the first recursive success decides the whole match.
    bool result = true;
    while (result && i < a.size() && j < b.size()) {
        if (a[i] == '?' || b[j] == '?') {
            ++i;
            ++j;
        } else if (a[i] == '*') {
            ++i;
            // Example: a="a*", b="abc". After 'a' matches, the star is last, so j jumps to the end
            // and the match succeeds.
            if (i >= a.size()) {
                j = b.size();
            } else {
                bool found = false;
                for (size_t k = j; k < b.size() && !found; ++k) found = ReferenceMatch(a, i, b, k);
                if (found) {
                    i = a.size();
                    j = b.size();
                } else {
                    result = false;
                }
            }
        } else if (b[j] == '*') {
            ++j;
            if (j >= b.size()) {
                i = a.size();
            } else {
                bool found = false;
                for (size_t k = i; k < a.size() && !found; ++k) found = ReferenceMatch(a, k, b, j);
                if (found) {
                    i = a.size();
                    j = b.size();
                } else {
                    result = false;
                }
            }
        } else if (a[i] == b[j]) {
            ++i;
            ++j;
        } else {
            result = false;
        }
    }
    // Once one side is used up, what is left of the other side may only be stars, which match
    // nothing. So "" against "**" is true, but "" against "*x" is false.
    if (result && i >= a.size()) {
        while (j < b.size() && b[j] == '*') ++j;
        if (j < b.size()) result = false;
    }
    if (result && j >= b.size()) {
        while (i < a.size() && a[i] == '*') ++i;
        if (i < a.size()) result = false;
    }
    return result;
}

} // namespace

// Only A–Z and Å, Ä, Ö, Ü change case. É, Ñ, ÿ, ß and digits pass through unchanged in both
// directions.
TEST(ZephStrings, CaseFoldingTouchesOnlyAtoZAndFourLetters) {
    EXPECT_EQ(LowerCaseEx(QString::fromUtf8("ABCXYZ ÅÄÖÜ ÉÑ É ß 123")),
              QString::fromUtf8("abcxyz åäöü ÉÑ É ß 123"));
    EXPECT_EQ(UpperCaseEx(QString::fromUtf8("abcxyz åäöü éñ ÿ")),
              QString::fromUtf8("ABCXYZ ÅÄÖÜ éñ ÿ"));
}

// PosText results are 1-based, and 0 means not found. A start past the end gives 0. A negative
// start searches from the beginning, so "b" from -3 finds position 2. Case folding follows
// LowerCaseEx: "ÖL" finds "öl", but "É" misses "é".
TEST(ZephStrings, SearchTable) {
    struct {
        const char* sub;
        const char* text;
        bool ignoreCase;
        int start;
        int want;
    } cases[] = {
        {"b", "abcb", false, 3, 4}, {"b", "abcb", false, 5, 0},  {"ÖL", "söl", true, 1, 2},
        {"ÖL", "söl", false, 1, 0}, {"b", "abcb", false, -3, 2}, {"", "abc", false, 1, 0},
        {"É", "é", true, 1, 0},     {"c", "abc", false, 3, 3},   {"abcd", "abc", false, 1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(
            PosText(QString::fromUtf8(c.sub), QString::fromUtf8(c.text), c.ignoreCase, c.start),
            c.want)
            << c.sub << " in " << c.text << " from " << c.start;
    // LastPosText gives the 1-based start of the last occurrence, and occurrences may overlap:
    // "aa" in "aaaa" gives 3. PosOfAnyChar is 1-based as well (';' at index 1 gives 2) and uses -1
    // for not found. Its comparison is case-sensitive.
    EXPECT_EQ(LastPosText("aa", "aaaa", false), 3);
    EXPECT_EQ(LastPosText("X", "axbx", true), 4);
    EXPECT_EQ(LastPosText("q", "axbx", true), 0);
    EXPECT_EQ(PosOfAnyChar("a;b,c", ",;"), 2);
    EXPECT_EQ(PosOfAnyChar("abc", ""), -1);
    EXPECT_EQ(PosOfAnyChar("", ","), -1);
    EXPECT_EQ(PosOfAnyChar("abc", "A"), -1);
    EXPECT_TRUE(TextEquals(QString::fromUtf8("Åsa"), QString::fromUtf8("åSA"), true));
    EXPECT_FALSE(TextEquals("a", "A", false));
}

// SplitText keeps only items that are followed by a separator, so the trailing "c" is dropped.
// JoinText writes a separator after every item. The round trips below rely on this pairing:
// List({""}) joins to ";", which splits back to one empty item.
TEST(ZephStrings, SplitJoinRoundTrips) {
    TStringList l;
    SplitText("a;;b;c", l, ';');
    EXPECT_EQ(l, List({"a", "", "b"}));
    EXPECT_EQ(JoinText(l, ';'), "a;;b;");
    for (const auto& items : {List({}), List({""}), List({"x"}), List({"", ""}),
                              List({"pub=/srv/pub", "in=/srv/in"})}) {
        TStringList back;
        SplitText(JoinText(items, ';'), back, ';');
        EXPECT_EQ(back, items) << JoinText(items, ';').toStdString();
    }
    // l held three items before this call. A text with no separator leaves the list empty, so the
    // old content is replaced.
    SplitText("no separator", l, ';');
    EXPECT_EQ(l.Count(), 0);
}

// With the flag set, leading separators are skipped and the remainder is trimmed. The call returns
// true while a separator followed the token. On the last token it returns false, puts the rest in
// part and empties s.
TEST(ZephStrings, FetchTokenSteps) {
    QString s = " x y ";
    QString part = "unchanged";
    EXPECT_TRUE(FetchToken(s, part, " ", true));
    EXPECT_EQ(part, "x");
    EXPECT_EQ(s, "y");
    EXPECT_FALSE(FetchToken(s, part, " ", true));
    EXPECT_EQ(part, "y");
    EXPECT_EQ(s, "");
    EXPECT_FALSE(FetchToken(s, part, " ", true));
    EXPECT_EQ(part, "");

    // With the flag clear, only one separator is removed. A leading separator yields an empty
    // token (",,a" gives "" and ",a"). The whitespace around both the token and the remainder is
    // still trimmed ("a\t, b" gives "a" and "b").
    s = "a\t, b";
    EXPECT_TRUE(FetchToken(s, part, ",", false));
    EXPECT_EQ(part, "a");
    EXPECT_EQ(s, "b");
    s = ",,a";
    EXPECT_TRUE(FetchToken(s, part, ",", false));
    EXPECT_EQ(part, "");
    EXPECT_EQ(s, ",a");
    // An empty separator set changes nothing.
    s = "abc";
    part = "keep";
    EXPECT_FALSE(FetchToken(s, part, "", true));
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(part, "keep");
}

// Runs of separators count as one, and every character in seps is a separator. A leading separator
// gives no token, but a trailing one gives a final empty item. An empty text gives one empty item.
TEST(ZephStrings, SplitTokensTable) {
    struct {
        const char* text;
        const char* seps;
        TStringList want;
    } cases[] = {{",a,b,", ",", List({"a", "b", ""})},
                 {"a,,b", ",", List({"a", "b"})},
                 {"", ",", List({""})},
                 {"one two  three", " ", List({"one", "two", "three"})},
                 {"k=v;x", ";=", List({"k", "v", "x"})}};
    for (const auto& c : cases) {
        TStringList l;
        SplitTokens(c.text, l, c.seps);
        EXPECT_EQ(l, c.want) << c.text;
    }
}

// Both arguments may hold wildcards. '?' is checked before '*', so "?" against "*" consumes the
// star as one character. That is why "?x" against "*" fails: the 'x' is left over.
TEST(ZephStrings, MatchWildcardTable) {
    struct {
        const char* a;
        const char* b;
        bool ignoreCase;
        bool want;
    } cases[] = {{"*.TXT", "notes.txt", true, true},
                 {"*.TXT", "notes.txt", false, false},
                 {"a*", "a", false, true},
                 {"", "**", false, true},
                 {"", "*x", false, false},
                 {"?", "*", false, true},
                 {"?x", "*", false, false},
                 {"*", "", false, true},
                 {"abc", "abc", false, true},
                 {"abc", "abd", false, false},
                 {"a?c", "abc", false, true},
                 {"a*c", "abbbc", false, true},
                 {"a*c", "abbbd", false, false},
                 {"*.*", "README", false, false},
                 {"*.example.com", "FTP.EXAMPLE.COM", true, true},
                 {"åäö*", "ÅÄÖx", true, true},
                 {"é", "É", true, false},
                 // a character outside Windows-1252 acts as "?"
                 {"\xe2\x82\xac", "\xe2\x82\xac", false, true},
                 {"x\xd0\x96y", "xzy", false, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(MatchWildcard(QString::fromUtf8(c.a), QString::fromUtf8(c.b), c.ignoreCase),
                  c.want)
            << c.a << " / " << c.b;
    }
}

// The fixed seed makes the 4000 pairs the same on every run. Each side is 0 to 6 characters drawn
// from a, b, * and ?. ASSERT stops at the first disagreement and prints the pair.
TEST(ZephStrings, MatchWildcardAgreesWithTheRecursiveScan) {
    QRandomGenerator rng(12345);
    const char alphabet[] = {'a', 'b', '*', '?'};
    for (int round = 0; round < 4000; ++round) {
        std::string a, b;
        for (int k = int(rng.bounded(7)); k > 0; --k) a += alphabet[rng.bounded(4)];
        for (int k = int(rng.bounded(7)); k > 0; --k) b += alphabet[rng.bounded(4)];
        ASSERT_EQ(MatchWildcard(QString::fromStdString(a), QString::fromStdString(b), false),
                  ReferenceMatch(a, 0, b, 0))
            << "'" << a << "' / '" << b << "'";
    }
}

// Only the first argument of MatchWildcardLiteral is a pattern. Its '?' matches the literal '*' in
// "a*c", while a '?' in the second argument only matches a '?'.
TEST(ZephStrings, LiteralTextSideAndLengthCap) {
    // Outside input taken literally: its "*" and "?" are plain characters.
    EXPECT_FALSE(MatchWildcardLiteral("ftp.example.com", "*", true));
    EXPECT_TRUE(MatchWildcard("ftp.example.com", "*", true));
    EXPECT_TRUE(MatchWildcardLiteral("*.example.com", "ftp.EXAMPLE.com", true));
    EXPECT_TRUE(MatchWildcardLiteral("a?c", "a*c", false));
    EXPECT_FALSE(MatchWildcardLiteral("abc", "a?c", false));
    EXPECT_TRUE(MatchWildcardLiteral("*", "", false));

    // The limit is inclusive. A text of exactly MatchWildcardMaxLength characters still matches
    // "*", but one more character makes every match false.
    const QString longText(MatchWildcardMaxLength, QLatin1Char('a'));
    EXPECT_TRUE(MatchWildcard("*", longText, false));
    EXPECT_FALSE(MatchWildcard("*", longText + "a", false));
}

// The pattern is 40 copies of "*a" followed by "*b", checked against 4000 'a's. With no 'b' in the
// text the result must be false. The test checks both argument orders and the literal form.
TEST(ZephStrings, PathologicalPatternFinishesQuickly) {
    QString pattern;
    for (int k = 0; k < 40; ++k) pattern += "*a";
    pattern += "*b";
    const QString text(4000, QLatin1Char('a'));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MatchWildcard(pattern, text, true));
    EXPECT_FALSE(MatchWildcard(text, pattern, false));
    EXPECT_FALSE(MatchWildcardLiteral(pattern, text, false));
    // Generous bound: a backtracking scan would not finish in years.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Below 1024 the size is shown as a plain integer with " Byte(s)", including 0 and negatives. From
// 1024 upward the size is divided by the largest fitting unit, up to GB, and shown with two
// decimals: 5<<40 becomes 5120,00 GB. Example: 1152/1024 = 1.125, which shows as 1,13.
TEST(ZephStrings, NumberTexts) {
    struct {
        int64_t size;
        const char* want;
    } sizes[] = {{1023, "1023 Byte(s)"},   {1024, "1,00 KB"},
                 {1048576, "1,00 MB"},     {1073741824, "1,00 GB"},
                 {1536, "1,50 KB"},        {0, "0 Byte(s)"},
                 {-5000, "-5000 Byte(s)"}, {5LL << 40, "5120,00 GB"},
                 {1152, "1,13 KB"} /* 1.125: the half goes up */};
    for (const auto& c : sizes) EXPECT_EQ(FormatByteSize(c.size), c.want) << c.size;
    // Around every rounding edge of each unit the size text agrees with the float text.
    const struct {
        int shift;
        const char* unit;
    } units[] = {{10, " KB"}, {20, " MB"}, {30, " GB"}};
    for (const auto& u : units) {
        // (2j+1)/200 of a unit is the midpoint between two hundredths, where the rounding flips.
        // Example: for KB with base 1024 and j=0, edge = 1024 + 1024/200 = 1029 with integer
        // division. The test then checks 1028, 1029, 1030 and the exact hundredth 1024 against the
        // "0.00" text of size/one.
        const int64_t one = int64_t(1) << u.shift;
        for (int64_t base : {one, 7 * one, 1023 * one, 1000000 * one}) {
            for (int j = 0; j <= 200; ++j) {
                const int64_t edge = base + (2 * j + 1) * one / 200;
                for (int64_t size : {edge - 1, edge, edge + 1, base + j * one / 100}) {
                    // Sizes of 1024 units or more are written in the next unit. GB has no next
                    // unit, so its large bases stay in GB.
                    if (u.shift < 30 && size >= 1024 * one) continue; // the next unit's
                    const QString want =
                        platform::FormatFloat(QStringLiteral("0.00"), double(size) / double(one)) +
                        QLatin1String(u.unit);
                    ASSERT_EQ(FormatByteSize(size), want) << size;
                }
            }
        }
    }

    // The span is measured in days, and hours do not wrap at 24: 1.5 days is 36:00:00. Fractions
    // of a second are dropped: 0.4 s shows as 0:00:00, and -61.5 s shows as -0:01:01 with the sign
    // in front.
    struct {
        double span;
        const char* want;
    } spans[] = {{1.5, "36:00:00"},
                 {0.4 / 86400, "0:00:00"},
                 {0, "0:00:00"},
                 {(27 * 3600 + 3 * 60 + 9) / 86400.0, "27:03:09"},
                 {-61.5 / 86400.0, "-0:01:01"}};
    for (const auto& c : spans) EXPECT_EQ(FormatDuration(c.span), c.want) << c.span;

    // The first argument is the digit count, padded with zeros. The sign goes in front and is not
    // counted ("-005"). A width of 0, or one smaller than the digit count, has no effect.
    EXPECT_EQ(IntToStrPadded(3, 7), "007");
    EXPECT_EQ(IntToStrPadded(0, 7), "7");
    EXPECT_EQ(IntToStrPadded(3, -5), "-005");
    EXPECT_EQ(IntToStrPadded(2, 12345), "12345");

    // Ceil rounds toward positive infinity, so -2.5 gives -2 and -0.1 gives 0. Results beyond the
    // int range are clamped, so 1e12 gives INT_MAX.
    struct {
        double v;
        int want;
    } ceils[] = {{2.0, 2}, {2.1, 3}, {-2.5, -2}, {0, 0}, {-0.1, 0}, {1e12, INT_MAX}};
    for (const auto& c : ceils) EXPECT_EQ(Ceil(c.v), c.want) << c.v;

    // BinToInt64 skips characters that are not binary digits ("1x1" is 5), and an empty text gives
    // 0. IntToBin writes no leading zeros, and negatives and INT64 max read back exactly.
    EXPECT_EQ(BinToInt64("101"), 5);
    EXPECT_EQ(BinToInt64("1x1"), 5);
    EXPECT_EQ(BinToInt64(""), 0);
    EXPECT_EQ(IntToBin(5), "101");
    EXPECT_EQ(IntToBin(0), "0");
    for (int64_t v : {int64_t(1), int64_t(0x7FFFFFFFFFFFFFFF), int64_t(-1), int64_t(-12345)})
        EXPECT_EQ(BinToInt64(IntToBin(v)), v) << v;
    // Prefixing "1" to "110" gives "1110", which is 14 = 6 + 8.
    EXPECT_EQ(BinToInt64("1" + IntToBin(6)), BinToInt64(IntToBin(6)) + 8);
}

// With the flag set, ReplaceAll replaces every case form. With the flag clear, it replaces exact
// matches only. An empty search text leaves the text unchanged.
TEST(ZephStrings, TextChanges) {
    QString t = "Hello hello HELLO";
    ReplaceAll(t, "hello", "bye", true);
    EXPECT_EQ(t, "bye bye bye");
    t = "Hello hello";
    ReplaceAll(t, "hello", "bye", false);
    EXPECT_EQ(t, "Hello bye");
    ReplaceAll(t, "", "x", true);
    EXPECT_EQ(t, "Hello bye");
    ReplaceChar(t, 'e', 'a');
    EXPECT_EQ(t, "Hallo bya");
    // AddTrailingBackslash appends "/" only when it is missing, and leaves an empty text alone.
    EXPECT_EQ(AddTrailingBackslash(""), "");
    EXPECT_EQ(AddTrailingBackslash("/srv/x"), "/srv/x/");
    EXPECT_EQ(AddTrailingBackslash("/srv/x/"), "/srv/x/");
}

TEST(ZephStrings, RandomTextShape) {
    // The letter set has 24 letters, without u and z. Letters may come back in either case.
    const QString letters = "abcdefghijklmnopqrstvwxy";
    for (int round = 0; round < 200; ++round) {
        const QString t = RandomText(4, 6);
        ASSERT_EQ(t.size(), 10);
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(letters.contains(t[k].toLower())) << t.toStdString();
        // A multi-digit number never starts with '0'. A single digit is always '0' to '8'.
        EXPECT_NE(t[4], QLatin1Char('0'));
        for (int k = 4; k < 10; ++k) EXPECT_TRUE(t[k].isDigit());
        const QString one = RandomText(3, 1);
        ASSERT_EQ(one.size(), 4);
        EXPECT_TRUE(one[3] >= QLatin1Char('0') && one[3] <= QLatin1Char('8'));
    }
    // Digits are capped at 9 and letters at 255.
    EXPECT_EQ(RandomText(0, 12).size(), 9);
    EXPECT_EQ(RandomText(0, 0), "");
    EXPECT_EQ(RandomText(300, 0).size(), 255);
    EXPECT_NE(RandomText(8, 9), RandomText(8, 9));
}

TEST(ZephStrings, LoadListRetryIsBounded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TStringList l;
    l.Add("old");
    const auto start = std::chrono::steady_clock::now();
    // A missing file and a folder both fail within the time bound below, even with a wait of -1.
    EXPECT_FALSE(LoadListRetry(dir.filePath("missing.txt"), l, true, -1));
    // A folder can never be read as a list: final at once, also when waiting without limit.
    EXPECT_FALSE(LoadListRetry(dir.path(), l, true, -1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    QFile f(dir.filePath("list.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The lines mix CRLF and LF endings, and the 0xC5 byte is not valid UTF-8.
    f.write("one\r\ntwo\n\xC5sa\r\n"); // an old Windows-1252 file
    f.close();
    ASSERT_TRUE(LoadListRetry(f.fileName(), l, false, 0));
    // l still held "old" beforehand. The result is exactly these three lines, so a successful load
    // replaces the list's content.
    EXPECT_EQ(l, List({"one", "two", "Åsa"}));
}
