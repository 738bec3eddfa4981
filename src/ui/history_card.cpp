#include "ui/history_card.hpp"

#include "ui/widgets.hpp"

namespace kelmora::ui {

void draw_history_card(AppState&, bool) { weak_text("The history is not part of this build yet."); }

}  // namespace kelmora::ui
