/*
 * Keeps the web administration's session table and makes and checks the login-form tokens, all
 * built on bytes from the kernel's getrandom. TWebSessions guards its map with one mutex taken in
 * each public method. Find, Create and SetLogin read the clock before taking the lock and compare
 * expiry against that instant, while NewId and Purge run under a lock their caller already holds.
 * TWebLoginTokens draws its HMAC secret and a 40-bit start offset once at construction; Make and
 * Valid only read that state.
 */
#include "server/web/uwebsessions.h"

#include <cerrno>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

namespace {

const char HexDigits[] = "0123456789abcdef";

// Loops because getrandom may return fewer bytes than asked. A call interrupted by a signal
// (EINTR) is retried; any other error gives false and can leave out partly filled.
bool RandomBytes(unsigned char* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(out + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += size_t(n);
    }
    return true;
}

// Each byte becomes two lower-case digits, high nibble first: 0xA7 gives "a7", so size bytes yield
// 2 * size characters.
std::string Hex(const unsigned char* data, size_t size) {
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += HexDigits[data[i] >> 4];
        out += HexDigits[data[i] & 15];
    }
    return out;
}

// 128 bits from the kernel's random source as 32 lower-case hex digits.
bool RandomHex128(std::string& out) {
    unsigned char raw[16];
    if (!RandomBytes(raw, sizeof raw)) return false;
    out = Hex(raw, sizeof raw);
    return true;
}

} // namespace

// A zero or negative timeout becomes one millisecond and a zero maxCount becomes one, so entries
// can expire and Create finds room after evicting one.
TWebSessions::TWebSessions(std::chrono::milliseconds timeout, size_t maxCount)
    : timeout(timeout.count() > 0 ? timeout : std::chrono::milliseconds(1)),
      maxCount(maxCount > 0 ? maxCount : 1) {}

// Draws ids until one is not already in the table; the caller must hold the lock.
bool TWebSessions::NewId(std::string& id) {
    do {
        if (!RandomHex128(id)) return false;
    } while (entries.count(id) != 0);
    return true;
}

// Removes every entry whose expiry is at or before at. Taking erase's returned iterator keeps the
// walk valid.
void TWebSessions::Purge(Clock::time_point at) {
    for (auto it = entries.begin(); it != entries.end();)
        it = it->second.expires <= at ? entries.erase(it) : std::next(it);
}

// An empty id is refused before the lock is taken. An expired entry found here is erased at once;
// a live one gets its expiry moved to at + timeout, so every request extends the session.
bool TWebSessions::Find(const std::string& id, TWebSession& session) {
    if (id.empty()) return false;
    const Clock::time_point at = now();
    std::lock_guard<std::mutex> g(lock);
    auto it = entries.find(id);
    if (it == entries.end()) return false;
    if (it->second.expires <= at) {
        entries.erase(it);
        return false;
    }
    it->second.expires = at + timeout;
    session = it->second.session;
    return true;
}

// Expired entries go first. Only if the table is still at maxCount is the entry with the earliest
// expiry evicted, found by a linear scan: with maxCount 2 and expiries at 5 s and 9 s, the 5 s one
// goes. If the random source then fails, the eviction stands and nothing is added.
bool TWebSessions::Create(const QString& user, const QString& stamp, TWebSession& session) {
    const Clock::time_point at = now();
    std::lock_guard<std::mutex> g(lock);
    Purge(at);
    if (entries.size() >= maxCount) {
        auto oldest = entries.begin();
        for (auto e = entries.begin(); e != entries.end(); ++e)
            if (e->second.expires < oldest->second.expires) oldest = e;
        entries.erase(oldest);
    }
    Entry entry;
    if (!NewId(entry.session.id) || !RandomHex128(entry.session.token)) return false;
    entry.session.user = user;
    entry.session.stamp = stamp;
    entry.expires = at + timeout;
    session = entry.session;
    entries.emplace(entry.session.id, std::move(entry));
    return true;
}

