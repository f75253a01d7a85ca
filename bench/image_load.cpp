// Time to load a 1 MiB firmware image (Intel HEX, 16-byte records; and the
// same bytes as a binary file), from the file to the rows, lengths and CRCs.
// The bar: at most 0.3 s for the HEX image.
#include "platform/clock.h"
#include "upgrade/imageload.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A multiple of 16, because hexText always hands record 16 bytes from each offset. kBase plus this
// size is 0x08100000, the stop address in the meta block, so the three values change together.
constexpr int kImageBytes = 1024 * 1024;
constexpr quint32 kBase = 0x08000000;
constexpr int kRuns = 10;
constexpr double kBarMs = 300.0;

// Writes one record as text, adding every header and data byte to sum on the way. n goes out as a
// single byte, so it must not exceed 255.
QByteArray record(int type, quint16 address, const char *data, int n)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out(":");
    quint8 sum = 0;
    auto byte = [&](quint8 b) {
        out.append(digits[b >> 4]);
        out.append(digits[b & 0xF]);
        sum = quint8(sum + b);
    };
    byte(quint8(n));
    byte(quint8(address >> 8));
    byte(quint8(address));
    byte(quint8(type));
    for (int i = 0; i < n; ++i)
        byte(quint8(data[i]));
    // The two's complement makes all bytes of the record add up to 0 modulo 256. For the first
    // address record, 02 00 00 04 08 00 sums to 0x0E, so the check byte is F2.
    const quint8 check = quint8(-sum);
    out.append(digits[check >> 4]);
    out.append(digits[check & 0xF]);
    out.append("\r\n");
    return out;
}

// The seed is fixed, so every run loads the same bytes and times stay comparable.
QByteArray imageBytes()
{
    QByteArray data(kImageBytes, 0);
    quint32 x = 12345;
    for (int i = 0; i < kImageBytes; ++i) {
        x = x * 1103515245u + 12345u;
        // The modulo keeps filler at 0xEF or below, so it can't be mistaken for erased 0xFF bytes.
        data[i] = char((x >> 16) % 0xF0);
    }
    // An erased stretch, and the meta block.
    data.replace(0x40000, 0x20000, QByteArray(0x20000, char(0xFF)));
    QByteArray meta(reinterpret_cast<const char *>(pv::MetaStartMarker.data()), 7);
    const quint8 fields[pv::MetaFieldBytes] = {
        5, 1,                    // meta version 1.05
        0x78, 0x56, 0x34, 0x12,  // product ID
        0x23,                    // processor
        30, 2, 123, 3,           // hardware 2.30, software 3.123
        0x00, 0xE1,              // 57600 baud
        0x00, 0x00, 0x00, 0x08,  // start 0x08000000
        0x00, 0x00, 0x10, 0x08,  // stop 0x08100000
        0, 128, 100, 0xFF,       // erase, program size, delay, fill
        0xEF, 0xBE};             // checksum
    meta.append(reinterpret_cast<const char *>(fields), sizeof fields);
    meta.append(reinterpret_cast<const char *>(pv::MetaEndMarker.data()), 7);
    // Replaces as many bytes as it inserts, so the image keeps its size.
    data.replace(0x200, int(meta.size()), meta);
    return data;
}

QByteArray hexText(const QByteArray &data)
{
    QByteArray out;
    // A 16-byte record takes 45 characters, under 3 per data byte, so the buffer need not grow.
    out.reserve(data.size() * 3);
    // No 16-bit upper half equals this, so an address record precedes the first data record. After
    // that one follows at each 64 KiB boundary, 0x0800 to 0x080F.
    quint32 upper = 0xFFFFFFFF;
    for (int off = 0; off < data.size(); off += 16) {
        const quint32 a = kBase + quint32(off);
        if ((a >> 16) != upper) {
            upper = a >> 16;
            const char u[2] = {char(upper >> 8), char(upper)};
            out += record(4, 0, u, 2);
        }
        out += record(0, quint16(a), data.constData() + off, 16);
    }
    out += ":00000001FF\r\n";
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Leaves the final run's result in last for the caller to check. With 10 runs the value returned
// is the sixth smallest.
template <typename Load>
double medianMs(Load load, pv::ImageLoad &last)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const qint64 t0 = pv::clock().monotonicMs();
        last = load();
        times.push_back(double(pv::clock().monotonicMs() - t0));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QByteArray data = imageBytes();
    const QByteArray text = hexText(data);
    const QString hexPath = dir.path() + QStringLiteral("/image.hex");
    const QString binPath = dir.path() + QStringLiteral("/image.bin");
    if (!dir.isValid() || !writeFile(hexPath, text) || !writeFile(binPath, data)) {
        std::fprintf(stderr, "image_load: cannot write the images\n");
        return 2;
    }

    pv::ImageLoad hex, bin;
    const double hexMs = medianMs([&] { return pv::LoadHexFile(hexPath); }, hex);
    const double binMs = medianMs([&] { return pv::LoadBinFile(binPath); }, bin);
    if (hex.result != 0 || bin.result != 0) {
        std::fprintf(stderr, "image_load: a load failed\n");
        return 1;
    }
    std::printf("HEX image: %d bytes of data, %lld bytes of text, %d rows of %d bytes, %d erased\n", kImageBytes,
                static_cast<long long>(text.size()), hex.image.rowCount(), hex.image.rowSize(),
                hex.image.rowCount() - hex.length20 / hex.image.rowSize());
    std::printf("load HEX: %.0f ms (median of %d)   bar %.0f ms   ratio %.2f\n", hexMs, kRuns, kBarMs, hexMs / kBarMs);
    std::printf("load BIN: %.0f ms (median of %d)\n", binMs, kRuns);
    // Only the HEX time decides the exit code; the binary time is just printed.
    return hexMs <= kBarMs ? 0 : 1;
}
