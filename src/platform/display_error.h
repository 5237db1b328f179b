// The message behind display_error(), shared by the on-screen and offscreen
// displays of this folder.
#pragma once

// Records "what: reason" and returns 0, for `return display_fail(...)`.
int display_fail(const char* what, const char* reason);
