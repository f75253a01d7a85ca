#pragma once
#include <QtGlobal>

#include <array>

// The two markers framing the meta block's fields inside every firmware
// image. The bootloader knows them too: they are the guards of the
// enter-bootloader commands 0x05 and 0x06. The first byte of each occurs
// nowhere else in it, which the marker search relies on. Here, in the core,
// because the simulated bootloader checks them without the upgrade module.
namespace pv {

inline constexpr std::array<quint8, 7> MetaStartMarker = {0x50, 0x56, 0x43, 0x4D, 0x45, 0x54, 0x41}; // "PVCMETA"
inline constexpr std::array<quint8, 7> MetaEndMarker = {0x41, 0x54, 0x45, 0x4D, 0x43, 0x56, 0x50};   // "ATEMCVP"

// Number of field bytes, ending right before the end marker.
inline constexpr int MetaFieldBytes = 27;

} // namespace pv
