#include "platform/windows/admin.hpp"

#include <windows.h>
#include <shlobj.h>

namespace kelmora {

bool is_user_admin() { return IsUserAnAdmin() != FALSE; }

}  // namespace kelmora
