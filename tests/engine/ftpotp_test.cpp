// One-time-password responses: the published test vectors in both forms, the standard dictionary,
// the check bits of six-word responses, and the forms a person or a client may type.

#include "engine/ftpotp.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

// Checks the one-time-password code against the published test vectors, the standard word
// dictionary and many typed response forms. Keys and vector passwords are compared as lower-case
// hexadecimal, which Hex makes from the eight key bytes. Each response goes through
// OtpCheckPassword, which takes the session's sequence number by reference: the tests show it is
// lowered by one on acceptance and left as it was on refusal, so a password is only good for one
// sequence. OtpWordsToKey and OtpWordIndex are tested on their own, for the check bits and the
// word lookup.
QByteArray Hex(const std::array<uint8_t, 8>& key) {
    return QByteArray(reinterpret_cast<const char*>(key.data()), 8).toHex();
}

// RFC 2289's own vectors: pass phrase, seed, count, the password in hexadecimal and as six words.
struct Vector {
    // The hash that makes the password; every vector is run with MD4, MD5 and SHA-1.
    TOtpMethod method;
    const char* secret;
    const char* seed;
    // The sequence the password is made for; the vectors use 0, 1 and 99.
    int count;
    // Four groups of four hexadecimal digits, upper-case and separated by spaces, as they are
    // published.
    const char* hex;
    const char* words;
};
// Three pass phrases with their seeds, each at counts 0, 1 and 99, under each of the three hashes:
// 27 vectors.
const Vector kVectors[] = {
    {OtpKeyMd4, "This is a test.", "TeSt", 0, "D185 4218 EBBB 0B51",
     "ROME MUG FRED SCAN LIVE LACE"},
    {OtpKeyMd4, "This is a test.", "TeSt", 1, "6347 3EF0 1CD0 B444", "CARD SAD MINI RYE COL KIN"},
    {OtpKeyMd4, "This is a test.", "TeSt", 99, "C5E6 1277 6E6C 237A",
     "NOTE OUT IBIS SINK NAVE MODE"},
    {OtpKeyMd4, "AbCdEfGhIjK", "alpha1", 0, "5007 6F47 EB1A DE4E", "AWAY SEN ROOK SALT LICE MAP"},
    {OtpKeyMd4, "AbCdEfGhIjK", "alpha1", 1, "65D2 0D19 49B5 F7AB", "CHEW GRIM WU HANG BUCK SAID"},
    {OtpKeyMd4, "AbCdEfGhIjK", "alpha1", 99, "D150 C82C CE6F 62D1", "ROIL FREE COG HUNK WAIT COCA"},
    {OtpKeyMd4, "OTP's are good", "correct", 0, "849C 79D4 F6F5 5388",
     "FOOL STEM DONE TOOL BECK NILE"},
    {OtpKeyMd4, "OTP's are good", "correct", 1, "8C09 92FB 2508 47B1",
     "GIST AMOS MOOT AIDS FOOD SEEM"},
    {OtpKeyMd4, "OTP's are good", "correct", 99, "3F3B F4B4 145F D74B",
     "TAG SLOW NOV MIN WOOL KENO"},
    {OtpKeyMd5, "This is a test.", "TeSt", 0, "9E87 6134 D904 99DD",
     "INCH SEA ANNE LONG AHEM TOUR"},
    {OtpKeyMd5, "This is a test.", "TeSt", 1, "7965 E054 36F5 029F", "EASE OIL FUM CURE AWRY AVIS"},
    {OtpKeyMd5, "This is a test.", "TeSt", 99, "50FE 1962 C496 5880",
     "BAIL TUFT BITS GANG CHEF THY"},
    {OtpKeyMd5, "AbCdEfGhIjK", "alpha1", 0, "8706 6DD9 644B F206", "FULL PEW DOWN ONCE MORT ARC"},
    {OtpKeyMd5, "AbCdEfGhIjK", "alpha1", 1, "7CD3 4C10 40AD D14B", "FACT HOOF AT FIST SITE KENT"},
    {OtpKeyMd5, "AbCdEfGhIjK", "alpha1", 99, "5AA3 7A81 F212 146C", "BODE HOP JAKE STOW JUT RAP"},
    {OtpKeyMd5, "OTP's are good", "correct", 0, "F205 7539 43DE 4CF9",
     "ULAN NEW ARMY FUSE SUIT EYED"},
    {OtpKeyMd5, "OTP's are good", "correct", 1, "DDCD AC95 6F23 4937",
     "SKIM CULT LOB SLAM POE HOWL"},
    {OtpKeyMd5, "OTP's are good", "correct", 99, "B203 E28F A525 BE47",
     "LONG IVY JULY AJAR BOND LEE"},
    {OtpKeySha1, "This is a test.", "TeSt", 0, "BB9E 6AE1 979D 8FF4",
     "MILT VARY MAST OK SEES WENT"},
    {OtpKeySha1, "This is a test.", "TeSt", 1, "63D9 3663 9734 385B", "CART OTTO HIVE ODE VAT NUT"},
    {OtpKeySha1, "This is a test.", "TeSt", 99, "87FE C776 8B73 CCF9",
     "GAFF WAIT SKID GIG SKY EYED"},
    {OtpKeySha1, "AbCdEfGhIjK", "alpha1", 0, "AD85 F658 EBE3 83C9", "LEST OR HEEL SCOT ROB SUIT"},
    {OtpKeySha1, "AbCdEfGhIjK", "alpha1", 1, "D07C E229 B5CF 119B",
     "RITE TAKE GELD COST TUNE RECK"},
    {OtpKeySha1, "AbCdEfGhIjK", "alpha1", 99, "27BC 7103 5AAF 3DC6", "MAY STAR TIN LYON VEDA STAN"},
    {OtpKeySha1, "OTP's are good", "correct", 0, "D51F 3E99 BF8E 6F0B",
     "RUST WELT KICK FELL TAIL FRAU"},
    {OtpKeySha1, "OTP's are good", "correct", 1, "82AE B52D 9437 74E4",
     "FLIT DOSE ALSO MEW DRUM DEFY"},
    {OtpKeySha1, "OTP's are good", "correct", 99, "4F29 6A74 FE15 67EC",
     "AURA ALOE HURL WING BERG WAIT"},
};

