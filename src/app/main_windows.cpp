// Process entry on Windows. The program is a window program, so a double
// click opens no console; started from a console, its messages (--help,
// refusals) still go there.
#include <windows.h>

#include <cstdio>

#include "app.h"

namespace {

// A window program has no standard streams of its own. Those a caller
// redirected stay as they are; the others go to the console it was started
// from, if any.
void attach_parent_console() {
    const bool out_missing = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_UNKNOWN;
    const bool err_missing = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_UNKNOWN;
    if (!out_missing && !err_missing) return;
    if (AttachConsole(ATTACH_PARENT_PROCESS) == 0) return;
    if (out_missing && std::freopen("CONOUT$", "w", stdout) == nullptr) return;
    if (err_missing) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int main(int argc, char** argv) {
    attach_parent_console();
    return app_main(argc, argv);
}
