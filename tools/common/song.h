// Loading a module the same way in every program: the reason when it is
// refused, each repair and warning of the load on stderr, and no module
// with nothing to play.
#pragma once

#include <string>

#include "vornquix/vornquix.h"

// How messages name the module: the quoted path, or "the embedded song".
std::string song_label(const std::string& path, bool embedded);

// Loads the file at `path`, or the song built into the programs when
// `embedded`. Null after saying why on stderr ("NAME: cannot load 'x.xm':
// ..."); otherwise each repair and warning of the load has been said as
// "NAME: warning: 'x.xm': ...". `to_play`: a module in which nothing can
// sound is refused too (to describe it, it loads).
vq_module* song_load(const std::string& path, bool embedded, bool to_play);
