#pragma once
#include "upgrade/firmwareimage.h"
#include "upgrade/imageload.h"

#include <QList>
#include <QtGlobal>

#include <array>
#include <functional>

// The bootloader's service frames on the serial link: one builder for every
// request, one scanner for every reply, and the reply finders and the
// retry-request search built on it. Qt Core only and no state of the engine,
// so the fuzz target feeds them bytes directly.
namespace pv {

namespace boot {
// Command codes.
inline constexpr quint8 ProductId = 0x00;
inline constexpr quint8 SerialNumber = 0x01;
inline constexpr quint8 ModelName = 0x02;
inline constexpr quint8 HwVersion = 0x03;
inline constexpr quint8 SwVersion = 0x04;
inline constexpr quint8 EnterMode1 = 0x05;
inline constexpr quint8 EnterMode2 = 0x06;
inline constexpr quint8 Program16 = 0x10;
inline constexpr quint8 SelectProcessor = 0x11;
inline constexpr quint8 BankSelect = 0x12;
inline constexpr quint8 BankClose = 0x13;
inline constexpr quint8 Done = 0x14;
inline constexpr quint8 BootVersion = 0x16;
inline constexpr quint8 Program32 = 0x20;
inline constexpr quint8 Progress = 0x90; // also a retry request with L = 5
inline constexpr quint8 RetryAlt = 0xA0;
inline constexpr quint8 Refused = 0x80; // or-ed into the code of a refusal

// Bytes 0 and 1 of a broadcast request and of both program frames.
inline constexpr quint8 BroadcastAddress = 0x00;
inline constexpr quint8 BroadcastRoute = 0xE0;
// Route bytes of addressed requests.
inline constexpr quint8 RouteDirect = 0x00;
inline constexpr quint8 RouteLogger = 0x35;

// A retry request: FF FF, address, one byte, 05, 90|A0, address, CRC.
inline constexpr int RetryFrameLength = 12;
// Bytes around the data of a program frame: 0x10 and 0x20.
inline constexpr int Program16Overhead = 12;
inline constexpr int Program32Overhead = 16;
// A frame never holds more data than this (the transmit buffer is 512).
inline constexpr int MaxData = 255 - 9;
} // namespace boot

// Builds b0, b1, FF, FF, L, code, the n data bytes and the CRC into frame
// (room for n + 8 bytes); L counts the code and the data, except for code
// 0x90, whose one data byte goes with L = 1. Returns the frame's length.
int BuildBootFrame(quint8 *frame, quint8 b0, quint8 b1, quint8 code, const quint8 *data, int n);
// Rewrites bytes 0 and 1 of a built frame of len bytes, and its CRC.
void ReaddressBootFrame(quint8 *frame, int len, quint8 b0, quint8 b1);

// The two forms a reply travels in. On the serial bus a reply is found
// anywhere among the bytes read and only with a right CRC, and names its
// device in byte 2. On TCP (Wi-Fi, bridge) the reply is the bytes of one
// exchange, from their first byte; bytes 2 and 3 are the 16-bit device
// address, and the CRC is not tested: only the header, length byte, code
// and address decide.
enum class BootForm { Serial, Tcp };

// A reply-form frame found in received bytes.
struct BootReply {
    int offset = -1;  // where it starts
    int size = 0;     // whole frame with its CRC
    quint8 address = 0;
    quint8 aux = 0;   // byte 3 (the high address byte of a progress reply)
    quint8 length = 0;
    quint8 code = 0;
    const quint8 *data = nullptr; // length - 1 bytes (1 for a progress reply)
    int dataSize = 0;

