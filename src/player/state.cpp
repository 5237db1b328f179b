// The player's static tables: one Channel per track and the stand-ins for a
// missing instrument or sample.
#include "player.h"

Channel channels[max_channels];
Sample dummy_sample;
Instrument dummy_instrument;
