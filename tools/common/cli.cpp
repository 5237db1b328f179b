// CLI11 behind the shared conventions.
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// "%g" keeps at most six significant digits and drops trailing zeros, so the bounds read as "0" or
// "21600" and never as "0.000000".
std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// CLI11 says "NAME: what is wrong"; ours reads "NAME what is wrong".
std::string complaint_text(const CLI::ParseError& error) {
    std::string text = error.what();
    const size_t colon = text.find(": ");
    // Only a message that starts with an option name and has text before ": " is reworded; any
    // other message passes through unchanged. For example, "--seconds: wants a number" becomes
    // "--seconds wants a number".
    if (colon == std::string::npos || colon == 0 || text[0] != '-') return text;
    const std::string name = text.substr(0, colon);
    // For an argument-count mismatch, the library's own wording is dropped and the message reads
    // simply "--out needs a value".
    if (error.get_name() == "ArgumentMismatch") return name + " needs a value";
    return name + " " + text.substr(colon + 2);
}

}  // namespace

// Call this before adding the program's options. tool_name() is read once, here, so tool_start
// must already have run.
void cli_setup(CommandLine& command_line, const std::string& help) {
    command_line.help = help;
    CLI::App& app = command_line.app;
    app.name(tool_name());
    app.set_help_flag("-h,--help");
    // The version text thrown with the flag is empty. cli_parse prints version_text() instead.
    app.set_version_flag("--version", std::string());
    // Unknown arguments are collected and named in our own words.
    app.allow_extras(true);
    app.positionals_at_end(false);
}

Parsed cli_read(CommandLine& command_line, int argc, const char* const* argv, std::string& complaint) {
    CLI::App& app = command_line.app;
    // The complaint is cleared first, so a reused string holds "" on every outcome except
    // Parsed::complaint.
    complaint.clear();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return Parsed::help;
    } catch (const CLI::CallForVersion&) {
        return Parsed::version;
    } catch (const CLI::ParseError& error) {
        complaint = complaint_text(error);
        return Parsed::complaint;
    }
    // Extras are allowed at parse time and refused here. Only the first one becomes the complaint.
    // A lone "-" counts as an argument, not an option, because of the size check.
    for (const std::string& extra : app.remaining()) {
        if (extra == "--") continue;  // CLI11 keeps the end of the options among the extras
        complaint = extra.size() > 1 && extra[0] == '-' ? "unknown option " + quote(extra)
                                                        : "one argument too many: " + quote(extra);
        return Parsed::complaint;
    }
    return Parsed::go_on;
}

int cli_parse(CommandLine& command_line, int argc, const char* const* argv) {
    std::string complaint;
    switch (cli_read(command_line, argc, argv, complaint)) {
    case Parsed::help: std::fputs(command_line.help.c_str(), stdout); return exit_done;
    case Parsed::version: std::fputs(version_text().c_str(), stdout); return exit_done;
    case Parsed::complaint: return tool_usage_error(complaint);
    case Parsed::go_on: break;
    }
    // -1 is reached only for go_on. It is no exit code, so main can tell "continue" apart from a
    // status to return.
    return -1;
}

// The range is open below and closed above: with low 0 and high 21600, "0" fails and "21600"
// passes.
CLI::Validator cli_number_above(double low, double high) {
    const std::string wanted = "wants a number above " + number_text(low) + " and at most " + number_text(high);
    return CLI::Validator(
        [=](std::string& text) {
            char* end = nullptr;
            // errno is reset so that only this call's ERANGE is seen.
            errno = 0;
            const double value = std::strtod(text.c_str(), &end);
            // The whole text must be consumed, so "5s" fails. isfinite rejects "inf" and "nan",
            // which strtod would accept.
            const bool fine = !text.empty() && errno == 0 && *end == '\0' && std::isfinite(value) && value > low &&
                              value <= high;
            // An empty string tells CLI11 the value is fine; any other string is the reason shown
            // after the option's name.
            return fine ? std::string() : wanted + ", not " + quote(text);
        },
        "");
}

CLI::Validator cli_whole_number(long low, long high) {
    const std::string wanted = "wants a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [=](std::string& text) {
            char* end = nullptr;
            errno = 0;
            const long value = std::strtol(text.c_str(), &end, 10);
            // The first-character test refuses forms strtol would take, such as a leading space or
            // "+". A lone "-" fails because strtol consumes nothing and *end is '-'. Overflow
            // shows as ERANGE.
            const bool fine = !text.empty() && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) && errno == 0 &&
                              *end == '\0' && value >= low && value <= high;
            return fine ? std::string() : wanted + ", not " + quote(text);
        },
        "");
}

CLI::Validator cli_one_of(const std::vector<std::string>& words) {
    std::string wanted = "wants ";
    for (size_t i = 0; i < words.size(); i++)
        wanted += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return CLI::Validator(
        [=](std::string& text) {
            const bool fine = std::find(words.begin(), words.end(), text) != words.end();
            return fine ? std::string() : wanted + ", not " + quote(text);
        },
        "");
}