    quint32 u32(int at) const;
    quint16 u16(int at) const;
    int address16() const { return address | aux << 8; }
};

// The frame length that a reply-form frame with length byte L and code
// takes: L + 7, but 9 for the progress reply (L = 1, code 0x90). The link
// layer holds it, where the bridge frames bootloader requests by it.
int BootFrameLength(quint8 length, quint8 code);

// The first reply-form frame at an offset from `from` on that lies wholly
// within the count bytes and carries a right CRC: FF FF, address, a byte,
// L, code, data, CRC. False when there is none.
bool NextBootReply(const quint8 *bytes, int count, int from, BootReply &out);
// Every such frame in order, each offset tried (frames may overlap).
void ForEachBootReply(const quint8 *bytes, int count, const std::function<bool(const BootReply &)> &visit);
// The candidates of a form: the serial scan above, or on TCP the one frame
// at offset 0 when its header and fields up to the CRC have arrived.
void ForEachBootReply(BootForm form, const quint8 *bytes, int count,
                      const std::function<bool(const BootReply &)> &visit);

// The reply finders, one row each: the reply of a device with this length
// byte and code, and what the finder logs when it takes one. The checksum
// finder tests the code last: it logs the device's checksum of every
// candidate and takes the first with its code and the PC's checksum.
enum class FinderLog { Nothing, BankAndStart, Checksum, DoneBank };
struct ReplyFinder {
    int length;
    quint8 code;
    FinderLog log;
};
inline constexpr ReplyFinder SelectProcessorReply{2, boot::SelectProcessor, FinderLog::Nothing};
inline constexpr ReplyFinder BankSelectReply{6, boot::BankSelect, FinderLog::BankAndStart};
inline constexpr ReplyFinder BankCloseReply{4, boot::BankClose, FinderLog::Checksum};
inline constexpr ReplyFinder DoneReply{2, boot::Done, FinderLog::DoneBank};

// 0 and the reply when a reply of the finder's form from address is among
// the bytes (the first one), else 1. Lines the finder writes go to lines;
// pcChecksum serves the checksum finder.
int FindReply(const ReplyFinder &finder, const quint8 *bytes, int count, int address, QList<LogLine> &lines,
              BootReply *found = nullptr, quint16 pcChecksum = 0, BootForm form = BootForm::Serial);

// The enter-bootloader reply: the first CRC-correct reply of address
// decides. 0 it has length 1 and the code (success line); 1 anything else
// (red failure line) or no reply (no line). mode is 1 or 2.
int FindEnterReply(const quint8 *bytes, int count, int address, quint8 code, int mode, QList<LogLine> &lines,
                   BootForm form = BootForm::Serial);

// The progress reply at offset 0: FF FF, the 16-bit address, 01, 90, the
// percentage and a right CRC. The percentage, or -1.
int ProgressReplyPercent(const quint8 *bytes, int count, int address, BootForm form = BootForm::Serial);

// The outcome lines of the steps, the same on every link: "   ID<a>: Bank
// select OK", "   ID:<a> Select Processor <p> Error" and so on. Empty where
// the step writes no such line (done and the progress request succeed
// silently). arg is the processor code of the processor select.
QString StepLine(quint8 code, int address, bool ok, int arg = 0);
// "   PC_CheckSUM - 0x" and the image's checksum, before a bank close.
QString PcChecksumLine(qint32 crc);

// The data of the bank select and bank close requests: 00 and a 32-bit value.
std::array<quint8, 5> ZeroAndU32(quint32 v);
// The data of a 0x20 program frame (block address, next address, n bytes)
// into payload (room for boot::MaxData); returns its length.
int ProgramPayload(quint8 *payload, quint32 address, quint32 nextAddress, const quint8 *data, int n);

// Who may ask for a block again, and how often it did in this run.
struct RetryContext {
    std::function<bool(int address)> eligible;
    std::array<qint32, 254> *retryCount = nullptr;
    const FirmwareImage *image = nullptr;
    quint32 *retryAddress = nullptr;
};
inline constexpr int MaxRetriesPerDevice = 20;

// Every retry request among the bytes counts, in order: a line per request
// from an eligible device, its device's count += 1, and the row its address
// asks for unless the count passed 20 or the address lies before the first
// row. The earliest such row is returned (1 or more); -1 when the only rows
// asked for lie past the image; 0 when nothing is to be honoured.
int FindRetryRequest(const quint8 *bytes, int count, const RetryContext &ctx, QList<LogLine> &lines);

// v into 4 bytes, low byte first, as every number of a frame travels.
inline void PutU32(quint8 *at, quint32 v)
{
    for (int k = 0; k < 4; ++k)
        at[k] = quint8(v >> (8 * k));
}

// n as 8 (or digits) upper-case hexadecimal digits.
QString HexText(quint32 n, int digits = 8);

} // namespace pv
