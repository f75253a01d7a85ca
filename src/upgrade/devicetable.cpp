// The device table of an upgrade: who is on the bus, what each device is,
// the device grid, and which devices an image fits and should take.
#include "upgrade/upgradetool.h"

#include "common/convert.h"
#include "link/modbus.h"

#include <QCoreApplication>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace pv {

namespace {

constexpr int kModeRegister = 802;
constexpr int kInfoAttempts = 5;
constexpr int kInfoPauseMs = 200;
constexpr int kModeAttempts = 2;
// Steps of GetInformation a device went through; all of them: a complete read.
constexpr quint8 kInfoComplete = 5;
// The RS-485 quality a load needs to pass, in per cent (exclusive).
constexpr double kQualityFloor = 80;

// Besides its own product ID, an image fits devices of these IDs.
struct Family {
    qint32 image;
    std::initializer_list<std::pair<qint32, qint32>> devices; // inclusive ranges
};
// Fits run one way, from image to device: image 55000001 is let onto device 52000210, but no entry
// lets an image 52000210 onto device 55000001. Where both directions hold, as for 53000000 and
// 55000010, each image has its own entry.
const Family kFamilies[] = {
    {52502201, {{52000220, 52000220}}},
    {52502202, {{52000230, 52000230}}},
    {53000000, {{55000010, 55000010}}},
    {55000000, {{52000210, 52000210}}},
    {55000001, {{52000210, 52000210}}},
    {55000010, {{53000000, 53000000}, {52000210, 52000210}}},
    {55000011, {{52000210, 52000210}}},
    {55000212, {{52502202, 52502202}, {52000211, 52000211}, {52000213, 52000214}}},
    {55000250, {{52000250, 52000250}}},
    {57000203, {{57000200, 57000299}, {59000200, 59000299}}},
    {57000204, {{59000200, 59000200}}},
    {59000200, {{57000204, 57000204}}},
};

// Both ends of a range count, so image 57000203 fits device 57000299 but not 57000300. An image
// without an entry gives false even for a device with the very same ID; CheckDevice therefore
// compares the two IDs before it asks here.
bool inFamily(qint32 image, qint32 device)
{
    for (const Family &f : kFamilies)
        if (f.image == image)
            for (const auto &[lo, hi] : f.devices)
                if (device >= lo && device <= hi)
                    return true;
    return false;
}

QString deviceIdText(int address)
{
    return QStringLiteral("ID") + QString::number(address);
}

// The text ends at the first zero byte, or at the end of the array when there is none, so a
// completely filled array is not read past its end.
template <size_t N> QString zeroText(const std::array<char, N> &chars)
{
    const auto end = std::find(chars.begin(), chars.end(), '\0');
    return QString::fromLatin1(chars.data(), qsizetype(end - chars.begin()));
}

// Copies at most N - 1 bytes, so at least the last element stays zero and zeroText finds an end.
// The caller must have n readable bytes at from, which GetInformation ensures by checking the
// reply length first.
template <size_t N> void setText(std::array<char, N> &chars, const quint8 *from, int n)
{
    chars.fill(0);
    std::copy_n(from, std::min<int>(n, int(N) - 1), chars.begin());
}

// A row of x stands for a value the device refused to give, which keeps it apart from the empty
// text of a value not read.
template <size_t N> void setMarker(std::array<char, N> &chars)
{
    chars.fill(0);
    std::fill_n(chars.begin(), N - 1, 'x');
}

} // namespace

