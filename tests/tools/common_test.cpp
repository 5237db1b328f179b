// The conventions every program shares: how paths are quoted, why a path
// cannot be read or written, and how the shared parser words a complaint.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"
#include "scratch_dir.h"
#include "tool.h"

namespace {

// quote wraps the path in single quotes and writes control bytes, such as ESC and newline, as \x
// with two uppercase hex digits, while the bytes of a multibyte UTF-8 character pass through.
// printable escapes the same way but adds no quotes; building the string with an explicit length
// of 3 keeps the NUL inside it.
TEST(ToolText, QuotedPathsShowNoControlBytes) {
    EXPECT_EQ(quote("song.xm"), "'song.xm'");
    EXPECT_EQ(quote("a b/s\xC3\xB6ng.xm"), "'a b/s\xC3\xB6ng.xm'");  // UTF-8 stays
    EXPECT_EQ(quote("evil\033[2J\n.xm"), "'evil\\x1B[2J\\x0A.xm'");
    EXPECT_EQ(printable(std::string("a\0b", 3)), "a\\x00b");
}

// Each test gets a one-byte regular file and an empty folder in the scratch directory, so the
// reason checks can tell a file, a folder and a missing name apart.
class ToolPaths : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        // ASSERT returns only from the function it is in, so a fatal failure in the base SetUp has
        // to be checked here before anything is created.
        if (HasFatalFailure()) return;
        std::ofstream(dir + "/file.xm") << "x";
        // A failed mkdir stops the test here, rather than letting the folder checks below fail
        // with misleading reasons.
        ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
    }
};

// An empty reason means the path is usable. Reading through a regular file keeps the system's "not
// a directory" wording. Writing turns the same case into a sentence that quotes the parent path.
TEST_F(ToolPaths, ReadingAndWritingSayWhyNot) {
    EXPECT_EQ(unreadable_reason(dir + "/file.xm"), "");
    EXPECT_EQ(unreadable_reason(dir + "/none.xm"), "no such file or folder");
    EXPECT_EQ(unreadable_reason(dir + "/folder"), "it is a folder, not a file");
    EXPECT_EQ(unreadable_reason(dir + "/file.xm/x"), "not a directory");

    EXPECT_EQ(unwritable_reason(dir + "/new.wav"), "");
    EXPECT_EQ(unwritable_reason(dir + "/file.xm"), "");  // written over
    EXPECT_EQ(unwritable_reason(dir + "/folder"), "it is a folder");
    EXPECT_EQ(unwritable_reason(dir + "/none/new.wav"), "the folder '" + dir + "/none' does not exist");
    EXPECT_EQ(unwritable_reason(dir + "/file.xm/new.wav"), "'" + dir + "/file.xm' is not a folder");
    EXPECT_EQ(unwritable_reason(""), "the name is empty");
    // The parent of "/new.wav" is the root, which exists, so only the missing-folder wording is
    // ruled out; any other reason is accepted.
    EXPECT_EQ(unwritable_reason("/new.wav").find("does not exist"), std::string::npos);
}

// The complaint each command line gets, in one line.
TEST(ToolCommandLine, ComplaintsAreOneLineInOurWords) {
    // args omits the program name; complaint is empty whenever the parse is expected to give no
    // complaint.
    struct Case {
        std::vector<const char*> args;
        Parsed parsed;
        const char* complaint;
    };
    // The rows pin down the following rules. "--seconds=abc" and "--seconds 2" are both accepted
    // forms. The seconds range excludes 0 and "inf". "--help" wins over a later unknown option. A
    // lone "-" fills the FILE positional.
    const Case cases[] = {
        {{"a.xm", "--seconds", "2"}, Parsed::go_on, ""},
        {{"--seconds=abc"}, Parsed::complaint, "--seconds wants a number above 0 and at most 100, not 'abc'"},
        {{"--seconds", "0"}, Parsed::complaint, "--seconds wants a number above 0 and at most 100, not '0'"},
        {{"--seconds", "inf"}, Parsed::complaint, "--seconds wants a number above 0 and at most 100, not 'inf'"},
        {{"--count", "7x"}, Parsed::complaint, "--count wants a whole number from 1 to 9, not '7x'"},
        {{"--count", "10"}, Parsed::complaint, "--count wants a whole number from 1 to 9, not '10'"},
        {{"--seconds"}, Parsed::complaint, "--seconds needs a value"},
        {{"--loud"}, Parsed::complaint, "unknown option '--loud'"},
        {{"-z"}, Parsed::complaint, "unknown option '-z'"},
        {{"a.xm", "b.xm"}, Parsed::complaint, "one argument too many: 'b.xm'"},
        {{"--help", "--loud"}, Parsed::help, ""},
        {{"--version"}, Parsed::version, ""},
        {{"-"}, Parsed::go_on, ""},
    };
    for (const Case& c : cases) {
        // Each case builds a fresh CommandLine and fresh targets, so values parsed in one case
        // cannot leak into the next.
        CommandLine command_line;
        cli_setup(command_line, "help\n");
        std::string file;
        double seconds = 0;
        int count = 0;
        command_line.app.add_option("FILE", file);
        command_line.app.add_option("--seconds", seconds)->check(cli_number_above(0, 100));
        command_line.app.add_option("--count", count)->check(cli_whole_number(1, 9));
        std::vector<const char*> argv = c.args;
        // Prepended as argv[0], the slot where main's argv carries the program name.
        argv.insert(argv.begin(), "vornquix-test");
        std::string complaint;
        EXPECT_EQ(cli_read(command_line, static_cast<int>(argv.size()), argv.data(), complaint), c.parsed)
            << c.complaint << " / " << complaint;
        EXPECT_EQ(complaint, c.complaint);
    }
}

}  // namespace
