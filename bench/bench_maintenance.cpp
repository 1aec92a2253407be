// The maintenance run through the window (second button) against the stand-in on the window's
// fixed port, beside the bare ODBC work of the same run: per database a connect, the purge
// and the rebuild batch read to their ends, a disconnect. Prints both, their ratio, and the
// cost per database at a short and a long list, which must stay flat.
//
//   tests/support/in-netns.sh bench_maintenance [short=50] [long=500] [repetitions=5]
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

// The best of the repetitions: the machine's other work only ever adds to a run.
double best(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

} // namespace

static int run(int argc, char** argv)
{
    const int shortList = argc > 1 ? std::atoi(argv[1]) : 50;
    const int longList = argc > 2 ? std::atoi(argv[2]) : 500;
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    if (shortList < 1 || longList < 1)
        fail("list sizes must be positive");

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

    std::printf("maintenance run over N databases (best of %d; seconds)\n", repetitions);
    std::printf("%6s %10s %10s %7s %13s %11s\n", "N", "window", "bare", "ratio", "window/db ms", "bare/db ms");
    double perDb[2] = {0, 0};
    double bareLong = 0;
    std::vector<double> longTenths; // the long list, per database, by tenth of the list: best of the repetitions
    for (int k = 0; k < 2; ++k) {
        const int n = k == 0 ? shortList : longList;
        std::vector<double> window, bare;
        for (int r = 0; r < repetitions; ++r) {
            const WindowRun w = windowRun(form, server, n);
            window.push_back(w.total);
            if (k == 1) {
                longTenths.resize(w.tenths.size(), 1e9);
                for (size_t t = 0; t < w.tenths.size(); ++t)
                    longTenths[t] = std::min(longTenths[t], w.tenths[t]);
            }
            bare.push_back(bareRun(server, n));
        }
        const double w = best(window), b = best(bare);
        perDb[k] = w / n;
        if (k == 1)
            bareLong = b;
        std::printf("%6d %10.3f %10.3f %7.3f %13.3f %11.3f\n", n, w, b, w / b, w * 1000 / n, b * 1000 / n);
    }
    std::printf("window per database, %d vs %d databases: %.3f (aim: flat, about 1.0)\n", longList, shortList,
                perDb[1] / perDb[0]);
    std::printf("window per database by tenth of the %d, ms:", longList);
    for (double t : longTenths)
        std::printf(" %.2f", t * 1000);
    std::printf("\n");

    // Where the difference goes: the same long run with the window and the dialog painting
    // nothing. Diagnostic only; the program never runs like this.
    std::vector<double> unpainted;
    form.setUpdatesEnabled(false);
    form.FDGUIxScriptDialog1->setUpdatesEnabled(false);
    for (int r = 0; r < repetitions; ++r)
        unpainted.push_back(windowRun(form, server, longList).total);
    form.setUpdatesEnabled(true);
    form.FDGUIxScriptDialog1->setUpdatesEnabled(true);
    std::printf("without painting (diagnostic): %d databases %.3f s, %.3f ms/db, ratio to bare %.3f\n", longList,
                best(unpainted), best(unpainted) * 1000 / longList, best(unpainted) / bareLong);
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
