/*
 * Checks connectionString, which turns ConnectionParts into ODBC connection text for the Standard
 * or FreeTds dialect. It returns a ConnectionPlan holding the text, a masked copy and whether the
 * database must be set after login, or it throws UsageError. Each case is built from kParts
 * through with(), and the test compares the text, the flag and the masked copy, or the refusal's
 * message.
 */
#include "data/ConnectionString.h"
#include "data/Errors.h"
#include "support/StandIn.h"
#include <gtest/gtest.h>

using namespace platform::data;

namespace {

const ConnectionParts kParts{"FreeTDS", "127.0.0.1,4311", "Sales", "sa", "pw"};

// with() copies kParts and applies one edit, so each case states only what it changes. A lambda
// with no captures converts to this function pointer.
ConnectionParts with(void (*change)(ConnectionParts&))
{
    ConnectionParts p = kParts;
    change(p);
    return p;
}

// Every value in braces in both dialects; the standard doubles "}", FreeTDS takes a value as
// it stands and so cannot carry "};", which goes by the current catalog (a database) or is
// refused before anything is sent (the other values).
TEST(ConnectionString, BothDialectsQuoteEveryValueSoThatNothingAddsAnOption)
{
    struct Case {
        const char* what;
        Dialect dialect;
        ConnectionParts parts;
        QString text; // empty: refused
        bool catalogAfterLogin = false;
        QString refusal = {}; // a part of the refusal's message
    };
    // In Standard, every "}" inside a value is doubled, so the password "x}" becomes "{x}}}".
    // FreeTDS keeps "a}b" as "{a}b}" and appends TDS_Version=7.4. A FreeTDS database holding "};"
    // is left out of the text, and catalogAfterLogin is set instead. An empty database is refused
    // in both dialects.
    const Case cases[] = {
        {"standard, plain", Dialect::Standard, kParts,
         "DRIVER={FreeTDS};SERVER={127.0.0.1,4311};UID={sa};PWD={pw};DATABASE={Sales};"},
        {"standard, braces doubled", Dialect::Standard, with([](ConnectionParts& p) {
             p.database = "a}b};DATABASE=master;";
             p.password = "x}";
         }),
         "DRIVER={FreeTDS};SERVER={127.0.0.1,4311};UID={sa};PWD={x}}};DATABASE={a}}b}};DATABASE=master;};"},
        {"standard, };  in the password is fine", Dialect::Standard,
         with([](ConnectionParts& p) { p.password = "ab};cd"; }),
         "DRIVER={FreeTDS};SERVER={127.0.0.1,4311};UID={sa};PWD={ab}};cd};DATABASE={Sales};"},
        {"FreeTDS, plain, fixed protocol version", Dialect::FreeTds, kParts,
         "DRIVER={FreeTDS};SERVER={127.0.0.1,4311};UID={sa};PWD={pw};DATABASE={Sales};TDS_Version=7.4;"},
        {"FreeTDS, braces not doubled", Dialect::FreeTds, with([](ConnectionParts& p) {
             p.database = "a}b";
             p.password = "}{;";
         }),
         "DRIVER={FreeTDS};SERVER={127.0.0.1,4311};UID={sa};PWD={}{;};DATABASE={a}b};TDS_Version=7.4;"},
        {"FreeTDS, }; in the database goes by the current catalog", Dialect::FreeTds,
         with([](ConnectionParts& p) { p.database = "x};DATABASE=master"; }),
         "DRIVER={FreeTDS};SERVER={127.0.0.1,4311};UID={sa};PWD={pw};TDS_Version=7.4;", true},
        {"FreeTDS, }; in the password", Dialect::FreeTds, with([](ConnectionParts& p) { p.password = "ab};cd"; }), "",
         false, "The password holds the characters \"};\""},
        {"FreeTDS, }; in the user", Dialect::FreeTds, with([](ConnectionParts& p) { p.user = "s};a"; }), "", false,
         "The server or user name holds \"};\""},
        {"FreeTDS, }; in the server", Dialect::FreeTds, with([](ConnectionParts& p) { p.server = "h};"; }), "", false,
         "The server or user name holds \"};\""},
        {"standard, no database", Dialect::Standard, with([](ConnectionParts& p) { p.database = ""; }), "", false,
         "no database name given"},
        {"FreeTDS, no database", Dialect::FreeTds, with([](ConnectionParts& p) { p.database = ""; }), "", false,
         "no database name given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty expected text marks a case that must be refused.
        if (c.text.isEmpty()) {
            try {
                connectionString(c.dialect, c.parts);
                ADD_FAILURE() << "not refused";
            } catch (const UsageError& e) {
                EXPECT_TRUE(e.message().contains(c.refusal)) << e.what();
                // A refused password is never repeated in the message.
                EXPECT_FALSE(e.message().contains(c.parts.password)) << e.what();
            }
            continue;
        }
        const ConnectionPlan plan = connectionString(c.dialect, c.parts);
        EXPECT_EQ(plan.text, c.text);
        EXPECT_EQ(plan.catalogAfterLogin, c.catalogAfterLogin);
        QString masked = c.text;
        // The expected masked text replaces the PWD option as quotedValue renders it for the
        // dialect. "PWD={pw};" becomes "PWD=****;", and in Standard "PWD={x}}};" is masked whole.
        masked.replace("PWD=" + quotedValue(c.dialect, c.parts.password) + ";", "PWD=****;");
        EXPECT_EQ(plan.masked, masked);
    }
}

} // namespace