// Fills the entries of addresses 1 to 253 from the link's lists, or with zeros when there is no
// link. The reading methods take BaudIdx from here, and a grid row of 0 means the device has no
// place in the grid yet.
int upgradeTool::InitDeviceTable()
{
    for (int a = 1; a <= 253; ++a) {
        const size_t i = size_t(a);
        DevId[i] = Link ? quint8(Link->InvIdList[i] & 0xFF) : 0;
        BaudIdx[i] = Link ? Link->InvExist[i] : 0;
        AppRunning[i] = Link ? Link->InvFlagA[i] : 0;
        GridRow[i] = 0;
        Selected[i] = 0;
        Upgraded[i] = 0;
        StepOk[i] = 1;
        // This value stays, and is shown as V02, when ReadModes gets no matching reply from the
        // device.
        BootVersion[i] = 2;
        // What a device tells about itself is read again on every load; a
        // device that is not read this time shows nothing of an earlier one.
        ProductId[i] = 0;
        SerialNumber[i].fill(0);
        ModelName[i].fill(0);
        HwVersion[i].fill({});
        SwVersion[i].fill({});
        InfoRead[i] = 0;
    }
    return 0;
}

// Works in two passes over the known devices. A device that does not answer the boot version
// request is merely passed over, but a failed register read in the second pass ends the method
// with 1, and the devices after it keep the AppRunning value from InitDeviceTable.
int upgradeTool::ReadModes()
{
    Grid.setGridRowCount(1);
    Sink().progress(0);
    QCoreApplication::processEvents();
    for (int d = 1; d <= 253; ++d) {
        if (!Known(d))
            continue;
        // Devices may differ in baud rate, so the rate is set before each device is addressed.
        setLinkBaud(BaudIdx[size_t(d)]);
        BuildRequest(quint8(d), 0x00, boot::BootVersion, nullptr, 0);
        // Only a CRC-correct reply of the device tells its version.
        if (SendRecv(kModeAttempts, kInfoPauseMs) != 0)
            continue;
        const quint8 *b = Port.RxBuf.data();
        // Length, address, payload length and code must all match before b[6] is taken; otherwise
        // the preset version stays.
        if (Port.RxCount == BootFrameLength(6, boot::BootVersion) && b[2] == d && b[4] == 6 && b[5] == boot::BootVersion)
            BootVersion[size_t(d)] = b[6];
    }
    for (int d = 1; d <= 253; ++d) {
        if (!Known(d) || !Link)
            continue;
        setLinkBaud(BaudIdx[size_t(d)]);
        Link->SlaveId = quint8(d);
        const uint32_t failed = Link->Request(kModeRegister, 1, 3);
        // The link may have opened its port afresh after silent exchanges.
        Port.Handle = Link->Comm.Handle;
        if (failed != 0)
            return 1;
        // A completed exchange that was not accepted gives 0, which the grid shows as Boot.
        AppRunning[size_t(d)] = Link->Accepted(3) ? 1 : 0;
    }
    return 0;
}

