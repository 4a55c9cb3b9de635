#pragma once
// One-time passwords (RFC 2289) for the login: challenges and the check of a response.

#include "engine/ftpctrlsocket.h"

#include <QString>
#include <array>
#include <cstdint>

// The method's name in a challenge ("otp-md5", "otp-md4", "otp-sha1"); empty for none.
QString OtpMethodName(TOtpMethod method);

// Builds the challenge for a login: the seed is lower-cased; a negative sequence or an
// unacceptable seed gives sequence 999 and a fresh random seed. Returns
// "<method> <sequence> <seed>".
QString OtpCreateChallenge(TOtpMethod method, int& sequence, QString& seed);

// The one-time password for the secret after `count` applications of the hash (count 0 is the
// folded hash of seed + secret), as 8 bytes.
std::array<uint8_t, 8> OtpCompute(TOtpMethod method, const QString& seed, const QString& secret,
                                  int count);

// Checks a response (16 hexadecimal digits, blanks allowed, optionally behind "hex:") against
// the secret. A correct response decrements the sequence.
bool OtpCheckPassword(TOtpMethod method, const QString& response, const QString& secret,
                      const QString& seed, int& sequence);

// MD4 (RFC 1320) of a byte buffer; OpenSSL 3 keeps MD4 out of its default provider.
std::array<uint8_t, 16> Md4Digest(const uint8_t* data, size_t len);