bool TWebSessions::SetLogin(const std::string& id, const QString& user, const QString& stamp,
                            TWebSession& session) {
    const Clock::time_point at = now();
    std::lock_guard<std::mutex> g(lock);
    auto it = entries.find(id);
    if (it == entries.end() || it->second.expires <= at) return false;
    Entry entry = it->second;
    entry.session.user = user;
    entry.session.stamp = stamp;
    entry.expires = at + timeout;
    // The entry was copied, so a failed random draw returns false with the stored session
    // unchanged. A verified login erases the old id and stores the copy under the new id; an empty
    // stamp keeps id and token and updates only name, stamp and expiry.
    if (!stamp.isEmpty()) {
        if (!NewId(entry.session.id) || !RandomHex128(entry.session.token)) return false;
        entries.erase(it);
        session = entry.session;
        entries.emplace(entry.session.id, std::move(entry));
    } else {
        it->second = entry;
        session = entry.session;
    }
    return true;
}

size_t TWebSessions::Count() {
    std::lock_guard<std::mutex> g(lock);
    return entries.size();
}

// Both the 32-byte secret and the 5-byte offset come from getrandom, and ready is false if either
// fails. The loop packs the offset big-endian into start, a value below 2^40.
TWebLoginTokens::TWebLoginTokens(std::chrono::seconds lifetime) : lifetime(lifetime) {
    unsigned char offset[5] = {};
    ready = RandomBytes(secret.data(), secret.size()) && RandomBytes(offset, sizeof offset);
    for (const unsigned char byte : offset) start = start << 8 | byte;
}

// Whole seconds of the steady clock plus the secret start. The steady clock has no fixed epoch, so
// the value only means something within this process.
uint64_t TWebLoginTokens::Second(Clock::time_point at) const {
    return start +
           uint64_t(
               std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
}

// The message is the second as 8 big-endian bytes followed by the binding. Only the first 16 bytes
// of the SHA-256 HMAC are kept, as 32 hex digits; an HMAC failure gives an empty string.
std::string TWebLoginTokens::Mac(uint64_t second, const std::string& binding) const {
    std::string message(8, '\0');
    for (int i = 0; i < 8; ++i) message[size_t(i)] = char(second >> (56 - 8 * i));
    message += binding;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), secret.data(), int(secret.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
             &size) == nullptr ||
        size < 16)
        return {};
    return Hex(mac, 16);
}

std::string TWebLoginTokens::Make(Clock::time_point at, const std::string& binding) const {
    if (!ready || binding.empty()) return {};
    const uint64_t second = Second(at);
    unsigned char issued[8];
    for (int i = 0; i < 8; ++i) issued[i] = static_cast<unsigned char>(second >> (56 - 8 * i));
    const std::string mac = Mac(second, binding);
    // 16 hex digits of the issue second plus the 32-digit MAC make 48 characters, the only length
    // Valid reads.
    return mac.empty() ? std::string() : Hex(issued, sizeof issued) + mac;
}

bool TWebLoginTokens::Valid(const std::string& token, Clock::time_point at,
                            const std::string& binding) const {
    // The first 16 characters must be lower-case hex; they give back the issue second.
    if (!ready || binding.empty() || token.size() != 48) return false;
    uint64_t second = 0;
    for (size_t i = 0; i < 16; ++i) {
        const char c = token[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        second = second << 4 | uint64_t(digit);
    }
    // The MAC is checked before the age, so a token whose second was altered fails whatever its
    // time.
    if (!TokenEquals(token.substr(16), Mac(second, binding))) return false;
    const uint64_t now = Second(at);
    // Testing second <= now first keeps the unsigned subtraction from wrapping. With lifetime 600
    // and issue second 1000, the token is accepted up to second 1600 inclusive.
    return second <= now && now - second <= uint64_t(lifetime.count());
}

std::string WebRandomId() {
    std::string id;
    return RandomHex128(id) ? id : std::string();
}

// An empty a is never equal. CRYPTO_memcmp's running time does not depend on where the bytes
// differ.
bool TokenEquals(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