// Asks each known device for five items and returns 1 at the first exchange that fails, leaving
// the remaining devices unread. InfoRead counts the completed exchanges of a device, so it tells
// how far the read got.
int upgradeTool::GetInformation()
{
    Grid.setGridRowCount(1);
    Sink().progress(0);
    QCoreApplication::processEvents();
    // Rs485Refusal works out its percentage from these two counters, so clearing them keeps
    // earlier traffic out of the result.
    AttemptCount = 0;
    FailCount = 0;
    const quint8 processor = quint8(ImageInfo.Processor);
    for (int d = 1; d <= 253; ++d) {
        if (!Known(d))
            continue;
        const size_t i = size_t(d);
        setLinkBaud(BaudIdx[i]);
        log(deviceIdText(d) + QStringLiteral(": Getting Information"));
        // The order matters: ShowInformation takes InfoRead above 0 as product ID asked, above 1
        // as serial number and above 2 as model name. Reordering the codes would show cells that
        // were not read yet.
        const quint8 codes[] = {boot::ProductId, boot::SerialNumber, boot::ModelName, boot::HwVersion, boot::SwVersion};
        for (const quint8 code : codes) {
            const bool versioned = code == boot::HwVersion || code == boot::SwVersion;
            if (code == boot::SwVersion)
                SwVersion[i][processor] = {};
            BuildAddressed(d, code, versioned ? &processor : nullptr, versioned ? 1 : 0);
            if (SendRecv(kInfoAttempts, kInfoPauseMs) != 0)
                return 1;
            ++InfoRead[i];
            // The reply of this device, in the length its form implies.
            const quint8 *b = Port.RxBuf.data();
            if (b[0] != 0xFF || b[1] != 0xFF || b[2] != d || Port.RxCount != BootFrameLength(b[4], b[5]))
                continue;
            const int L = b[4];
            // The length in b[4] includes the code byte. A refusal is thus the bare code with the
            // Refused bit (length 1) or, for the two version requests, that code followed by the
            // processor (length 2).
            const bool refused = b[5] == (code | boot::Refused) &&
                                 (L == 1 || (versioned && L == 2 && b[6] == processor));
            const bool answered = b[5] == code;
            switch (code) {
            case boot::ProductId:
                // The ID arrives lowest byte first: D2 75 19 03 gives 0x031975D2, which is
                // 52000210.
                if (answered && L == 5)
                    ProductId[i] = qint32(quint32(b[6]) | quint32(b[7]) << 8 | quint32(b[8]) << 16 | quint32(b[9]) << 24);
                else if (refused && L == 1)
                    ProductId[i] = 0;
                break;
            case boot::SerialNumber:
                if (answered && L == 17)
                    setText(SerialNumber[i], b + 6, 16);
                else if (refused && L == 1)
                    setMarker(SerialNumber[i]);
                break;
            case boot::ModelName:
                // The reply has the same length as that for the serial number, but only its first
                // 10 bytes are kept as the name.
                if (answered && L == 17)
                    setText(ModelName[i], b + 6, 10);
                else if (refused && L == 1)
                    setMarker(ModelName[i]);
                break;
            default: {
                // The version bytes are stored in reverse order of arrival, b[8] before b[7]. A
                // refused software version becomes 0 in both fields, which SelectOutdated treats
                // as older than any image version above 0.
                Version &v = (code == boot::HwVersion ? HwVersion : SwVersion)[i][processor];
                if (answered && L == 4 && b[6] == processor)
                    v = {b[8], b[7]};
                else if (refused)
                    v = code == boot::HwVersion ? Version{120, 120} : Version{0, 0};
                break;
            }
            }
        }
        QCoreApplication::processEvents();
    }
    return 0;
}

// Gives each known device the next grid row in address order and notes it in GridRow, which
// ToggleDevice needs to get from a clicked row back to the address.
int upgradeTool::ShowInformation()
{
    static const struct {
        int column;
        const char *header;
        int width;
    } layout[] = {{1, "", 30}, {2, "ID", 30}, {4, "Mode", 50}, {5, "Model Name", 90}, {6, "Serial Number", 105},
                  {7, "Product ID", 70}, {8, "Boot SW", 45}, {9, "HW", 40}, {10, "SW", 40}};
    for (const auto &c : layout)
        Grid.setHeader(c.column, QString::fromLatin1(c.header), c.width);
    const quint8 processor = quint8(ImageInfo.Processor);
    int count = 0;
    for (int d = 1; d <= 253; ++d)
        count += Known(d) ? 1 : 0;
    // Row 0 is kept apart from the devices, whose rows start at 1.
    Grid.setGridRowCount(1 + count);
    int row = 1;
    for (int d = 1; d <= 253; ++d) {
        if (!Known(d))
            continue;
        const size_t i = size_t(d);
        GridRow[i] = row;
        const quint8 read = InfoRead[i];
        Grid.setCell(row, 0, QString::number(row));
        Grid.setCell(row, 2, u' ' + QString::number(d));
        Grid.setCell(row, 4, AppRunning[i] ? QStringLiteral("Normal") : QStringLiteral("Boot"));
        Grid.setCell(row, 5, read > 2 ? zeroText(ModelName[i]) : QString());
        Grid.setCell(row, 6, read > 1 ? zeroText(SerialNumber[i]) : QString());
        Grid.setCell(row, 7, read > 0 ? QString::number(ProductId[i]) : QString());
        // The version is shown as two hexadecimal digits, so a byte of 26 reads V1A.
        Grid.setCell(row, 8, u'V' + QString::number(BootVersion[i], 16).toUpper().rightJustified(2, u'0'));
        Grid.setCell(row, 9, read > 3 ? VersionCell(HwVersion[i][processor]) : QString());
        Grid.setCell(row, 10, read > 3 ? VersionCell(SwVersion[i][processor]) : QString());
        ++row;
    }
    return 0;
}

