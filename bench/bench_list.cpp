// The list request (a click on the first button, until the grid has laid out and painted
// its rows) beside a bare ODBC fetch of the same query from the same stand-in in the same
// run: connect, execute, fetch every name into memory, disconnect. Also the memory that
// the data packet and the list take per character of the names.
//
// The window's connection is fixed to 127.0.0.1,4311, so the stand-in listens there; run it
// in a network namespace of its own, where that port is free:
//
// Usage: tests/support/in-netns.sh bench_list [rounds]   (offscreen unless QT_QPA_PLATFORM says otherwise)
#include "SqlTexts.h"
#include "TdsServer.h"
#include "Unit1.h"
#include "data/DataPacket.h"
#include "data/MemTable.h"
#include "data/Odbc.h" // the bare fetch
#include "support/StandIn.h"
#include "ui/Application.h"
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace platform::data;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const QString kListQuery = QString::fromStdString(tdstest::ListQuery);

tds::Model modelOf(int count, qsizetype* characters)
{
    tds::Model m;
    m.saPassword = testsupport::kPassword;
    *characters = 0;
    // Names of mixed length, as real ones are: "Sales_00042_archive" and the like.
    static const char* const tails[] = {"", "_archive", "_hr", "_reporting_2019", "_test"};
    for (int i = count; i >= 1; --i) {
        char name[64];
        std::snprintf(name, sizeof name, "Sales_%05d%s", i, tails[i % 5]);
        m.databases.push_back({name, true, {}, {}});
        *characters += qsizetype(std::strlen(name));
    }
    return m;
}

void check(SQLRETURN rc, const char* what)
{
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        throw std::runtime_error(what);
}

// The same connection string the program builds for FreeTDS.
QString bareConnectionString()
{
    return QStringLiteral(
               "DRIVER={FreeTDS};SERVER={127.0.0.1,4311};UID={sa};PWD={%1};DATABASE={Master};TDS_Version=7.4;")
        .arg(QString::fromStdString(testsupport::kPassword));
}

