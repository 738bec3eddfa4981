#pragma once
#include "image/efuse.hpp"

namespace kelmora {

// The fabricated RTL8159 image the self-test and the tests start from: five PLA records
// (MAC 88C9B34A710E first), stream end 0x023, everything after it unprogrammed.
EfuseDump synthetic_image();

}  // namespace kelmora
