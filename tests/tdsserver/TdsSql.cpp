// What the stand-in does with a batch: the program's three SQL texts on the in-memory model,
// USE, SET, and a syntax error for everything else so that a changed text never passes.
//
// Each statement of a batch that yields something ends with its own DONE (DONE_MORE set), the
// batch with a final DONE; declarations and the cursor statements send nothing when they
// succeed. FreeTDS makes every such DONE that carries a count, an error or a message a result
// of its own, which is what the client sees of SQL Server. (DONEINPROC tokens would be folded
// into one result by FreeTDS.)
#include "SqlTexts.h"
#include "TdsSession.h"

#include <algorithm>
#include <climits>
#include <numeric>

namespace tds {

using namespace wire;

namespace {

// Source lines of the statements, as SQL Server numbers them in its messages.
constexpr int PurgeSelectLine = 2;
constexpr int RebuildDeclareCursorLine = 2;
constexpr int RebuildOpenLine = 3;
constexpr int RebuildDbccLine = 7;

std::u16string u16(const std::string& s)
{
    return utf8ToUtf16(s);
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

std::u16string_view trim(std::u16string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool startsWithWordCi(std::u16string_view s, std::u16string_view word)
{
    return s.size() > word.size() && equalsCi(s.substr(0, word.size()), word) && isBlank(s[word.size()]);
}

// Batches of SET statements only (one a line or separated by semicolons), or nothing at all.
bool onlySetStatements(std::u16string_view text)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(u";\r\n", start);
        if (end == std::u16string_view::npos)
            end = text.size();
        const auto piece = trim(text.substr(start, end - start));
        if (!piece.empty() && !startsWithWordCi(piece, u"SET"))
            return false;
        start = end + 1;
    }
    return true;
}

// The first token of a text, for the syntax error.
std::u16string firstToken(std::u16string_view text)
{
    text = trim(text);
    auto isWordChar = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
               c == u'@' || c == u'#' || c == u'$' || c > 0x7F;
    };
    size_t n = 0;
    while (n < text.size() && isWordChar(text[n]))
        ++n;
    if (n == 0 && !text.empty())
        n = 1;
    return std::u16string(text.substr(0, std::min<size_t>(n, 128)));
}

// Code page 1252: ASCII, Latin-1 and these 27 characters at 0x80-0x9F.
bool inCp1252(char16_t c)
{
    static const char16_t extra[] = {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
                                     0x0160, 0x2039, 0x0152, 0x017D, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                     0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178};
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return true;
    return std::find(std::begin(extra), std::end(extra), c) != std::end(extra);
}

// FETCH INTO @name varchar(100): the name in the database's code page, cut to 100 characters.
// A guess at the conversion: each UTF-16 unit outside code page 1252 becomes '?' (Windows'
// best-fit mapping would turn some accented letters into their base letter instead).
std::u16string toVarchar100(std::u16string_view name)
{
    std::u16string out;
    for (char16_t c : name.substr(0, 100))
        out.push_back(inCp1252(c) ? c : u'?');
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Collation helpers

char32_t foldCase(char32_t c)
{
    if (c >= U'A' && c <= U'Z')
        return c + 32;
    if (c < 0x80)
        return c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A: capital and small letters alternate, with a shift in the middle.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
            return c;
        if (c == 0x178)
            return 0xFF;
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return c % 2 == 1 ? c + 1 : c;
        return c % 2 == 0 ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)
        return c + 32;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    return c;
}

bool equalsCi(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    return foldKey(a) == foldKey(b);
}

std::u32string foldKey(std::u16string_view s)
{
    auto cps = codePoints(s);
    for (auto& c : cps)
        c = foldCase(c);
    return cps;
}

std::u32string sortKey(std::u16string_view s)
{
    // Accents weigh less than letters: first the folded letters without their accents, then
    // (after a separator below every character) the folded name itself to break ties.
    static const char32_t latin1Base[32] = {U'a', U'a', U'a', U'a', U'a', U'a', 0xE6, U'c', U'e', U'e', U'e',
                                            U'e', U'i', U'i', U'i', U'i', U'd', U'n', U'o', U'o', U'o', U'o',
                                            U'o', 0xF7, U'o', U'u', U'u', U'u', U'u', U'y', 0xFE, U'y'};
    const std::u32string folded = foldKey(s);
    std::u32string key;
    key.reserve(2 * folded.size() + 1);
    for (char32_t c : folded)
        key.push_back(c >= 0xE0 && c <= 0xFF ? latin1Base[c - 0xE0] : c);
    key.push_back(0);
    key += folded;
    return key;
}

void Server::State::setModel(Model m)
{
    model = std::move(m);
    dbIndex.clear();
    for (size_t i = 0; i < model.databases.size(); ++i)
        dbIndex.emplace(foldKey(u16(model.databases[i].name)), i);
}

Database* Server::State::findDatabase(std::u16string_view name)
{
    const auto it = dbIndex.find(foldKey(name));
    return it == dbIndex.end() ? nullptr : &model.databases[it->second];
}

bool isSystemDatabase(std::u16string_view name, std::u16string* canonical)
{
    for (std::u16string_view sys : {u"master", u"model", u"msdb", u"tempdb"}) {
        if (equalsCi(name, sys)) {
            if (canonical)
                *canonical = std::u16string(sys);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Batches

void Session::runBatch(const std::u16string& text, Reply& r)
{
    static const std::u16string listQuery = u16(tdstest::ListQuery);
    static const std::u16string purgeScript = u16(tdstest::PurgeScript);
    static const std::u16string rebuildScript = u16(tdstest::RebuildScript);
    if (text == listQuery)
        return runList(r);
    if (text == purgeScript)
        return runPurge(r);
    if (text == rebuildScript)
        return runRebuild(r);
    if (tryUse(text, r))
        return;
    if (!r.beginResult())
        return;
    if (onlySetStatements(text)) {
        r.tokens().done(Done, DoneFinal, CmdNone);
        return;
    }
    r.tokens().message(true, 102, 1, 15, u"Incorrect syntax near '" + firstToken(text) + u"'.", 1);
    r.tokens().done(Done, DoneError, CmdNone);
}

void Session::runCanned(const std::vector<ServerMessage>& messages, Reply& r)
{
    if (!r.beginResult())
        return;
    bool error = false;
    for (const ServerMessage& m : messages) {
        r.tokens().message(m.asError, m.number, 1, static_cast<uint8_t>(m.severity), u16(m.text), 1);
        error = error || m.severity >= 11;
    }
    r.tokens().done(Done, error ? DoneError : DoneFinal, CmdNone);
}

void Session::runList(Reply& r)
{
    if (!r.beginResult())
        return;
    bool refused = false;
    {
        std::lock_guard lock(st_.mu);
        refused = st_.faults.refuseList;
    }
    if (refused) {
        // As SQL Server answers a login that may not read the catalogue view.
        r.tokens().message(true, 229, 5, 14,
                           u"The SELECT permission was denied on the object 'sysdatabases', database "
                           u"'mssqlsystemresource', schema 'sys'.",
                           1);
        r.tokens().done(Done, DoneError, CmdNone);
        return;
    }
    std::vector<std::u16string> names;
    {
        std::lock_guard lock(st_.mu);
        names.reserve(st_.model.databases.size());
        for (const auto& d : st_.model.databases) {
            auto name = u16(d.name);
            // NOT IN ('master', ...) compares in the server's case-insensitive collation.
            if (!isSystemDatabase(name))
                names.push_back(std::move(name));
        }
    }
    std::vector<std::u32string> keys;
    keys.reserve(names.size());
    for (const auto& n : names)
        keys.push_back(sortKey(n));
    std::vector<size_t> order(names.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });

    auto& w = r.tokens();
    w.colMetadataNVarChar(u"Name", 128);
    for (size_t i : order) {
        w.rowNVarChar(names[i]);
        if (!r.keepStreaming())
            return;
    }
    w.done(Done, DoneCount, CmdSelect, names.size());
}

void Session::runPurge(Reply& r)
{
    auto& w = r.tokens();
    // declare @maxsysindex INTEGER: no output of its own.
    if (!r.beginResult())
        return;
    std::optional<int64_t> maxSysindex;
    {
        std::lock_guard lock(st_.mu);
        Database* db = st_.findDatabase(db_);
        if (!db || !db->modifyLog) {
            // Name resolution is deferred to the statement's execution, and its failure ends the
            // whole batch: the DELETE never runs.
            w.message(true, 208, 1, 16, u"Invalid object name 'T_MODIFYLOG'.", PurgeSelectLine);
            w.done(Done, DoneError, CmdNone);
            return;
        }
        std::optional<int64_t> max;
        for (const auto& v : *db->modifyLog)
            if (v && (!max || *v > *max))
                max = v;
        if (max && (*max > INT32_MAX || *max < INT32_MIN)) {
            // With ARITHABORT OFF, the default of ODBC connections, the overflow ends the SELECT
            // only and the batch goes on. @maxsysindex keeps its NULL, so the DELETE that
            // follows compares with NULL, matches no row and removes nothing.
            w.message(true, 8115, 2, 16, u"Arithmetic overflow error converting expression to data type int.",
                      PurgeSelectLine);
            w.done(Done, DoneMore | DoneError, CmdSelect);
        } else {
            maxSysindex = max;
            w.done(Done, DoneMore | DoneCount, CmdSelect, 1);
        }
    }
    if (!r.beginResult())
        return;
    uint64_t deleted = 0;
    {
        std::lock_guard lock(st_.mu);
        Database* db = st_.findDatabase(db_);
        if (db && db->modifyLog && maxSysindex) {
            auto& rows = *db->modifyLog;
            const auto kept = std::remove_if(rows.begin(), rows.end(),
                                             [&](const std::optional<int64_t>& v) { return v && *v < *maxSysindex; });
            deleted = static_cast<uint64_t>(rows.end() - kept);
            rows.erase(kept, rows.end());
        }
    }
    w.done(Done, DoneMore | DoneCount, CmdDelete, deleted);
    w.done(Done, DoneFinal, CmdNone);
}

void Session::runRebuild(Reply& r)
{
    auto& w = r.tokens();
    // DECLARE @name, DECLARE CURSOR, OPEN and FETCH send nothing when they succeed.
    if (cursor_) {
        // A global cursor left declared and open by an abandoned batch. A guess at what SQL
        // Server does next: both statement errors let the batch go on, and FETCH NEXT carries
        // on with the old cursor's remaining rows.
        if (!r.beginResult())
            return;
        w.message(true, 16915, 1, 16, u"A cursor with the name 'authors_cursor' already exists.",
                  RebuildDeclareCursorLine);
        w.done(Done, DoneMore | DoneError, CmdNone);
        if (!r.beginResult())
            return;
        w.message(true, 16905, 1, 16, u"The cursor is already open.", RebuildOpenLine);
        w.done(Done, DoneMore | DoneError, CmdNone);
    } else {
        std::vector<UserTable> tables;
        {
            std::lock_guard lock(st_.mu);
            if (Database* db = st_.findDatabase(db_))
                tables = db->tables;
        }
        std::stable_sort(tables.begin(), tables.end(),
                         [](const UserTable& a, const UserTable& b) { return a.objectId < b.objectId; });
        Cursor c;
        for (const auto& t : tables)
            c.rows.push_back(t.name);
        cursor_ = std::move(c);
    }

    while (cursor_->next < cursor_->rows.size()) {
        const std::u16string name = toVarchar100(u16(cursor_->rows[cursor_->next++]));
        // An ATTENTION here abandons the batch with the cursor still declared.
        if (!r.beginResult())
            return;
        bool rebuilt = false;
        {
            std::lock_guard lock(st_.mu);
            // The one-part name is looked up in the login's default schema, dbo.
            if (Database* db = st_.findDatabase(db_)) {
                for (auto& t : db->tables) {
                    if (t.schema == "dbo" && equalsCi(u16(t.name), name)) {
                        ++t.rebuilds;
                        rebuilt = true;
                        break;
                    }
                }
            }
        }
        if (rebuilt) {
            w.message(false, 2528, 1, 0,
                      u"DBCC execution completed. If DBCC printed error messages, contact your system administrator.",
                      RebuildDbccLine);
            w.done(Done, DoneMore, CmdNone);
        } else {
            // The state is a guess; the error ends this statement only and the loop goes on.
            w.message(true, 2501, 45, 16,
                      u"Cannot find a table or object with the name \"" + name + u"\". Check the system catalog.",
                      RebuildDbccLine);
            w.done(Done, DoneMore | DoneError, CmdNone);
        }
    }
    cursor_.reset(); // deallocate authors_cursor
    w.done(Done, DoneFinal, CmdNone);
}

bool Session::tryUse(const std::u16string& text, Reply& r)
{
    std::u16string_view s = trim(text);
    if (!s.empty() && s.back() == u';')
        s = trim(s.substr(0, s.size() - 1));
    if (!startsWithWordCi(s, u"USE"))
        return false;
    s = trim(s.substr(3));
    std::u16string name;
    if (!s.empty() && s.front() == u'[') {
        size_t i = 1;
        bool closed = false;
        for (; i < s.size(); ++i) {
            if (s[i] == u']') {
                if (i + 1 < s.size() && s[i + 1] == u']') {
                    name.push_back(u']');
                    ++i;
                    continue;
                }
                closed = true;
                break;
            }
            name.push_back(s[i]);
        }
        if (!closed || i + 1 != s.size())
            return false;
    } else {
        for (char16_t c : s) {
            if (isBlank(c) || c == u'[' || c == u']' || c == u'\'' || c == u'"')
                return false;
        }
        name = std::u16string(s);
    }
    if (name.empty())
        return false;

    if (!r.beginResult())
        return true;
    auto& w = r.tokens();
    std::u16string stored;
    bool exists = false, online = false;
    if (isSystemDatabase(name, &stored)) {
        exists = online = true;
    } else {
        std::lock_guard lock(st_.mu);
        if (Database* db = st_.findDatabase(name)) {
            stored = u16(db->name);
            exists = true;
            online = db->online;
        }
    }
    if (!exists) {
        w.message(true, 911, 1, 16,
                  u"Database '" + name + u"' does not exist. Make sure that the name is entered correctly.", 1);
        w.done(Done, DoneError, CmdNone);
    } else if (!online) {
        w.message(true, 942, 4, 14, u"Database '" + stored + u"' cannot be opened because it is offline.", 1);
        w.done(Done, DoneError, CmdNone);
    } else {
        w.envDatabase(stored, db_);
        w.message(false, 5701, 1, 0, u"Changed database context to '" + stored + u"'.", 1);
        w.done(Done, DoneFinal, CmdNone);
        db_ = stored;
    }
    return true;
}

} // namespace tds
