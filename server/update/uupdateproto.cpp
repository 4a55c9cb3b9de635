/*
 * Builds the request text, cuts one line at a time off a receive buffer, checks a GETFILE size
 * line against a cap and the free disk space, maps refused status codes to log text and compares
 * builds. It also verifies an installer's detached Ed25519 signature through OpenSSL. The signed
 * message ties the protocol header, the file name, the offered build and the SHA-256 of the file's
 * bytes together. No function keeps state between calls: the line parser tells its caller how many
 * bytes to drop, and the caller feeds it the rest later.
 */
#include "server/update/uupdateproto.h"

#include <QCryptographicHash>
#include <QFile>
#include <memory>
#include <openssl/evp.h>
#include <sys/statvfs.h>

QByteArray UpdateRequestText(const QString& header, const QString& command,
                             const QString& argument) {
    return header.toUtf8() + "\r\n" + command.toUtf8() + "\r\n" + argument.toUtf8() + "\r\n";
}

// consumed is set to zero on every result but Ok, so a caller that drops consumed bytes from its
// buffer keeps everything until a full line is there.
TUpdateParse ParseUpdateLine(const QByteArray& buffer, QByteArray& line, qsizetype& consumed) {
    const qsizetype lf = buffer.indexOf('\n');
    if (lf < 0) {
        consumed = 0;
        return buffer.size() >= UpdateMaxLine ? TUpdateParse::Bad : TUpdateParse::Incomplete;
    }
    // An LF that came in the same chunk is still refused when UpdateMaxLine bytes or more stand
    // before it: lf == 4096 gives Bad.
    if (lf >= UpdateMaxLine) {
        consumed = 0;
        return TUpdateParse::Bad;
    }
    // consumed includes the LF: for "YES\r\n" lf is 4, consumed is 5, and the line "YES\r" loses
    // its CR to become "YES".
    consumed = lf + 1;
    line = buffer.left(lf);
    if (line.endsWith('\r')) line.chop(1);
    return TUpdateParse::Ok;
}

bool CheckDownloadSize(const QByteArray& line, int64_t cap, int64_t freeSpace, int64_t& size,
                       QString& why) {
    size = 0;
    // At most 18 digits means at most 10^18 - 1, so size * 10 + digit stays below the int64_t
    // limit of about 9.22 * 10^18. An empty line is refused here as well.
    if (line.isEmpty() || line.size() > 18) {
        why = QStringLiteral("size line is not a number");
        return false;
    }
    for (const char c : line) {
        if (c < '0' || c > '9') {
            why = QStringLiteral("size line is not a number");
            return false;
        }
        size = size * 10 + (c - '0');
    }
    // A negative cap skips this check. A cap of 0 refuses every size but "0".
    if (cap >= 0 && size > cap) {
        why = QStringLiteral("size ") + QString::number(size) +
              QStringLiteral(" is above the limit ") + QString::number(cap);
        return false;
    }
    // FreeDiskSpace returns -1 when the space is unknown, which skips this check.
    if (freeSpace >= 0 && size > freeSpace) {
        why = QStringLiteral("not enough free disk space");
        return false;
    }
    return true;
}

int64_t FreeDiskSpace(const QString& folder) {
    struct statvfs st {};
    if (statvfs(QFile::encodeName(folder).constData(), &st) != 0) return -1;
    // f_bavail counts the blocks left for unprivileged users; multiplying by the fragment size
    // gives bytes.
    return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

QString UpdateStatusText(const QByteArray& status) {
    if (status == "HDR") return QStringLiteral("Header check failed");
    if (status == "ERR") return QStringLiteral("Error occured while checking update");
    if (status == "FNF") return QStringLiteral("File was not found on server");
    if (status == "UCM") return QStringLiteral("Unknown command reply from server");
    return QStringLiteral("Unknown response from server");
}

// Only a strictly higher server build is newer, so an equal build is not offered.
bool UpdateIsNewer(int ownBuild, int serverBuild) {
    return ownBuild < serverBuild;
}

QByteArray UpdateSignedMessage(const QString& header, const QString& name, int build,
                               const QByteArray& sha256) {
    // sha256 is the raw 32-byte digest; toHex writes it as 64 lowercase hex digits.
    return header.toUtf8() + '\n' + name.toUtf8() + "\nbuild=" + QByteArray::number(build) +
           "\nsha256=" + sha256.toHex() + '\n';
}

bool VerifyInstallerSignature(const QString& fileName, const QByteArray& signature,
                              const QString& publicKeyBase64, const QString& header,
                              const QString& name, int build, QString& why) {
    const QByteArray key = QByteArray::fromBase64(publicKeyBase64.trimmed().toLatin1());
    if (publicKeyBase64.trimmed().isEmpty()) {
        why = QStringLiteral("no update signing key is set");
        return false;
    }
    // Raw Ed25519 public keys are exactly 32 bytes and signatures exactly 64. Any other length is
    // refused before OpenSSL is called.
    if (key.size() != 32) {
        why = QStringLiteral("the update signing key is not an Ed25519 public key");
        return false;
    }
    if (signature.size() != 64) {
        why = QStringLiteral("the signature is not an Ed25519 signature");
        return false;
    }
    QFile file(fileName);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // addData reads the file to its end through the device. A failure to open and a failure to
    // read give the same reason.
    if (!file.open(QIODevice::ReadOnly) || !digest.addData(&file)) {
        why = QStringLiteral("the installer cannot be read");
        return false;
    }
    const QByteArray message = UpdateSignedMessage(header, name, build, digest.result());
    // The unique_ptr deleters free the key and the context on every return path.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.constData()), 32),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 is verified in one shot with EVP_DigestVerify and no digest type. A key OpenSSL
    // refused (a null pkey) or a missing context stops the chain early. Only a return of exactly 1
    // counts as a match.
    const bool ok =
        pkey && ctx &&
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         size_t(signature.size()),
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         size_t(message.size())) == 1;
    if (!ok) why = QStringLiteral("the signature does not match");
    return ok;
}
