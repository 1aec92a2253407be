// Byte-level pieces of TDS: packet constants, text conversions, the LOGIN7 decoder and the
// builders of the tokens the stand-in sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tds::wire {

using Bytes = std::vector<uint8_t>;

enum PacketType : uint8_t {
    SqlBatch = 0x01,
    Rpc = 0x03,
    TabularResult = 0x04,
    Attention = 0x06,
    TransactionManager = 0x0E,
    Login7 = 0x10,
    PreLogin = 0x12,
};
constexpr uint8_t StatusEom = 0x01;
constexpr size_t HeaderSize = 8;

enum Token : uint8_t {
    ColMetadata = 0x81,
    ErrorToken = 0xAA,
    InfoToken = 0xAB,
    LoginAck = 0xAD,
    Row = 0xD1,
    EnvChange = 0xE3,
    Done = 0xFD,
    DoneProc = 0xFE,
    DoneInProc = 0xFF,
};

enum DoneStatus : uint16_t {
    DoneFinal = 0x00,
    DoneMore = 0x01,
    DoneError = 0x02,
    DoneCount = 0x10,
    DoneAttn = 0x20,
};

// CurCmd values as SQL Server sends them (the client does not interpret them).
enum CurCmd : uint16_t { CmdNone = 0, CmdSelect = 0xC1, CmdDelete = 0xC4 };

std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);
// Surrogate pairs joined; a lone surrogate stays as it is.
std::u32string codePoints(std::u16string_view s);
// UTF-16LE bytes (odd trailing byte ignored) to UTF-16.
std::u16string fromUtf16Le(const uint8_t* p, size_t bytes);

// The fields of LOGIN7 the stand-in uses (strings in UTF-8, the password de-obfuscated).
struct Login7Record {
    uint32_t tdsVersion = 0; // as the client wrote it, e.g. 0x74000004 for 7.4
    uint32_t packetSize = 0;
    std::string hostName, userName, password, appName, serverName, libraryName, language, database;
};
// nullopt when the record is too short or an offset points outside it.
std::optional<Login7Record> parseLogin7(const Bytes& payload);

// The PRELOGIN answer: our version, no encryption, no MARS.
Bytes preloginReply();

// Appends tokens to a byte buffer. Widths of some fields changed with TDS 7.2.
class TokenWriter {
public:
    TokenWriter(Bytes& out, bool tds72) : out_(out), tds72_(tds72) {}

    void done(uint8_t token, uint16_t status, uint16_t curCmd, uint64_t rowCount = 0);
    void message(bool isError, int32_t number, uint8_t state, uint8_t severity, std::u16string_view text, int32_t line);
    void envDatabase(std::u16string_view newName, std::u16string_view oldName);
    void envLanguage(std::u16string_view language);
    void envPacketSize(uint32_t size);
    void envCollation();
    void loginAck(uint32_t tdsVersion);
    void colMetadataNVarChar(std::u16string_view columnName, uint16_t maxChars);
    void rowNVarChar(std::u16string_view value);

private:
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void chars(std::u16string_view s);
    void bVarchar(std::u16string_view s);
    void usVarchar(std::u16string_view s);
    void envString(uint8_t type, std::u16string_view newValue, std::u16string_view oldValue);

    Bytes& out_;
    bool tds72_;
};

// The name the stand-in gives itself in messages (SQL Server sends @@SERVERNAME).
inline constexpr std::u16string_view ServerName = u"TDSSTANDIN";

} // namespace tds::wire
