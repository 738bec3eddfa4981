#include "ui/review_window.hpp"

namespace kelmora::ui {

void draw_review_window(AppState&) {}

}  // namespace kelmora::ui
