// The mixer thread's priority on Windows.
#include <windows.h>

#include "platform.h"
#include "win32.h"

void platform_thread_make_current_time_critical() {
    win32_use_fine_timer();
    // Refused only without the right to raise it: the thread then carries on as it is.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
}