// Bare ODBC: one row at a time with SQLGetData (bound = false) or rowsets of 50 bound
// columns (bound = true); every name is kept, as the list keeps it.
size_t bareFetch(bool bound)
{
    SQLHDBC dbc = nullptr;
    check(SQLAllocHandle(SQL_HANDLE_DBC, odbc::environment(), &dbc), "SQLAllocHandle");
    SQLSMALLINT outLength = 0;
    const QString cs = bareConnectionString();
    check(SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR*>(odbc::wide(cs)), SQL_NTS, nullptr, 0, &outLength,
                            SQL_DRIVER_NOPROMPT),
          "SQLDriverConnect");
    SQLHSTMT stmt = nullptr;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), "SQLAllocHandle");
    check(SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(odbc::wide(kListQuery)), SQL_NTS), "SQLExecDirect");

    std::vector<std::u16string> names;
    if (bound) {
        constexpr SQLULEN rowset = 50;
        constexpr SQLLEN width = 129;
        std::vector<SQLWCHAR> buffer(rowset * width);
        std::vector<SQLLEN> indicator(rowset);
        SQLULEN fetched = 0;
        check(SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), "array size");
        check(SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), "fetched ptr");
        check(SQLBindCol(stmt, 1, SQL_C_WCHAR, buffer.data(), width * SQLLEN(sizeof(SQLWCHAR)), indicator.data()),
              "SQLBindCol");
        for (SQLRETURN rc; (rc = SQLFetch(stmt)) != SQL_NO_DATA;) {
            check(rc, "SQLFetch");
            for (SQLULEN r = 0; r < fetched; ++r) {
                const auto* p = reinterpret_cast<const char16_t*>(buffer.data() + r * width);
                names.emplace_back(p, size_t(indicator[r]) / sizeof(SQLWCHAR));
            }
        }
    } else {
        for (SQLRETURN rc; (rc = SQLFetch(stmt)) != SQL_NO_DATA;) {
            check(rc, "SQLFetch");
            SQLWCHAR buffer[129];
            SQLLEN indicator = 0;
            check(SQLGetData(stmt, 1, SQL_C_WCHAR, buffer, sizeof buffer, &indicator), "SQLGetData");
            names.emplace_back(reinterpret_cast<const char16_t*>(buffer), size_t(indicator) / sizeof(SQLWCHAR));
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return names.size();
}

struct ClickTimes {
    double handler = 0; // the click handler alone
    double filled = 0;  // until the grid has processed the reset and painted
};

ClickTimes clickOnce(TForm1& form, int expected)
{
    QCoreApplication::processEvents();
    const auto t0 = Clock::now();
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    const auto t1 = Clock::now();
    QCoreApplication::processEvents();
    form.DBGrid1->viewport()->repaint();
    const auto t2 = Clock::now();
    if (form.DBGrid1->model()->rowCount() != expected)
        throw std::runtime_error("the grid does not hold every name");
    return {ms(t1 - t0), ms(t2 - t0)};
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qputenv("DBMAINT_SA_PASSWORD", QByteArray::fromStdString(testsupport::kPassword));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    platform::ui::Application app(argc, argv);

    std::unique_ptr<tds::Server> server;
    for (int attempt = 0; !server; ++attempt) {
        auto s = std::make_unique<tds::Server>(tds::Model{}, 4311);
        try {
            s->start();
            server = std::move(s);
        } catch (const std::runtime_error&) {
            if (attempt == 0)
                std::fprintf(stderr, "waiting for port 4311...\n");
            if (attempt > 600)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    TForm1 form;
    form.resize(707, 504);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        std::fprintf(stderr, "the window was not exposed\n");

    std::printf("list request vs bare ODBC (median of %d rounds, interleaved)\n", rounds);
    std::printf("%8s %11s %11s %11s %11s %9s %9s %11s %11s\n", "names", "handler ms", "painted ms", "get ms",
                "bound ms", "ratio h", "ratio p", "us/row h", "us/row bare");
    struct Point {
        int count;
        double ours, bare;
    };
    std::vector<Point> points;
    for (int count : {1000, 32767}) {
        qsizetype characters = 0;
        server->setModel(modelOf(count, &characters));
        clickOnce(form, count); // warm-up: driver loaded, fonts, first layout
        bareFetch(true);

        std::vector<double> handler, filled, get, bound;
        for (int r = 0; r < rounds; ++r) {
            const ClickTimes t = clickOnce(form, count);
            handler.push_back(t.handler);
            filled.push_back(t.filled);
            auto t0 = Clock::now();
            if (bareFetch(false) != size_t(count))
                throw std::runtime_error("bare fetch lost rows");
            get.push_back(ms(Clock::now() - t0));
            t0 = Clock::now();
            if (bareFetch(true) != size_t(count))
                throw std::runtime_error("bare fetch lost rows");
            bound.push_back(ms(Clock::now() - t0));
        }
        const double ours = median(handler);
        const double painted = median(filled);
        const double bare = std::min(median(get), median(bound));
        std::printf("%8d %11.2f %11.2f %11.2f %11.2f %9.2f %9.2f %11.2f %11.2f\n", count, ours, painted, median(get),
                    median(bound), ours / bare, painted / bare, 1000 * ours / count, 1000 * bare / count);
        points.push_back({count, ours, bare});

        // The packet as the handler gets it, and the list as it holds it.
        const DataPacket packet = form.DataSetProvider1->Data();
        std::printf("%8s memory: packet %zu bytes = %.2f bytes/char, list %zu bytes = %.2f bytes/char "
                    "(%lld chars of names)\n",
                    "", packet.byteSize(), double(packet.byteSize()) / double(characters),
                    form.ClientDataSet1->byteSize(), double(form.ClientDataSet1->byteSize()) / double(characters),
                    static_cast<long long>(characters));
    }
    // The cost of each further row, free of what every request pays once (connecting, the grid's layout).
    const Point& a = points.front();
    const Point& b = points.back();
    const double oursPerRow = 1000 * (b.ours - a.ours) / (b.count - a.count);
    const double barePerRow = 1000 * (b.bare - a.bare) / (b.count - a.count);
    std::printf("per further row (%d to %d): ours %.3f us, bare %.3f us, ratio %.2f\n", a.count, b.count, oursPerRow,
                barePerRow, oursPerRow / barePerRow);
    std::printf("handler: the click until the handler returns (the grid's model is filled then); painted: until the\n"
                "grid has laid out and painted as well; bare: the faster of the two bare fetches (get: SQLGetData\n"
                "row by row, bound: rowsets of 50 bound columns). Aim: ratio within 1.5.\n");
    return 0;
}
