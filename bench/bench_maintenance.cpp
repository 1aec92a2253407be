// The maintenance run through the window (second button) against the stand-in on the window's
// fixed port, beside the bare ODBC work of the same run: per database a connect, the purge
// and the rebuild batch read to their ends, a disconnect. Prints both, and what the window
// adds per database above the bare work at each list size, which must stay flat.
//
//   tests/support/in-netns.sh bench_maintenance [N...]   (default: 50 500 5000)
//
// The window's connection is fixed to 127.0.0.1,4311: run it in a network namespace of its
// own (as above), where nothing else listens there.
#include "SqlTexts.h"
#include "TdsServer.h"
#include "Unit1.h"
#include "data/Odbc.h"
#include "support/StandIn.h"
#include "ui/Application.h"
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace platform::data;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint16_t kPort = 4311; // ConnDB's port

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

std::string dbName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "db%04d", i);
    return name;
}

// Every database with a change log to purge and two tables to rebuild, as fresh as at the start.
tds::Model model(int databases)
{
    tds::Model m;
    m.saPassword = testsupport::kPassword;
    for (int i = 0; i < databases; ++i)
        m.databases.push_back({dbName(i),
                               true,
                               std::vector<std::optional<int64_t>>{1, 2, 3, std::nullopt, 3},
                               {{"Orders", "dbo", 100}, {"Lines", "dbo", 200}}});
    return m;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bench_maintenance: %s\n", what);
    std::exit(1);
}

struct WindowRun {
    double total = 0;
    std::vector<double> tenths; // seconds per database over each tenth of the list
};

// One click's work, from the handler's start to its return. The dialog's auto-hide afterwards
// is no part of the run and is waited for outside the timing.
WindowRun windowRun(TForm1& form, tds::Server& server, int databases)
{
    server.setModel(model(databases));
    server.clearEvents();
    form.BitBtn1Click(form.BitBtn1);
    if (form.ClientDataSet1->RecordCount() != databases)
        fail("the list request did not list every database");

    // The moment each database's first line goes to the log.
    std::vector<Clock::time_point> starts;
    starts.reserve(size_t(databases));
    const auto hook = QObject::connect(form.mmoLog, &QPlainTextEdit::blockCountChanged, form.mmoLog, [&](int blocks) {
        if (blocks % 4 == 2) // after n complete databases the pane holds 4n lines and an empty one
            starts.push_back(Clock::now());
    });
    const int linesBefore = form.mmoLog->blockCount();

    const auto t0 = Clock::now();
    form.BitBtn2Click(form.BitBtn2);
    const auto t1 = Clock::now();
    QObject::disconnect(hook);

    if (form.mmoLog->blockCount() - linesBefore != 4 * databases)
        fail("the run did not log four lines per database");
    if (server.batches().size() != size_t(1 + 2 * databases))
        fail("the run did not send two batches per database");
    if (!QTest::qWaitFor([&] { return !form.FDGUIxScriptDialog1->isVisible(); }, 10000))
        fail("the progress dialog did not hide");

    WindowRun r;
    r.total = seconds(t1 - t0);
    if (starts.size() == size_t(databases) && databases >= 10) {
        starts.push_back(t1);
        for (int k = 0; k < 10; ++k) {
            const size_t from = size_t(databases) * size_t(k) / 10, to = size_t(databases) * size_t(k + 1) / 10;
            r.tenths.push_back(seconds(starts[to] - starts[from]) / double(to - from));
        }
    }
    return r;
}

void drain(SQLHSTMT stmt, SQLRETURN rc)
{
    while (rc != SQL_NO_DATA) {
        if (rc == SQL_ERROR)
            fail("a batch failed in the bare run");
        rc = SQLMoreResults(stmt);
    }
}

// The same run in bare ODBC: one connection per database, both batches read to their ends.
double bareRun(tds::Server& server, int databases)
{
    server.setModel(model(databases));
    const std::u16string purge(tdstest::PurgeScript.begin(), tdstest::PurgeScript.end());
    const std::u16string rebuild(tdstest::RebuildScript.begin(), tdstest::RebuildScript.end());
    const QString password = QString::fromStdString(testsupport::kPassword);
    SQLHENV env = odbc::environment();

    const auto t0 = Clock::now();
    for (int i = 0; i < databases; ++i) {
        const QString connStr =
            QStringLiteral("DRIVER={FreeTDS};SERVER={127.0.0.1,%1};UID={sa};PWD={%2};DATABASE={%3};")
                .arg(kPort)
                .arg(password, QString::fromStdString(dbName(i)));
        SQLHDBC dbc = nullptr;
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        SQLSMALLINT out = 0;
        if (!odbc::succeeded(SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR*>(odbc::wide(connStr)), SQL_NTS,
                                               nullptr, 0, &out, SQL_DRIVER_NOPROMPT)))
            fail("the bare connect failed");
        SQLHSTMT stmt = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        for (const std::u16string* batch : {&purge, &rebuild})
            drain(stmt,
                  SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(batch->c_str())), SQL_NTS));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    return seconds(Clock::now() - t0);
}

