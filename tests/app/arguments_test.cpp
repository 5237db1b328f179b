// The command line: what each form asks for, and which are refused.
#include <gtest/gtest.h>

#include <vector>

#include "app.h"

namespace {

// Each case lists only the arguments after the program name, which the loop prepends as argv[0];
// module and complaint are compared as strings, with "" meaning none is expected.
TEST(Arguments, EachFormAsksForItsCommand) {
    struct Case {
        std::vector<const char*> args;
        Command command;
        bool windowed;
        const char* module;
        const char* complaint;  // part of it
    };
    const Case cases[] = {
        {{}, Command::run, false, "", ""},
        {{"song.xm"}, Command::run, false, "song.xm", ""},
        {{"--window"}, Command::run, true, "", ""},
        {{"--window", "song.xm"}, Command::run, true, "song.xm", ""},
        {{"song.xm", "--window"}, Command::run, true, "song.xm", ""},
        {{"--", "-odd.xm"}, Command::run, false, "-odd.xm", ""},
        {{"--help"}, Command::help, false, "", ""},
        {{"-h", "song.xm"}, Command::help, false, "song.xm", ""},
        {{"--version"}, Command::version, false, "", ""},
        {{"--help", "--version"}, Command::help, false, "", ""},
        {{"--fullscreen"}, Command::usage_error, false, "", "unknown option --fullscreen"},
        {{"--help", "-x"}, Command::usage_error, false, "", "unknown option -x"},
        {{"a.xm", "b.xm"}, Command::usage_error, false, "a.xm", "more than one module file"},
        {{""}, Command::usage_error, false, "", "empty file name"},
    };
    for (const Case& c : cases) {
        // argc passed on counts this program name too, so {"song.xm"} becomes argc 2.
        std::vector<const char*> argv{"vornquix"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Arguments got = parse_arguments(static_cast<int>(argv.size()), argv.data());
        std::string line;
        // Joins the arguments with trailing spaces so that a failing expectation names its case.
        for (const char* a : c.args) line += std::string(a) + " ";
        EXPECT_EQ(got.command, c.command) << line;
        EXPECT_EQ(got.windowed, c.windowed) << line;
        EXPECT_EQ(got.module, c.module) << line;
        // find("") returns 0, so a case expecting no complaint passes this line whatever was said;
        // the next line checks that a complaint appears exactly for usage errors.
        EXPECT_NE(got.complaint.find(c.complaint), std::string::npos) << line << ": " << got.complaint;
        EXPECT_EQ(got.complaint.empty(), c.command != Command::usage_error) << line;
    }
}

}  // namespace
