// What the files of the Windows platform layer share.
#pragma once

#include <string>

// Asks for the multimedia timer's 1 ms period, once per process.
void win32_use_fine_timer();
// The system's text for an error code (GetLastError, an MMRESULT is not one).
std::string win32_error_text(unsigned long code);
