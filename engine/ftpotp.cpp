// One-time passwords (RFC 2289): the challenge of a login and the check of its response.

#include "engine/ftpotp.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

// Rotates left by s bits. s must lie in 1..31, since a shift by 32 is undefined; every caller
// passes a value from the round tables, which run from 3 to 19.
inline uint32_t Rol(uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

// Mixes one 64-byte block into the four state words st, which Md4Digest seeds and reads back. The
// block's 16 words are loaded low byte first.
void Md4Block(uint32_t st[4], const uint8_t* p) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 |
               uint32_t(p[i * 4 + 3]) << 24;
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    auto F = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
    auto G = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
    auto H = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
    static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = a + F(b, c, d) + x[i];
        // Each step moves the four registers along by one place, so the register updated is always
        // the new b and one statement serves every step of a round.
        a = d, d = c, c = b, b = Rol(t, r1[i % 4]);
    }
    static const int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = a + G(b, c, d) + x[o2[i]] + 0x5A827999u;
        a = d, d = c, c = b, b = Rol(t, r2[i % 4]);
    }
    static const int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = a + H(b, c, d) + x[o3[i]] + 0x6ED9EBA1u;
        a = d, d = c, c = b, b = Rol(t, r3[i % 4]);
    }
    // The block's result is added to the state rather than stored, so blocks chain: each one
    // starts from the sums left by the block before.
    st[0] += a, st[1] += b, st[2] += c, st[3] += d;
}

std::array<uint8_t, 8> Fold(TOtpMethod method, const uint8_t* data, size_t len) {
    std::array<uint8_t, 8> out{};
    // MD4 and MD5 give 16 bytes, folded to 8 by XORing the first half onto the second. Every other
    // method takes the SHA-1 path below.
    if (method == OtpKeyMd4 || method == OtpKeyMd5) {
        std::array<uint8_t, 16> d{};
        if (method == OtpKeyMd4) {
            d = Md4Digest(data, len);
        } else {
            unsigned n = 0;
            EVP_Digest(data, len, d.data(), &n, EVP_md5(), nullptr);
        }
        for (int i = 0; i < 8; ++i) out[i] = d[i] ^ d[i + 8];
        return out;
    }
    // SHA-1: fold the five state words to two, each written low byte first.
    uint8_t d[20];
    unsigned n = 0;
    EVP_Digest(data, len, d, &n, EVP_sha1(), nullptr);
    uint32_t w[5];
    for (int i = 0; i < 5; ++i)
        w[i] = uint32_t(d[i * 4]) << 24 | uint32_t(d[i * 4 + 1]) << 16 |
               uint32_t(d[i * 4 + 2]) << 8 | uint32_t(d[i * 4 + 3]);
    // w[0] ends as w0 ^ w2 ^ w4 and w[1] as w1 ^ w3, which folds 160 bits into 64.
    w[0] ^= w[2];
    w[1] ^= w[3];
    w[0] ^= w[4];
    // A folded w[0] of 0x01020304, for example, gives out[0..3] = 04 03 02 01.
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k) out[i * 4 + k] = uint8_t(w[i] >> (8 * k));
    return out;
}

// A seed passes with 1 to 16 characters, each a lower-case ASCII letter or a digit.
// OtpCreateChallenge lowercases the seed first, so upper-case letters pass there.
bool SeedAcceptable(const QString& seed) {
    if (seed.isEmpty() || seed.size() > 16) return false;
    for (QChar c : seed)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
              (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            return false;
    return true;
}

// Sixteen hexadecimal digits, blanks allowed between them.
std::optional<std::array<uint8_t, 8>> HexToKey(QStringView text) {
    std::array<uint8_t, 8> key{};
    int digits = 0;
    for (QChar c : text) {
        if (IsBlankChar(c)) continue;
        const char16_t u = c.unicode();
        int v;
        if (u >= u'0' && u <= u'9')
            v = u - u'0';
        else if (u >= u'a' && u <= u'f')
            v = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            v = u - u'A' + 10;
        else
            return std::nullopt;
        // A seventeenth digit is refused here, before it would write past key[7].
        if (digits == 16) return std::nullopt;
        // Digits fill each byte high nibble first. For "0A", key[0] becomes 0x00 and then 0x00 <<
        // 4 | 10, which is 0x0A.
        key[digits / 2] = uint8_t(key[digits / 2] << 4 | v);
        ++digits;
    }
    if (digits != 16) return std::nullopt;
    return key;
}

// A new sequence: count 999 and a fresh random seed.
void StartAfresh(int& sequence, QString& seed) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t rnd[10];
    // When the random source fails, the call throws and leaves sequence and seed unchanged.
    if (RAND_bytes(rnd, sizeof rnd) != 1)
        throw platform::Exception(QStringLiteral("No random source"));
    seed.clear();
    // Each of the ten bytes picks one of the 36 characters by its remainder. The seed is therefore
    // ten characters long and passes SeedAcceptable.
    for (uint8_t r : rnd) seed += QLatin1Char(alphabet[r % 36]);
    sequence = 999;
}

} // namespace

