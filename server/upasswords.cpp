/*
 * Hashes and checks stored passwords with PBKDF2-HMAC-SHA256 through OpenSSL, and keeps a bounded
 * memo of verified pairs. HashPassword draws a random salt, derives the key and writes the prefix,
 * iteration count, salt and key joined by "$". VerifyPassword compares a clear-text stored value
 * with the password by their SHA-256 digests. For a hash it first asks the memo under an HMAC id
 * of the stored value and the password, and only on a miss parses the stored text, derives the key
 * and remembers the outcome. The UTF-8 copy of a password is wiped with OPENSSL_cleanse before
 * HashPassword or VerifyPassword returns.
 */
#include "server/upasswords.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace {

const QString HashPrefix = QStringLiteral("$pbkdf2-sha256$");
constexpr int SaltBytes = 16;
constexpr int KeyBytes = 32;
// Stored iteration counts outside this range are refused (a damaged or hostile file must not
// make a login check run for minutes).
constexpr int MinIterations = 1000;
constexpr int MaxIterations = 2000000;
// Most verified pairs the memo holds; at this count Store evicts the id stored first.
constexpr int MemoLimit = 256;

// Base64 without trailing "=", so a 16-byte salt encodes to 22 characters and a 32-byte key to 43.
constexpr auto B64 = QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals;

struct ParsedHash {
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

// Accepts only the prefix followed by exactly three "$"-separated parts: an iteration count inside
// the range, a salt of at least 8 bytes and a key of exactly KeyBytes. Any base64 error fails the
// parse because of AbortOnBase64DecodingErrors. An extra "$" anywhere gives four parts and is
// refused.
bool ParseHash(const QString& stored, ParsedHash& out) {
    if (!stored.startsWith(HashPrefix)) return false;
    const QStringList parts = stored.mid(HashPrefix.size()).split(QLatin1Char('$'));
    if (parts.size() != 3) return false;
    bool ok = false;
    const int it = parts[0].toInt(&ok);
    if (!ok || it < MinIterations || it > MaxIterations) return false;
    auto salt = QByteArray::fromBase64Encoding(parts[1].toLatin1(),
                                               B64 | QByteArray::AbortOnBase64DecodingErrors);
    auto key = QByteArray::fromBase64Encoding(parts[2].toLatin1(),
                                              B64 | QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !key || (*salt).size() < 8 || (*key).size() != KeyBytes) return false;
    out.iterations = it;
    out.salt = *salt;
    out.key = *key;
    return true;
}

// An empty array means OpenSSL reported failure; callers treat it as no key.
QByteArray Derive(const QByteArray& password, const QByteArray& salt, int iterations) {
    QByteArray key(KeyBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), KeyBytes,
                          reinterpret_cast<unsigned char*>(key.data())) != 1)
        return {};
    return key;
}

// Fixed 32-byte output, used only so that the clear-text comparison does not depend on the lengths
// of the texts.
QByteArray Sha256(const QByteArray& data) {
    QByteArray out(32, '\0');
    unsigned int len = 0;
    EVP_Digest(data.constData(), size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()),
               &len, EVP_sha256(), nullptr);
    return out;
}

