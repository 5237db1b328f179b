// The one command-line parser of the vornquix programs (CLI11), set up the
// same way everywhere: -h/--help prints the program's own help text,
// --version the version text, and anything it cannot use one line with a
// hint to --help and exit_usage.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "tool.h"

// An App with --help and --version; add the program's own options to it.
// `help` is printed by --help as it is (it should end with exit_codes_text).
struct CommandLine {
    CLI::App app;
    std::string help;
};
void cli_setup(CommandLine& command_line, const std::string& help);

// Parses argv and says nothing: what came of it, with the complaint's one
// line when the command line cannot be used.
enum class Parsed { go_on, help, version, complaint };
Parsed cli_read(CommandLine& command_line, int argc, const char* const* argv, std::string& complaint);

// cli_read with the shared answers: -1 when the program goes on; otherwise
// the exit code for main to return (--help or --version printed:
// exit_done; the complaint and the hint to --help said: exit_usage).
int cli_parse(CommandLine& command_line, int argc, const char* const* argv);

// Checks a value before it is converted, with a complaint that names the
// option, what it wants and what it got:
//   --seconds wants a number above 0 and at most 21600, not 'abc'
CLI::Validator cli_number_above(double low, double high);         // low < value <= high
CLI::Validator cli_whole_number(long low, long high);             // low <= value <= high
CLI::Validator cli_one_of(const std::vector<std::string>& words);  // one of the words
