#pragma once

// Colour values (TColor) and the click event type (TNotifyEvent) as the setup
// program's components use them.

#include <QObject>
#include <cstdint>
#include <functional>

#include "platform/raster/raster.h"

namespace tunersetup::visuals {

// Red, green and blue in the low three bytes, red lowest; negative values name
// system colours (0x80000000 | index).
using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clGray = 0x808080;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindow = TColor(0x80000005u);
constexpr TColor clBtnFace = TColor(0x8000000Fu);

// The plain colour a value stands for, system colours looked up.
inline platform::raster::ColorRef ColorToRGB(TColor Color) {
    return platform::raster::color_to_rgb(Color);
}

using TNotifyEvent = std::function<void(QObject* Sender)>;

}  // namespace tunersetup::visuals
