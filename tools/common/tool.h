// What every vornquix program does the same way: its own name before each
// message, paths quoted alike, one set of exit codes, the version text, and
// a one-line complaint with a hint to --help for anything it cannot use.
// Plain C++ with no parser behind it, so any program can take it up;
// cli.h adds the shared command-line parser on top.
#pragma once

#include <string>
#include <vector>

enum : int {
    exit_done = 0,
    exit_failure = 1,         // the work could not be done; a message says why
    exit_usage = 2,           // the command line could not be used
    exit_interrupted = 130,   // Ctrl-C or a stop signal
};

// The program's name for every message ("vornquix-render"); once, first.
void tool_start(const char* name);
const char* tool_name();

// "NAME: message" on stderr.
void tool_say(const std::string& message);
// While a screen of the program's own is up, messages go into `into` (one
// line each, without the name) instead of stderr; null: stderr again.
void tool_divert_messages(std::vector<std::string>* into);
// "NAME: warning: message" on stderr.
void tool_warn(const std::string& message);
// tool_say, then exit_failure to return from main.
int tool_fail(const std::string& message);
// "NAME: message" and "Try 'NAME --help'." on stderr, then exit_usage.
int tool_usage_error(const std::string& message);

// Text from outside (a path, a module's name) as messages show it: in single
// quotes, control bytes as \xNN so that nothing reaches the terminal as a
// command. quote("a b.xm") is 'a b.xm'.
std::string quote(const std::string& text);
// The same without the quotes, for names shown in a column.
std::string printable(const std::string& text);

// strerror's text with a lower-case first letter, to sit after a colon.
std::string errno_text(int error);

// Whether `text` ends in `suffix` (given in lower case), letters compared
// without case: "clip.WEBM" ends in ".webm".
bool ends_with_ignoring_case(const std::string& text, const std::string& suffix);

// Why `path` cannot be read as a file ("no such file or folder", "it is a
// folder, not a file", ...), or "" when it can.
std::string unreadable_reason(const std::string& path);
// Why a new file cannot be written at `path` (its folder is missing or not
// writable, the path is a folder), or "" when it can. Checks without
// creating anything.
std::string unwritable_reason(const std::string& path);

// "NAME VERSION" and the library's line, for --version.
std::string version_text();
// The exit codes, as --help and the man pages state them.
extern const char* const exit_codes_text;

// Ctrl-C, SIGTERM and SIGHUP set a flag the program polls instead of ending
// it at once; it then cleans up and returns exit_interrupted.
void tool_catch_interrupts();
bool tool_interrupted();