std::array<uint8_t, 16> Md4Digest(const uint8_t* data, size_t len) {
    uint32_t st[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    size_t i = 0;
    // Whole 64-byte blocks are hashed straight from the input. The rest, always under 64 bytes,
    // goes to the zeroed tail buffer.
    for (; i + 64 <= len; i += 64) Md4Block(st, data + i);
    uint8_t tail[128] = {};
    const size_t rest = len - i;
    memcpy(tail, data + i, rest);
    tail[rest] = 0x80;
    // The marker byte and the 8-byte length must fit after the rest. With 55 bytes left, 55 + 1 +
    // 8 = 64 fits one block; with 56, a second block is needed.
    const size_t total = rest + 1 + 8 <= 64 ? 64 : 128;
    const uint64_t bits = uint64_t(len) * 8;
    // The length in bits goes low byte first into the last 8 bytes of the padded tail.
    for (int k = 0; k < 8; ++k) tail[total - 8 + k] = uint8_t(bits >> (8 * k));
    Md4Block(st, tail);
    if (total == 128) Md4Block(st, tail + 64);
    std::array<uint8_t, 16> out{};
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 4; ++b) out[k * 4 + b] = uint8_t(st[k] >> (8 * b));
    return out;
}

QString OtpMethodName(TOtpMethod method) {
    switch (method) {
    case OtpKeyMd5:
        return QStringLiteral("otp-md5");
    case OtpKeyMd4:
        return QStringLiteral("otp-md4");
    case OtpKeySha1:
        return QStringLiteral("otp-sha1");
    default:
        return {};
    }
}

QString OtpCreateChallenge(TOtpMethod method, int& sequence, QString& seed) {
    seed = seed.toLower();
    // A spent count or a failing seed is replaced in the caller's own variables, so later checks
    // use the new values. Sequence 42 with seed "ab12" yields "otp-md5 42 ab12".
    if (sequence < 1 || !SeedAcceptable(seed)) StartAfresh(sequence, seed);
    return OtpMethodName(method) + QLatin1Char(' ') + QString::number(sequence) + QLatin1Char(' ') +
           seed;
}

QString TOtpSequence::Challenge() {
    return OtpCreateChallenge(Method, Sequence, Seed);
}

bool TOtpSequence::Use(const QString& response, const QString& secret) {
    // OtpCheckPassword counts Sequence down itself on a match. Testing Sequence < 1 first means a
    // spent count is never checked.
    if (Sequence < 1 || !OtpCheckPassword(Method, response, secret, Seed, Sequence)) return false;
    // A correct response at count 1 leaves Sequence at 0, so the next challenge already carries a
    // fresh seed at 999.
    if (Sequence < 1) StartAfresh(Sequence, Seed);
    return true;
}

std::array<uint8_t, 8> OtpCompute(TOtpMethod method, const QString& seed, const QString& secret,
                                  int count) {
    // The seed enters lower-cased whatever its case in the caller's string, matching the
    // lower-cased seed that the challenge shows.
    const QByteArray start = seed.toLower().toUtf8() + secret.toUtf8();
    auto key = Fold(method, reinterpret_cast<const uint8_t*>(start.constData()),
                    static_cast<size_t>(start.size()));
    // The first fold is count 0, so count n folds n + 1 times in all. A negative count behaves as
    // 0.
    for (int i = 0; i < count; ++i) key = Fold(method, key.data(), key.size());
    return key;
}