TEST(OneTimePasswordVectors, BothFormsOfEveryVectorLogIn) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(std::string(v.words));
        // Brought to Hex's form, e.g. "D185 4218 EBBB 0B51" becomes "d1854218ebbb0b51".
        const QByteArray hex = QByteArray(v.hex).replace(' ', "").toLower();
        EXPECT_EQ(Hex(OtpCompute(v.method, v.seed, v.secret, v.count)), hex);
        const auto key = OtpWordsToKey(QString::fromLatin1(v.words));
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(Hex(*key), hex);
        // The six words and the hexadecimal form are each accepted as the response.
        for (const char* response : {v.words, v.hex}) {
            int sequence = v.count;
            EXPECT_TRUE(OtpCheckPassword(v.method, response, v.secret, v.seed, sequence))
                << response;
            // An accepted response moves the sequence down by one, so count 0 leaves -1.
            EXPECT_EQ(sequence, v.count - 1);
            // The same response at the next sequence is a used password.
            EXPECT_FALSE(OtpCheckPassword(v.method, response, v.secret, v.seed, sequence));
            // The refusal leaves the sequence where the first acceptance put it.
            EXPECT_EQ(sequence, v.count - 1);
        }
    }
}

TEST(OneTimePasswordWords, EveryDictionaryWordIsFoundInAnyCase) {
    // The index found must be the word's own position in the dictionary, for its upper-case and
    // its lower-case spelling.
    for (int i = 0; i < int(OtpStandardDictionary.size()); ++i) {
        const QString word = QString::fromLatin1(OtpStandardDictionary[i].data(),
                                                 qsizetype(OtpStandardDictionary[i].size()));
        ASSERT_EQ(OtpWordIndex(word), i) << word.toStdString();
        ASSERT_EQ(OtpWordIndex(word.toLower()), i) << word.toStdString();
    }
    // Refused: the empty word, words longer than four letters, words not in the dictionary, digits
    // and punctuation, a trailing space, and non-ASCII letters.
    for (const char16_t* word : {u"", u"ABCDE", u"INCHES", u"ZZZ", u"ZZZZ", u"AB1", u"A-B",
                                 u"TOUR ", u"\u0130NCH", u"\u00c4"})
        EXPECT_EQ(OtpWordIndex(QStringView(word)), -1)
            << QStringView(word).toString().toStdString();
}

