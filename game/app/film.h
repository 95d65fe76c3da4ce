#pragma once
// The intro film's readiness, read by the film gate every film frame, and the film frame itself.
#include <cstdint>

enum { FILM_LOADING = 0, FILM_READY = 1, FILM_FAILED = 2 };

// FILM_FAILED when the game pack failed, or when it is ready but its "vess_intro" atlas is missing,
// damaged or without usable pages (the gate must not wait on a film that can never show);
// FILM_LOADING while the atlas or a page texture is not ready; FILM_READY when the film can be drawn.
uint8_t film_resources_state(void);
float film_length(void);
// Forgets the requests (start of a new program life; tests).
void film_reset(void);

// The film frame at film time t with the skip hold fraction: clears the screen, draws the film when
// it is ready, and ends the UI and GPU frames. 1 when the film was drawn.
uint8_t film_frame(float t, float hold_fraction);
