// The generator behind every random choice of the pictures.
#include "visuals.h"

int32_t random_draw(Visuals& visuals) {
    visuals.random_state = visuals.random_state * 1103515245u + 12345u;
    return static_cast<int32_t>((visuals.random_state / 65536u) % 32768u);
}