int OtpWordIndex(QStringView word) {
    const qsizetype n = word.size();
    // Only one to four ASCII letters can form a dictionary word. Anything else gives -1 before the
    // fixed buffer upper is written.
    if (n < 1 || n > 4) return -1;
    char upper[4];
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = word[i].unicode();
        if (c >= u'a' && c <= u'z')
            upper[i] = static_cast<char>(c - u'a' + 'A');
        else if (c >= u'A' && c <= u'Z')
            upper[i] = static_cast<char>(c);
        else
            return -1;
    }
    const std::string_view w(upper, static_cast<size_t>(n));
    const auto begin = OtpStandardDictionary.begin();
    // Words shorter than four letters are searched only in the first OtpShortWordCount entries,
    // and four-letter words only in the rest, because each run alone is sorted for lower_bound.
    const auto first = n < 4 ? begin : begin + OtpShortWordCount;
    const auto last = n < 4 ? begin + OtpShortWordCount : OtpStandardDictionary.end();
    const auto it = std::lower_bound(first, last, w);
    // The index counts from the start of the whole dictionary, so it lies in 0..2047 and fills 11
    // bits.
    return it != last && *it == w ? static_cast<int>(it - begin) : -1;
}

std::optional<std::array<uint8_t, 8>> OtpWordsToKey(QStringView words) {
    // Six words of 11 bits each: the 64 bits of the password, then its two check bits.
    std::array<uint8_t, 9> bits{};
    int count = 0;
    qsizetype pos = 0;
    for (;;) {
        while (pos < words.size() && IsBlankChar(words[pos])) ++pos;
        if (pos >= words.size()) break;
        const qsizetype start = pos;
        while (pos < words.size() && !IsBlankChar(words[pos])) ++pos;
        // A seventh word is refused here, before its bits would land past bits[8].
        if (count == 6) return std::nullopt;
        const int index = OtpWordIndex(words.sliced(start, pos - start));
        if (index < 0) return std::nullopt;
        // Bits are packed most significant first, with bit b of word number count at position
        // count * 11 + b. A second word of index 1 sets position 21, that is bits[2] |= 0x04.
        for (int b = 0; b < 11; ++b)
            if (index & (0x400 >> b)) {
                const int at = count * 11 + b;
                bits[at / 8] |= uint8_t(0x80 >> (at % 8));
            }
        ++count;
    }
    if (count != 6) return std::nullopt;
    // The check bits are the sum of the password's 32 pairs of bits, modulo 4. Verifying them is
    // what tells a mistyped word from a wrong password.
    unsigned sum = 0;
    for (int i = 0; i < 8; ++i)
        for (int shift = 6; shift >= 0; shift -= 2) sum += (bits[i] >> shift) & 3u;
    // The two check bits are positions 64 and 65, the top two bits of bits[8].
    if ((sum & 3u) != unsigned(bits[8] >> 6)) return std::nullopt;
    std::array<uint8_t, 8> key{};
    std::copy_n(bits.begin(), 8, key.begin());
    return key;
}

bool OtpCheckPassword(TOtpMethod method, const QString& response, const QString& secret,
                      const QString& seed, int& sequence) {
    // A sequence of 0 is still checked here; only TOtpSequence::Use stops before 0.
    if (method == OtpKeyNone || sequence < 0 || secret.isEmpty()) return false;
    QStringView r = QStringView(response).trimmed();
    bool hex = true, words = true;
    // The prefixes match in any case, and each one turns off the other reading, so text behind
    // "hex:" is never read as words.
    if (r.startsWith(u"hex:", Qt::CaseInsensitive)) {
        words = false;
        r = r.sliced(4);
    } else if (r.startsWith(u"word:", Qt::CaseInsensitive)) {
        hex = false;
        r = r.sliced(5);
    }
    // Without a prefix a response may read as both forms (a few runs of dictionary words are also
    // 16 hexadecimal digits), so each reading is compared.
    std::optional<std::array<uint8_t, 8>> keys[2];
    if (hex) keys[0] = HexToKey(r);
    if (words) keys[1] = OtpWordsToKey(r);
    if (!keys[0] && !keys[1]) return false;
    // The expected password is computed at the current count, so a response is good only for the
    // challenge that shows this count.
    const auto want = OtpCompute(method, seed, secret, sequence);
    bool match = false;
    for (const auto& key : keys)
        if (key && CRYPTO_memcmp(key->data(), want.data(), want.size()) == 0) match = true;
    if (!match) return false;
    // The next check then computes at a count one lower, so the same response is compared against
    // a different password.
    --sequence;
    return true;
}
