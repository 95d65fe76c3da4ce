#pragma once
// Reference to an atlas region: resolved lazily, region -1 until then. The atlas module owns it.
#include "engine/resource/atlas.h"
