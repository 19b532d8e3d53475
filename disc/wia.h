// The WIA and RVZ reader behind disc::open.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "disc/image.h"

namespace disc {

constexpr u32 kWiaMagic = 0x57494101;  // "WIA" 1
constexpr u32 kRvzMagic = 0x52565A01;  // "RVZ" 1

// Takes ownership of file (closed on failure as well).
std::unique_ptr<Image> openWia(FILE* file, std::string& error);

}  // namespace disc