// A device qualifies only after all five exchanges, and not when its software major version for
// the image's processor is 255.
bool upgradeTool::Selectable(int address) const
{
    return Known(address) && InfoRead[size_t(address)] >= kInfoComplete &&
           SwVersion[size_t(address)][quint8(ImageInfo.Processor)].Major != 255;
}

// An empty string means the bus is good enough. With 50 attempts, 10 failures give exactly 80 per
// cent and are refused, while 9 failures give 82 and pass.
QString upgradeTool::Rs485Refusal() const
{
    // No exchange counted tells nothing good of the bus.
    const double a = AttemptCount, f = FailCount;
    const double quality = a > 0 ? (a - f) / a * 100 : 0;
    if (quality > kQualityFloor)
        return QString();
    return QStringLiteral("RS485 Quality:") + QString::number(quality, 'g', 15) + QStringLiteral("%, Please Check RS485");
}

int upgradeTool::ToggleDevice(int gridRow)
{
    for (int d = 1; d <= 253; ++d) {
        if (GridRow[size_t(d)] != gridRow)
            continue;
        // A device that may not be selected is left as it is, and the result is 0 all the same.
        if (Selectable(d))
            Selected[size_t(d)] = Selected[size_t(d)] ? 0 : 1;
        return 0;
    }
    return 0;
}

// Returns 0 when the image fits and 1 after logging the first mismatch. Hardware major and minor
// are compared first, and BypassPid skips only the product ID test after them.
int upgradeTool::CheckDevice(const HexInfo &image, int address)
{
    const size_t i = size_t(std::clamp(address, 0, 253));
    const Version &hw = HwVersion[i][quint8(image.Processor)];
    if (hw.Major != image.HwVersionMajor) {
        logRed(deviceIdText(address) + QStringLiteral(": HW Version No Match"));
        return 1;
    }
    if (hw.Minor != image.HwVersionMinor) {
        logRed(deviceIdText(address) + QStringLiteral(": HW Version  No Match"));
        return 1;
    }
    if (BypassPid == 1)
        return 0;
    const qint32 p = StrToIntOrZero(image.ProductId);
    const qint32 dev = ProductId[i];
    if (dev == p || inFamily(p, dev))
        return 0;
    logRed(deviceIdText(address) + QStringLiteral(": PID No Match "));
    return 1;
}

// Sets the selection of each readable device from its version, fit and mode, overriding earlier
// manual choices. Versions compare as major * 100 + minor: a device at 3.5 gives 305 and is
// outdated for an image 3.10, which gives 310.
int upgradeTool::SelectOutdated()
{
    const HexInfo &image = ImageInfo;
    const int v = image.SwVersionMajor * 100 + image.SwVersionMinor;
    const quint8 p = quint8(image.Processor);
    for (int d = 1; d <= 253; ++d) {
        const size_t i = size_t(d);
        if (!Known(d) || SwVersion[i][p].Major == 255)
            continue;
        // A device whose information was not read cannot be judged.
        if (!Selectable(d)) {
            Selected[i] = 0;
            continue;
        }
        const int dv = SwVersion[i][p].Major * 100 + SwVersion[i][p].Minor;
        // Called even when the version is current, so a misfit is logged in either case.
        const int c = CheckDevice(image, d);
        if (dv < v && c == 0) {
            Selected[i] = 1;
            if (dv == 0)
                AppRunning[i] = 0;
        } else {
            // A fitting device that is not running its application is selected even if its version
            // is current; a misfit is always deselected.
            Selected[i] = AppRunning[i] == 0 && c == 0 ? 1 : 0;
        }
    }
    return 0;
}

} // namespace pv
