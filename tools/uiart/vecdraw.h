#pragma once
// A small vector drawing language for UI sprites and film panels, drawn with cairo.
//
// A source file holds atlases and their sprites, one directive per line ('#' starts a comment):
//   atlas NAME PAGE_W PAGE_H rgba|rgb [panels]   starts an atlas; "panels" gives each sprite a page of
//                                                its own, named NAME/SPRITE
//   sprite NAME W H [xS] [inset L R T B]         a sprite of W x H design units drawn at S pixels per
//                                                unit (default 1); insets in pixels make a nine-slice
//   white NAME                                   the 1 x 1 white region (a 3 x 3 block, centre sampled)
//   def NAME ... end                             a reusable group of drawing lines
// Drawing lines (inside a sprite or a def; coordinates in design units, y down):
//   color #RRGGBB[AA] | lin X0 Y0 X1 Y1 #C0 #C1 | rad CX CY R #C0 #C1      the paint
//   rect X Y W H | rrect X Y W H R | circle CX CY R | ellipse CX CY RX RY | arc CX CY R A0 A1
//   poly X Y X Y ... (closed) | line X Y X Y ... (open) | heart CX TOP W H
//   path M X Y L X Y C X1 Y1 X2 Y2 X Y Q X1 Y1 X Y Z                        svg-like path
//   fill | fillkeep | stroke W | evenodd | nonzero | cap round|butt | join round|miter
//   push | pop | translate X Y | rotate DEG | scale SX [SY] | use NAME [X Y [S [DEG]]]
//   blur R                                                                   box-blurs the canvas so far
#include <cstdint>
#include <string>
#include <vector>

struct vec_sprite_t {
    std::string name;
    float width, height;  // design units
    float pixel_scale;
    uint16_t insets[4];  // left, right, top, bottom in pixels
    int is_white;
    int line;                         // where it starts in the source, for messages
    std::vector<std::string> body;    // drawing lines
};

struct vec_atlas_t {
    std::string name;
    uint32_t page_width, page_height;
    int rgb;     // opaque pages (RGB8)
    int panels;  // a page per sprite
    std::vector<vec_sprite_t> sprites;
};

struct vec_source_t {
    std::vector<vec_atlas_t> atlases;
    std::vector<std::pair<std::string, std::vector<std::string>>> defs;
};

// Parses the directives; false with "file:line: reason".
bool vec_parse(const std::string& text, const std::string& file, vec_source_t* out, std::string* error);

// Draws one sprite into straight-alpha RGBA8 pixels (rows top first); false with a reason.
bool vec_render(const vec_source_t& src, const vec_sprite_t& sprite, uint32_t* width, uint32_t* height,
                std::vector<uint8_t>* rgba, std::string* error);
