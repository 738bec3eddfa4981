#include "ui/change_card.hpp"

#include "ui/widgets.hpp"

namespace kelmora::ui {

void draw_change_card(AppState&, const ChangeCardInput& input) {
    weak_text("The editor is not part of this build yet.");
    space(input.padding);
}

}  // namespace kelmora::ui
