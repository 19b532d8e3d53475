// How a physical controller is recognised from one session to the next: an
// identity built from what SDL reports (GUID, serial, vendor and product id,
// name), and the score with which a stored identity matches a live one.
#pragma once

#include <optional>
#include <string>

#include "lumen/types.h"

namespace lumen::pad {

struct ControllerIdentity {
    std::string guid;    // SDL's GUID text, 32 hex digits; empty: unset, matches nothing
    std::string serial;  // normalised; empty when the device reports none
    u16 vid = 0;
    u16 pid = 0;
    std::string name;
    // Only for a port of a GameCube controller adapter, whose gamepads share
    // one GUID and have no serial: the pad port it stands for.
    std::optional<u32> port;
};

// Of a connected gamepad source; empty for any other source, or when SDL has
// no open gamepad for it. Read from SDL once per source, then cached.
std::optional<ControllerIdentity> controller_identity(u64 source);

namespace detail {

// Without '-' and ':', ASCII upper case made lower: "AB-CD:12" is "abcd12".
std::string normalize_serial(std::string serial);
bool is_gamecube_adapter(const ControllerIdentity& identity);
// 2: the same GUID, confirmed by the serial when one was stored; 1: a
// changed GUID, but the stored serial and the vendor and product agree;
// 0: not this controller.
int match(const ControllerIdentity& stored, const ControllerIdentity& live);

}  // namespace detail

}  // namespace lumen::pad
