#pragma once

// The resource number of kelmora.exe's icon, shared by its resource script (which the resource
// compiler reads, so this stays a plain macro) and the window class.
#define KELMORA_ICON_RESOURCE 1