// Memo of checked pairs: the key is an HMAC under a per-process random key of the stored value
// and the given password, so the memo never holds a password or anything that helps to guess one.
class Memo {
public:
    // True with the remembered outcome when the id is stored; on false, result is left as it was.
    bool Lookup(const QByteArray& id, bool& result) {
        std::lock_guard<std::mutex> g(FLock);
        auto it = FResults.constFind(id);
        if (it == FResults.constEnd()) return false;
        result = it.value();
        return true;
    }
    // First-in first-out eviction: an id already present keeps its place and its first result, and
    // at MemoLimit the oldest id leaves both the order list and the hash before the new one is
    // added.
    void Store(const QByteArray& id, bool result) {
        std::lock_guard<std::mutex> g(FLock);
        if (FResults.contains(id)) return;
        if (FOrder.size() >= MemoLimit) FResults.remove(FOrder.takeFirst());
        FOrder.append(id);
        FResults.insert(id, result);
    }
    void Clear() {
        std::lock_guard<std::mutex> g(FLock);
        FOrder.clear();
        FResults.clear();
    }
    // The HMAC key is drawn once per process. If RAND_bytes fails it stays empty, every id is then
    // empty, and VerifyPassword does the full check each time. The NUL separates the stored text
    // from the password in the message.
    QByteArray IdOf(const QByteArray& stored, const QByteArray& given) {
        std::call_once(FKeyOnce, [this] {
            FKey.resize(32);
            if (RAND_bytes(reinterpret_cast<unsigned char*>(FKey.data()), int(FKey.size())) != 1)
                FKey.clear();
        });
        if (FKey.isEmpty()) return {};
        QByteArray msg = stored;
        msg.append('\0');
        msg.append(given);
        QByteArray out(EVP_MAX_MD_SIZE, '\0');
        unsigned int len = 0;
        if (!HMAC(EVP_sha256(), FKey.constData(), int(FKey.size()),
                  reinterpret_cast<const unsigned char*>(msg.constData()), size_t(msg.size()),
                  reinterpret_cast<unsigned char*>(out.data()), &len))
            return {};
        // Cut to the length HMAC reports, 32 bytes for SHA-256.
        out.resize(int(len));
        OPENSSL_cleanse(msg.data(), size_t(msg.size()));
        return out;
    }

private:
    std::mutex FLock;
    std::once_flag FKeyOnce;
    QByteArray FKey;
    QList<QByteArray> FOrder;
    QHash<QByteArray, bool> FResults;
};

// Function-local static, built on first use and shared by every caller.
Memo& TheMemo() {
    static Memo memo;
    return memo;
}

} // namespace

bool IsPasswordHash(const QString& stored) {
    return stored.startsWith(HashPrefix);
}

// Empty clear text, or a failure of the random source or of the derivation, gives an empty string.
QString HashPassword(const QString& clear) {
    if (clear.isEmpty()) return {};
    QByteArray salt(SaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), SaltBytes) != 1) return {};
    QByteArray pw = clear.toUtf8();
    const QByteArray key = Derive(pw, salt, PasswordHashIterations);
    OPENSSL_cleanse(pw.data(), size_t(pw.size()));
    if (key.isEmpty()) return {};
    return HashPrefix + QString::number(PasswordHashIterations) + QLatin1Char('$') +
           QString::fromLatin1(salt.toBase64(B64)) + QLatin1Char('$') +
           QString::fromLatin1(key.toBase64(B64));
}

QString StoredPasswordForm(const QString& value) {
    if (value.isEmpty() || IsPasswordHash(value)) return value;
    return HashPassword(value);
}

bool VerifyPassword(const QString& stored, const QString& given) {
    // Empty on either side never matches, and no hashing is done.
    if (stored.isEmpty() || given.isEmpty()) return false;
    QByteArray pw = given.toUtf8();
    bool result = false;
    if (!IsPasswordHash(stored)) {
        // Clear text from an old file: compare digests so that the time does not depend on
        // where the texts differ or on their lengths.
        result =
            CRYPTO_memcmp(Sha256(stored.toUtf8()).constData(), Sha256(pw).constData(), 32) == 0;
    } else {
        // Id of this pair in the memo; on a hit the remembered result is used and no key is
        // derived.
        const QByteArray id = TheMemo().IdOf(stored.toUtf8(), pw);
        // An empty id or a memo miss both lead to the full parse and derivation.
        if (id.isEmpty() || !TheMemo().Lookup(id, result)) {
            ParsedHash h;
            // A malformed hash leaves result false, and that false is remembered like any other
            // outcome.
            if (ParseHash(stored, h)) {
                const QByteArray key = Derive(pw, h.salt, h.iterations);
                // The size test covers Derive failing and returning an empty array.
                result = key.size() == KeyBytes &&
                         CRYPTO_memcmp(key.constData(), h.key.constData(), KeyBytes) == 0;
            }
            if (!id.isEmpty()) TheMemo().Store(id, result);
        }
    }
    // Reached on both branches, so the password copy is wiped whatever the outcome.
    OPENSSL_cleanse(pw.data(), size_t(pw.size()));
    return result;
}

void ClearPasswordMemo() {
    TheMemo().Clear();
}
