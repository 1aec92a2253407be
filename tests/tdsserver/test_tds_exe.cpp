// The stand-in as a program: tdsserver --port N --model FILE.json
#include "OdbcClient.h"
#include "SqlTexts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tdstest;

namespace {

// A spawned process and the read end of the pipe that carries its output; pid -1 means the process
// was never started or has already been reaped.
struct Child {
    pid_t pid = -1;
    int out = -1; // the child's stdout and stderr
};

// Kills the child if the test ends before it has been reaped.
struct Reaper {
    Child& c;
    ~Reaper()
    {
        // exitCode sets pid to -1 after reaping, so a normal end is never killed or closed twice
        // here.
        if (c.pid > 0) {
            ::kill(c.pid, SIGKILL);
            ::waitpid(c.pid, nullptr, 0);
            ::close(c.out);
        }
    }
};

// Starts args[0] with args as its argv and this process's environment. posix_spawn does not search
// PATH, so args[0] must be a path. A failed pipe or spawn is recorded as a test failure, but a
// Child is still returned.
Child spawn(const std::vector<std::string>& args)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child c;
    EXPECT_EQ(posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    c.out = fds[0];
    return c;
}

// Reads one byte at a time up to a newline, which is dropped. At end of file or on a read error it
// returns what it has, so an empty result stands for either an empty line or the end.
std::string readLine(int fd)
{
    std::string line;
    char ch = 0;
    while (::read(fd, &ch, 1) == 1 && ch != '\n')
        line.push_back(ch);
    return line;
}

int exitCode(Child& c)
{
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    ::close(c.out);
    c.pid = -1;
    // A normal exit gives its status. A death by signal gives 1000 plus the signal number, e.g.
    // SIGKILL (9) gives 1009, which can never be mistaken for an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(Program, ServesTheDemoModelUntilTerminated)
{
    // With port 0 the test learns the real port only from the program's first output line.
    Child c = spawn({TDS_SERVER_EXE, "--port", "0", "--model", TDS_DEMO_MODEL});
    Reaper reaper{c};
    const std::string line = readLine(c.out);
    const std::string prefix = "listening on 127.0.0.1:";
    // rfind from position 0 matches only the prefix; on failure the whole line is printed.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const auto port = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
    {
        Connection conn;
        ASSERT_TRUE(SQL_SUCCEEDED(conn.connect(port, "Master", "demo")));
        Statement s(conn);
        ASSERT_EQ(s.exec(ListQuery), SQL_SUCCESS);
        EXPECT_EQ(s.column(), (std::vector<std::string>{"Archive 2019", "HR", "Inventory", "Sales", "销售分析"}));
    }
    {
        // HR: a purge that deletes one row, then a rebuild that misses the table outside dbo.
        Connection conn;
        ASSERT_TRUE(SQL_SUCCEEDED(conn.connect(port, "HR", "demo")));
        Statement purge(conn);
        ASSERT_EQ(purge.exec(PurgeScript), SQL_SUCCESS);
        ASSERT_EQ(purge.more(), SQL_SUCCESS);
        EXPECT_EQ(purge.rowCount(), 1);
        ASSERT_EQ(purge.more(), SQL_NO_DATA);
        Statement rebuild(conn);
        ASSERT_EQ(rebuild.exec(RebuildScript), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(rebuild.more(), SQL_ERROR);
        EXPECT_EQ(rebuild.diags().at(0).native, 2501);
    }
    // SIGTERM is one of the signals the program waits for. Exit code 0 shows that it stopped the
    // server and returned normally.
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(exitCode(c), 0);
}

struct BadStart {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* output; // part of what it prints
};

class ProgramRefuses : public ::testing::TestWithParam<BadStart> {};

TEST_P(ProgramRefuses, WithAMessage)
{
    const BadStart& p = GetParam();
    std::vector<std::string> args = {TDS_SERVER_EXE};
    args.insert(args.end(), p.args.begin(), p.args.end());
    Child c = spawn(args);
    Reaper reaper{c};
    std::string all, line;
    // Collects output until end of file or the first empty line, so the message check sees
    // everything printed before the child is reaped.
    while (!(line = readLine(c.out)).empty())
        all += line + "\n";
    EXPECT_EQ(exitCode(c), p.code);
    EXPECT_NE(all.find(p.output), std::string::npos) << all;
}

std::string writeFile(const std::string& name, const std::string& text)
{
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

// Argument errors must give exit 2 with the usage line, and model errors exit 1 with the loader's
// message. The WrongType case shows that this message names the array index and the field.
INSTANTIATE_TEST_SUITE_P(
    All, ProgramRefuses,
    ::testing::Values(
        BadStart{"NoModel", {"--port", "0"}, 2, "usage: tdsserver"},
        BadStart{"BadPort", {"--port", "x", "--model", TDS_DEMO_MODEL}, 2, "usage: tdsserver"},
        BadStart{"MissingFile", {"--port", "0", "--model", "/nonexistent/model.json"}, 1, "cannot read the model"},
        BadStart{"NotJson", {"--port", "0", "--model", writeFile("tds_not_json.json", "{ nope")}, 1, "model:"},
        BadStart{"WrongType",
                 {"--port", "0", "--model",
                  writeFile("tds_wrong_type.json", R"({"saPassword": "x", "databases": [{"name": 5}]})")},
                 1,
                 "databases[0]: \"name\" must be a string"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
