#pragma once

#include <cstdint>
#include <span>

namespace pellorin::ui {

// One size of the stopwatch: size x size premultiplied ARGB32 pixels, row by row.
struct IconPixels {
  int size;
  const std::uint32_t* pixels;
};

// Every size of the window icon, smallest first; generated at build time.
extern const std::span<const IconPixels> kIconPixels;

}  // namespace pellorin::ui
