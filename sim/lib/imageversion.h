#pragma once
#include <QByteArray>

#include <optional>

// What the simulated bootloader reads of the image it received: the software
// version its meta block names. Written from the image layout on its own, so
// that a fault in the console's decoder shows as a device that reboots with
// another version than the console expects.
namespace pvsim {

// The meta block's markers, the system's constants; the enter-bootloader
// commands carry them as their guards.
QByteArray metaStartMarker();
QByteArray metaEndMarker();

struct ImageVersion {
    int major = 0;
    int minor = 0;
};

// The meta block is the first start marker, then the first end marker after
// it, with at least the 27 field bytes between them; the fields are the 27
// bytes right before the end marker. Nothing when the image holds none.
std::optional<ImageVersion> imageSoftwareVersion(const QByteArray &image);

} // namespace pvsim
