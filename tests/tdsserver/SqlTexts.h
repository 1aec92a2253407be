// The program's three SQL texts, as they must reach the server (each line ends in CR LF): the
// one copy that the tests and the stand-in hold.
#pragma once

#include <string>

namespace tdstest {

inline const std::string ListQuery =
    "SELECT Name FROM Master..SysDatabases WHERE name NOT IN ('master', 'model', 'msdb', 'tempdb') ORDER BY Name \r\n";

inline const std::string PurgeScript = "declare @maxsysindex INTEGER\r\n"
                                       "select @maxsysindex = MAX(F_sysindex) from T_MODIFYLOG\r\n"
                                       "delete from T_MODIFYLOG where F_sysindex < @maxsysindex\r\n";

inline const std::string RebuildScript =
    "DECLARE @name varchar(100)\r\n"
    "DECLARE authors_cursor CURSOR FOR  Select [name]   from sysobjects where xtype='u' order by id\r\n"
    "OPEN authors_cursor\r\n"
    "FETCH NEXT FROM authors_cursor  INTO @name\r\n"
    "WHILE @@FETCH_STATUS = 0 \r\n"
    "BEGIN    \r\n"
    "   DBCC DBREINDEX (@name, '', 95)\r\n"
    "   FETCH NEXT FROM authors_cursor  \r\n"
    "   INTO @name \r\n"
    "END\r\n"
    "deallocate authors_cursor\r\n";

} // namespace tdstest
