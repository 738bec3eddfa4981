#pragma once
#include <map>
#include <string>

namespace kelmora {

// A rectangle on the page in logical points, from the window's top-left corner.
struct Rect {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
};

// Named rectangles of page elements ("card:Change", "review_button", ...). The map's byte order
// of names is the key order of the preview's JSON file.
using Metrics = std::map<std::string, Rect>;

}  // namespace kelmora
