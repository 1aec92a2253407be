// Connection cycles against the stand-in: the program's close-and-open (as
// ConnDB does it) beside bare SQLDriverConnectW/SQLDisconnect with the same
// connection string.
#include "TdsServer.h"
#include "data/Connection.h"
#include "data/Odbc.h" // the bare cycle
#include "support/StandIn.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace platform::data;
using Clock = std::chrono::steady_clock;

static double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

int main(int argc, char** argv)
{
    // Cycles per round come from the first argument, else 200; each round times this many
    // close-and-open pairs.
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 200;

    tds::Model model;
    model.saPassword = testsupport::kPassword;
    model.databases.push_back({"Sales", true, {}, {}});
    // Port 0 is passed here; every connection afterwards uses server.port(), read once the server
    // has started.
    tds::Server server(model, 0);
    server.start();

    Connection conn;
    // Each cycle closes, rewrites the parameters and reconnects, as ConnDB does; the final Close
    // leaves conn closed so every round starts alike.
    auto runOurs = [&] {
        auto t0 = Clock::now();
        for (int i = 0; i < cycles; ++i) {
            conn.Close();
            testsupport::setParams(conn, server.port(), "Sales");
            conn.setConnected(true);
        }
        conn.Close();
        return seconds(Clock::now() - t0);
    };

    // Braces quote each value, so characters such as ';' in the password reach the driver intact.
    const QString connStr = QStringLiteral("DRIVER={FreeTDS};SERVER={127.0.0.1,%1};UID={sa};PWD={%2};"
                                           "DATABASE={Sales};")
                                .arg(server.port())
                                .arg(QString::fromStdString(testsupport::kPassword));
    SQLHENV env = odbc::environment();
    // Each cycle allocates a fresh handle, connects without a dialog, disconnects and frees it;
    // any failed connect ends the program.
    auto runBare = [&] {
        auto t0 = Clock::now();
        for (int i = 0; i < cycles; ++i) {
            SQLHDBC dbc = nullptr;
            SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
            SQLSMALLINT out = 0;
            SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR*>(odbc::wide(connStr)), SQL_NTS, nullptr,
                                             0, &out, SQL_DRIVER_NOPROMPT);
            if (!odbc::succeeded(rc)) {
                std::fprintf(stderr, "bare connect failed\n");
                std::exit(1);
            }
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        return seconds(Clock::now() - t0);
    };

    // A warm-up round loads the driver; then the best of five rounds each,
    // interleaved.
    runOurs();
    runBare();
    // Starting high lets the first round's times become the minimum; keeping the best of five
    // discards rounds slowed by other work.
    double ours = 1e9, bare = 1e9;
    for (int round = 0; round < 5; ++round) {
        ours = std::min(ours, runOurs());
        bare = std::min(bare, runBare());
    }

    std::printf("%d connection cycles\n", cycles);
    // Milliseconds per cycle: with 200 cycles, 0.5 s in total gives 2.5 ms.
    std::printf("  ours (close, params, open): %8.3f s  %7.3f ms/cycle\n", ours, ours * 1000 / cycles);
    std::printf("  bare ODBC connect/disconnect: %6.3f s  %7.3f ms/cycle\n", bare, bare * 1000 / cycles);
    // Above 1 means our cycle is slower: ours 0.22 s against bare 0.20 s gives 1.10, at the aim's
    // limit.
    std::printf("  ratio ours/bare: %.3f (aim: within 1.1)\n", ours / bare);
    return 0;
}