TEST(OneTimePasswordWords, WrongCheckBitsAreRefusedEvenWithTheRightPassword) {
    // The last word's two lowest bits are the check bits; its other nine bits end the password.
    // Every other pair of check bits leaves the password itself unchanged.
    const int last = OtpWordIndex(u"TOUR");
    ASSERT_GE(last, 0);
    for (int flip = 1; flip <= 3; ++flip) {
        // XOR with 1, 2 or 3 changes only the two lowest bits of the index, so each word shares
        // TOUR's upper nine bits and differs only in the check bits.
        const std::string_view other = OtpStandardDictionary[last ^ flip];
        const QString words = QStringLiteral("INCH SEA ANNE LONG AHEM ") +
                              QString::fromLatin1(other.data(), qsizetype(other.size()));
        SCOPED_TRACE(words.toStdString());
        // The words are refused before any password comparison.
        EXPECT_FALSE(OtpWordsToKey(words).has_value());
        int sequence = 0;
        EXPECT_FALSE(OtpCheckPassword(OtpKeyMd5, words, "This is a test.", "TeSt", sequence));
        // A refused response does not spend the sequence.
        EXPECT_EQ(sequence, 0);
    }
}

// Each response is checked against a fresh sequence of 0.
TEST(OneTimePasswordResponses, FormsThatPeopleAndClientsType) {
    // MD5, "This is a test.", seed "TeSt", count 0.
    const struct {
        const char* response;
        bool accepted;
    } cases[] = {
        {"INCH SEA ANNE LONG AHEM TOUR", true},
        {"inch sea anne long ahem tour", true},
        {"Inch sEA anNE LONG ahem touR", true},
        {"  INCH   SEA\tANNE  LONG \t AHEM   TOUR  ", true},
        {"word:INCH SEA ANNE LONG AHEM TOUR", true},
        {"WORD: inch sea anne long ahem tour", true},
        {"Word:\tINCH SEA ANNE LONG AHEM TOUR ", true},
        {"hex:9E87 6134 D904 99DD", true},
        {"HEX:9e876134d90499dd", true},
        {"hex: 9e87\t6134 d904 99DD", true},
        {"9E876134D90499DD", true},
        {" 9e87 6134\td904 99dd ", true},
        // A prefix names the one form that is read.
        {"word:9E87 6134 D904 99DD", false},
        {"hex:INCH SEA ANNE LONG AHEM TOUR", false},
        // Re-initialisation is not offered.
        {"init-word:INCH SEA ANNE LONG AHEM TOUR", false},
        {"init-hex:9E876134D90499DD", false},
        {"words:INCH SEA ANNE LONG AHEM TOUR", false},
        {"INCH SEA ANNE LONG AHEM", false},
        {"INCH SEA ANNE LONG AHEM TOUR TOUR", false},
        {"INCH SEA ANNE LONG AHEM TOURS", false},
        {"INCHSEA ANNE LONG AHEM TOUR", false},
        {"INCH,SEA,ANNE,LONG,AHEM,TOUR", false},
        {"TOUR AHEM LONG ANNE SEA INCH", false},
        {"EASE OIL FUM CURE AWRY AVIS", false}, // the password of count 1
        {"9E876134D90499DD00", false},
        {"9E876134D90499D", false},
        {"9E876134D90499DG", false},
        {"0x9E876134D90499DD", false},
        {"hex:", false},
        {"word:", false},
        {"", false},
    };
    for (const auto& tc : cases) {
        int sequence = 0;
        EXPECT_EQ(OtpCheckPassword(OtpKeyMd5, tc.response, "This is a test.", "TeSt", sequence),
                  tc.accepted)
            << '"' << tc.response << '"';
        // An accepted response leaves -1 and a refused one leaves 0.
        EXPECT_EQ(sequence, tc.accepted ? -1 : 0) << '"' << tc.response << '"';
    }
}

// Without a method, without a secret, or with the sequence already below zero, even the right
// words are refused.
TEST(OneTimePasswordResponses, NothingIsAcceptedWithoutASecretOrASequence) {
    const struct {
        TOtpMethod method;
        const char* secret;
        int sequence;
    } cases[] = {
        {OtpKeyNone, "This is a test.", 0},
        {OtpKeyMd5, "", 0},
        {OtpKeyMd5, "This is a test.", -1},
    };
    for (const auto& tc : cases) {
        int sequence = tc.sequence;
        EXPECT_FALSE(OtpCheckPassword(tc.method, "INCH SEA ANNE LONG AHEM TOUR", tc.secret, "TeSt",
                                      sequence));
        // The sequence stays as given in every refused case.
        EXPECT_EQ(sequence, tc.sequence);
    }
}

} // namespace
