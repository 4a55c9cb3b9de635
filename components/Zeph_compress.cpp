/*
 * Wraps zlib to compress a whole buffer into one zlib stream and to inflate it back under a size
 * cap, plus two stream helpers built on these. Compression is a single deflate call into a buffer
 * sized by deflateBound. Inflation runs in 64 KB steps, so the cap is checked as the output grows.
 */
#include "components/Zeph_compress.h"

#include <zlib.h>

QByteArray ZCompressBuffer(const QByteArray& data) {
    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return QByteArray();
    QByteArray out;
    // deflateBound gives the largest possible output for this input, so one deflate call with
    // Z_FINISH can finish the stream; total_out then trims the buffer.
    out.resize(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(data.size()))));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const auto produced = static_cast<qsizetype>(zs.total_out);
    deflateEnd(&zs);
    // Anything but Z_STREAM_END gives an empty result, which callers treat as failure.
    if (rc != Z_STREAM_END) return QByteArray();
    out.resize(produced);
    return out;
}

bool ZDecompressBuffer(const QByteArray& data, QByteArray& out, int64_t maxOutput) {
    out.clear();
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    char buf[65536];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const auto n = static_cast<qsizetype>(sizeof buf - zs.avail_out);
        // Checked before appending. Example: with maxOutput 100 and 120 bytes produced so far, the
        // loop stops with a failure instead of holding the excess.
        if (out.size() + n > maxOutput) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(buf, n);
        // No output and no input left while the stream is still unfinished means the data ended
        // early.
        if (rc == Z_OK && n == 0 && zs.avail_in == 0) {
            rc = Z_DATA_ERROR; // the input ended inside the stream
            break;
        }
    }
    // Unused input after the stream's end also counts as failure.
    const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!ok) out.clear();
    return ok;
}

void CompressStreamToMemory(platform::TStream& source, platform::TMemoryStream& target) {
    source.SetPosition(0);
    const int64_t size = source.Size();
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (size > 0) source.ReadBuffer(data.data(), size);
    const QByteArray packed = ZCompressBuffer(data);
    target.WriteBuffer(packed.constData(), packed.size());
}

bool DecompressMemoryToStream(platform::TMemoryStream& source, platform::TStream& target,
                              int64_t maxOutput) {
    const int64_t pos = source.Position();
    const int64_t remaining = source.Size() - pos;
    if (remaining > 0) {
        const QByteArray data = source.Data().mid(static_cast<qsizetype>(pos));
        // Moves the source to its end, marking the remaining bytes as consumed.
        source.SetPosition(source.Size());
        QByteArray out;
        if (!ZDecompressBuffer(data, out, maxOutput)) return false;
        target.WriteBuffer(out.constData(), out.size());
    }
    target.SetPosition(0);
    return true;
}
