#pragma once

namespace kelmora {

// Whether the program runs with administrator rights; only labels the window.
bool is_user_admin();

}  // namespace kelmora
