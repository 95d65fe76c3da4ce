// The keyboard service the UI layer declares (the font and atlas services live beside
// their modules). Its own object file, so the UI tests' stand-ins replace it cleanly.
#include "engine/core/input.h"
#include "engine/ui/ui_services.h"

uint8_t ov_ui_service_key_pressed(int32_t key) { return ov_input_key_pressed(key); }
