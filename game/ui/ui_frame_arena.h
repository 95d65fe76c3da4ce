#pragma once
// The UI frame arena lives with the engine UI layer; the game creates it over
// 512 KiB and resets it at every UI frame.
#include "engine/ui/ui.h"
