#ifndef KPV_CHARTABLES_H
#define KPV_CHARTABLES_H

// The PV's character set and the two tables between it and Windows text.

#include <array>
#include <cstdint>

namespace kpv {

unsigned char windowsToDevice(unsigned char code);
unsigned char deviceToWindows(unsigned char code);

namespace chartables {

struct pair_t {
    unsigned char windows;
    unsigned char device;
};
// The 93 letters and signs that both sides have, at different codes.
extern const std::array<pair_t, 93> sharedSigns;

// The tables as built from their rules; an entry no rule reaches is -1.
std::array<std::int16_t, 256> buildWindowsToDevice();
std::array<std::int16_t, 256> buildDeviceToWindows();

} // namespace chartables
} // namespace kpv

#endif
