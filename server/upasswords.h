#pragma once
// Stored passwords: salted one-way hashes (PBKDF2-HMAC-SHA256) with the iteration count kept in
// the stored text, so that it can be raised later without breaking older values.
//
// Stored form: "$pbkdf2-sha256$<iterations>$<salt>$<key>", salt and key in base64 without
// padding (no ";", "=" or line breaks, so the text fits into INI values and ";"-lists).
// A stored value that does not begin with "$pbkdf2-sha256$" is a clear-text password.
//
// The module keeps a small memo of verified (stored value, password) pairs under its own lock,
// so that the many member checks of one session do not each pay a key derivation. Its lock is
// innermost: it is taken inside the account and settings locks and takes no other lock.

#include <QString>

// Iterations used for new hashes; chosen so that one check stays well below 10 ms.
constexpr int PasswordHashIterations = 12000;

// True when the stored value has the hash form (it may still be malformed).
bool IsPasswordHash(const QString& stored);

// Hash of a clear-text password with a fresh random salt. An empty password gives an empty text
// (an empty stored password never matches a login).
QString HashPassword(const QString& clear);

// The form to keep: a hash stays as it is, clear text is hashed, empty stays empty.
QString StoredPasswordForm(const QString& value);

// True when the given password matches the stored value (hash or clear text), compared in
// constant time. An empty stored value, an empty password or a malformed hash never match.
bool VerifyPassword(const QString& stored, const QString& given);

// Empties the memo of verified pairs (tests; also harmless at any time).
void ClearPasswordMemo();
