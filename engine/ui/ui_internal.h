#pragma once
// Shared between the UI layer's source files; not part of its interface.
#include "engine/ui/ui.h"

// Fills the 256 static draw infos (one per batch key).
void ui_draw_info_init(void);
uint8_t ui_module_initialised(void);
// Stops unless ctx is inside its frame and is the current context.
void ui_require_frame(const ov_ui_context_t* ctx, const char* call);
// Switches the layout engine to ctx's layout context; returns the one to restore.
ov_lay_context_t* ui_switch_layout(const ov_ui_context_t* ctx);
// Maps every pointer into layout space once per frame.
void ui_map_pointers(ov_ui_context_t* ctx);
// The element's id-table slot when it was laid out at the last end of frame, else -1.
int32_t ui_laid_out_slot(ov_ui_context_t* ctx, uint32_t id);
uint8_t ui_finite(float v);
// Copies the layout part of a widget's declaration (zeroed without one);
// stops when it carries an id, image, aspect ratio or user data.
void ui_widget_decl(ov_lay_element_decl_t* d, const ov_lay_element_decl_t* decl, const char* call);