// The median of the runs: one run can be caught by the machine's other work, and the best of
// many would favour the short sizes, which get more runs.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

static int run(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {50, 500, 5000};
    if (std::any_of(sizes.begin(), sizes.end(), [](int n) { return n < 1; }))
        fail("list sizes must be positive");
    // Three rounds, each running every list size for about 2,000 databases (one to four runs):
    // a slow spell of this shared machine then falls on all sizes alike, not on one.
    constexpr int kRounds = 3;
    auto runsPerRound = [](int n) { return std::clamp(2000 / n, 1, 4); };

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qputenv("DBMAINT_SA_PASSWORD", QByteArray::fromStdString(testsupport::kPassword));
    int qtArgc = 1;
    platform::ui::Application app(qtArgc, argv);

    tds::Server server(tds::Model{}, kPort);
    try {
        server.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_maintenance: cannot listen on %u (%s); is a test running?\n", kPort, e.what());
        return 1;
    }

    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        fail("the window did not show");

    // Warm-up: driver loading, first paints, the dialog's first showing.
    windowRun(form, server, 5);
    bareRun(server, 5);

    struct Figures {
        std::vector<double> window, bare;
        std::vector<std::vector<double>> tenths; // per tenth of the list, one figure per run
    };
    std::vector<Figures> figures(sizes.size());
    for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < sizes.size(); ++k) {
            Figures& f = figures[k];
            for (int r = 0; r < runsPerRound(sizes[k]); ++r) {
                const WindowRun w = windowRun(form, server, sizes[k]);
                f.window.push_back(w.total);
                f.tenths.resize(w.tenths.size());
                for (size_t t = 0; t < w.tenths.size(); ++t)
                    f.tenths[t].push_back(w.tenths[t]);
                f.bare.push_back(bareRun(server, sizes[k]));
            }
        }
    }

    std::printf("maintenance run over N databases (median of the runs; seconds)\n");
    std::printf("%6s %5s %10s %10s %7s %13s %11s %13s\n", "N", "runs", "window", "bare", "ratio", "window/db ms",
                "bare/db ms", "added/db ms");
    std::vector<double> added, perDb, bareDb;
    for (size_t k = 0; k < sizes.size(); ++k) {
        const int n = sizes[k];
        const double w = median(figures[k].window), b = median(figures[k].bare);
        added.push_back((w - b) * 1000 / n);
        perDb.push_back(w * 1000 / n);
        bareDb.push_back(b * 1000 / n);
        std::printf("%6d %5zu %10.3f %10.3f %7.3f %13.3f %11.3f %13.3f\n", n, figures[k].window.size(), w, b, w / b,
                    w * 1000 / n, b * 1000 / n, added.back());
    }
    std::printf("the window's cost per database above bare:");
    for (size_t k = 0; k < sizes.size(); ++k)
        std::printf(" %.3f ms at %d", added[k], sizes[k]);
    std::printf(" (aim: at most 2 ms)\n");
    if (sizes.size() > 1) {
        std::printf("window per database, %d vs %d databases: %.3f (aim: at most 1.1)\n", sizes.back(), sizes.front(),
                    perDb.back() / perDb.front());
        // The same, each against the bare run of its size: what is left when this shared machine
        // was slower for one size than for the other.
        std::printf("window per database against bare, %d vs %d databases: %.3f (flat is 1.0)\n", sizes.back(),
                    sizes.front(), (perDb.back() / bareDb.back()) / (perDb.front() / bareDb.front()));
        std::printf("added per database, %d vs %d databases: %.3f (flat is 1.0)\n", sizes.back(), sizes.front(),
                    added.back() / added.front());
    }
    std::printf("window per database by tenth of the %d, ms:", sizes.back());
    for (const std::vector<double>& t : figures.back().tenths)
        std::printf(" %.2f", median(t) * 1000);
    std::printf("\n");
    std::printf("log pane now holds %d lines\n", form.mmoLog->blockCount() - 1);
    return 0;
}

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_maintenance: %s\n", e.what());
        return 1;
    }
}
