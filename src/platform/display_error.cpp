// The reason behind the last failure to open a display.
#include <string>

#include "display_error.h"
#include "platform.h"

namespace {

std::string error_text;

}  // namespace

int display_fail(const char* what, const char* reason) {
    error_text = what;
    if (reason != nullptr && reason[0] != '\0') {
        error_text += ": ";
        error_text += reason;
    }
    return 0;
}

const char* display_error() {
    return error_text.c_str();
}
