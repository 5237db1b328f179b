// The command line: an optional module file and a few options.
#include <string>

#include "app.h"

const char* const usage_text =
    "usage: vornquix [--window] [FILE.xm]\n"
    "       vornquix --help | --version\n"
    "\n"
    "Plays the built-in song (or the XM module FILE.xm) with its pictures, full\n"
    "screen at 640x480 where the display has that mode, else over the whole\n"
    "desktop with the picture scaled to fit. Escape ends it.\n"
    "  --window    play in an ordinary resizable window\n"
    "  --help      show this text\n"
    "  --version   show the version\n";

const char* const version_text = "vornquix " VORNQUIX_VERSION "\n";

// Every argument is read before the command is chosen. A complaint anywhere then wins over --help
// and --version, and help wins over version. Without any of these the default run stays, so
// "--help --bogus" gives usage_error.
Arguments parse_arguments(int argc, const char* const* argv) {
    Arguments parsed;
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--window") {
            parsed.windowed = true;
        } else if (a == "--") {
            // Everything after it is a file name, even one that starts with '-'.
            for (i++; i < argc; i++) {
                // After "--" each remaining argument replaces the module. A second one also sets
                // the complaint, which turns the whole call into a usage error.
                if (!parsed.module.empty()) parsed.complaint = "more than one module file";
                parsed.module = argv[i];
            }
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" fails the size check and falls through, so it is taken as a file name.
            parsed.complaint = "unknown option " + a;
        } else if (a.empty()) {
            parsed.complaint = "an empty file name";
        } else if (!parsed.module.empty()) {
            parsed.complaint = "more than one module file";
        } else {
            parsed.module = a;
        }
    }
    // A later complaint overwrites an earlier one, so only the last is reported.
    if (!parsed.complaint.empty()) {
        parsed.command = Command::usage_error;
    } else if (help) {
        parsed.command = Command::help;
    } else if (version) {
        parsed.command = Command::version;
    }
    return parsed;
}
