#pragma once
// One-time passwords (RFC 2289) for the login: challenges and the check of a response.

#include "engine/ftpctrlsocket.h"

#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The method's name in a challenge ("otp-md5", "otp-md4", "otp-sha1"); empty for none.
QString OtpMethodName(TOtpMethod method);

// Builds the challenge for a login: the seed is lower-cased; a sequence below 1 or an
// unacceptable seed gives sequence 999 and a fresh random seed. Returns
// "<method> <sequence> <seed>".
QString OtpCreateChallenge(TOtpMethod method, int& sequence, QString& seed);

// The one-time password for the secret after `count` applications of the hash (count 0 is the
// folded hash of seed + secret), as 8 bytes.
std::array<uint8_t, 8> OtpCompute(TOtpMethod method, const QString& seed, const QString& secret,
                                  int count);

// Checks a response against the secret: 16 hexadecimal digits (blanks allowed between them) or
// six words of the standard dictionary (any case, any blanks between them), either one optionally
// behind the "hex:" or "word:" of the extended responses. A correct response decrements the
// sequence.
bool OtpCheckPassword(TOtpMethod method, const QString& response, const QString& secret,
                      const QString& seed, int& sequence);

// One account's one-time-password sequence as its owner keeps it from one login to the next.
// SECURITY: it is the only copy. Every session's challenge is read from it, and a response is
// checked against it and counts it down in one step (Use), so that a response is good once, in
// whichever session sends it first, however many sessions were shown the same challenge.
struct TOtpSequence {
    TOtpMethod Method = OtpKeyNone;
    int Sequence = -1; // the count the next challenge asks for; below 1 starts afresh
    QString Seed;

    // The challenge of the next login (OtpCreateChallenge: a spent sequence or a missing seed
    // starts afresh here, and stays so for every session after).
    QString Challenge();
    // Checks a response against the secret at the current count; a correct one counts the
    // sequence down. Once the count would reach 0 the sequence starts afresh (a new seed, 999):
    // count 0 is never asked for, since clients that refuse it send the pass phrase instead.
    bool Use(const QString& response, const QString& secret);
};

// The standard dictionary of six-word responses: upper-case words of one to four letters, the
// first OtpShortWordCount of them shorter than four letters; each run is in ascending order.
extern const std::array<std::string_view, 2048> OtpStandardDictionary;
extern const int OtpShortWordCount;

// The index of a word in the standard dictionary, in any case; -1 for a word not in it.
int OtpWordIndex(QStringView word);

// The one-time password written as six words of the standard dictionary; nothing when a word is
// unknown, there are not exactly six, or the two check bits do not match the password's.
std::optional<std::array<uint8_t, 8>> OtpWordsToKey(QStringView words);

// MD4 (RFC 1320) of a byte buffer; OpenSSL 3 keeps MD4 out of its default provider.
std::array<uint8_t, 16> Md4Digest(const uint8_t* data, size_t len);
