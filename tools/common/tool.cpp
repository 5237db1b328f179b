// The shared conventions of the vornquix programs.
#include "tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "vornquix/vornquix.h"

namespace {

const char* program_name = "vornquix";
// When set, tool_say appends to this vector instead of printing. The vector is not owned here.
std::vector<std::string>* diverted = nullptr;
// Being volatile sig_atomic_t lets the handler's single store be seen by tool_interrupted in the
// main flow.
volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int) { stop_signal = 1; }

}  // namespace

std::string errno_text(int error) {
    std::string text = std::strerror(error);
    // Only the first letter is lowered, and only when the second is not a capital too. "Permission
    // denied" becomes "permission denied", while a leading acronym stays as it is.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

const char* const exit_codes_text =
    "Exit status: 0 done, 1 failure (a message says why), 2 a command line it cannot use,\n"
    "130 interrupted (Ctrl-C).";

// The pointer is stored, not copied, so the name must outlive every message; a string literal
// does.
void tool_start(const char* name) { program_name = name; }

const char* tool_name() { return program_name; }

void tool_say(const std::string& message) {
    // Diverted messages lose the "NAME: " prefix; each message is one vector entry.
    if (diverted != nullptr) diverted->push_back(message);
    else std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
}

void tool_divert_messages(std::vector<std::string>* into) { diverted = into; }

void tool_warn(const std::string& message) { tool_say("warning: " + message); }

int tool_fail(const std::string& message) {
    tool_say(message);
    return exit_failure;
}

int tool_usage_error(const std::string& message) {
    tool_say(message);
    // The hint always goes to stderr, even while messages are diverted.
    std::fprintf(stderr, "Try '%s --help'.\n", program_name);
    return exit_usage;
}

std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL become upper-case \xNN, so a tab shows as \x09. Bytes from 0x80
        // up pass unchanged, which keeps UTF-8 names readable.
        if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string quote(const std::string& text) {
    // Appended, not "'" + ...: GCC 12 at -O3 misreads that as an overlapping copy (-Wrestrict).
    std::string quoted = "'";
    quoted += printable(text);
    quoted += '\'';
    return quoted;
}

bool ends_with_ignoring_case(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); i++) {
        char c = text[text.size() - suffix.size() + i];
        // Only the text side is folded to lower case, so a suffix containing capitals can never
        // match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

std::string unreadable_reason(const std::string& path) {
    struct stat info {};
    // ENOENT gets its own wording; any other stat failure uses errno_text.
    if (stat(path.c_str(), &info) != 0) return errno == ENOENT ? "no such file or folder" : errno_text(errno);
    if (S_ISDIR(info.st_mode)) return "it is a folder, not a file";
    // Read permission is checked last, once the path is known to exist and not be a folder.
    if (access(path.c_str(), R_OK) != 0) return errno_text(errno);
    return {};
}

std::string unwritable_reason(const std::string& path) {
    if (path.empty()) return "the name is empty";
    struct stat info {};
    // An existing path must be a writable non-folder. Otherwise its folder must exist, be a
    // folder, and allow writing and entering (W_OK | X_OK).
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "it is a folder";
        if (access(path.c_str(), W_OK) != 0) return errno_text(errno);
        return {};
    }
    const size_t slash = path.find_last_of('/');
    // "out.wav" checks ".", "/x.wav" checks "/", and "a/b.wav" checks "a".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &info) != 0)
        return errno == ENOENT ? "the folder " + quote(folder) + " does not exist"
                               : "the folder " + quote(folder) + ": " + errno_text(errno);
    if (!S_ISDIR(info.st_mode)) return quote(folder) + " is not a folder";
    if (access(folder.c_str(), W_OK | X_OK) != 0) return "the folder " + quote(folder) + " is not writable";
    return {};
}

std::string version_text() {
    // The header the program was built with and the library it runs with
    // may differ when the library is shared.
    std::string text = std::string(program_name) + " " + vq_version_string() + "\n";
    // The second line appears only when the runtime library's version differs from the
    // compile-time VQ_VERSION.
    if (vq_version() != VQ_VERSION) {
        char built[32];
        std::snprintf(built, sizeof built, "%d.%d.%d", VQ_VERSION_MAJOR, VQ_VERSION_MINOR, VQ_VERSION_PATCH);
        text += std::string("built against the library's headers ") + built + "\n";
    }
    return text;
}

void tool_catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a wait for a key or a write ends at once
    // None of these signals ends the process any more. The program has to poll tool_interrupted
    // and return exit_interrupted itself.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// Nothing clears the flag, so once a signal arrives every later call returns true.
bool tool_interrupted() { return stop_signal != 0; }
