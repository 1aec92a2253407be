/*
 * Converts text between UTF-8, UTF-16 and code points, decodes the client's LOGIN7 record, builds
 * the PRELOGIN answer and appends server tokens to a byte buffer. TokenWriter's wider integer
 * writers are all built on u8 and emit little-endian. Builders whose tokens carry a length field
 * compute it from the same truncated strings they then write, so a cut and its count must change
 * together. The tds72_ flag chosen at construction widens the DONE row count to 8 bytes, the
 * message line number to 4 and the column user type to 4.
 */
#include "TdsWire.h"

#include <algorithm>
#include <iterator>

namespace tds::wire {

std::u16string utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Each step starts from U+FFFD with one byte consumed, so a stray continuation byte or a
        // lead byte of 0xF8 or above becomes a single U+FFFD.
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            // A sequence cut off by the end of the input consumes only its lead byte, which yields
            // U+FFFD; the bytes after it are read again as new characters.
            if (i + len > s.size()) {
                len = 1;
            } else {
                // 0x7F >> len keeps the payload bits of the lead byte: mask 0x1F for two bytes,
                // 0x0F for three, 0x07 for four.
                cp = c & (0x7F >> len);
                for (size_t k = 1; k < len; ++k) {
                    const auto cc = static_cast<unsigned char>(s[i + k]);
                    if ((cc & 0xC0) != 0x80) {
                        cp = 0xFFFD;
                        // The sequence ends before the bad byte, so that byte is decoded afresh as
                        // the start of the next character.
                        len = k;
                        break;
                    }
                    cp = (cp << 6) | (cc & 0x3F);
                }
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                    cp = 0xFFFD;
            }
        }
        i += len;
        // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::u32string codePoints(std::u16string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // Only a high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = U+1F600; anything else passes through unit by unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : codePoints(s)) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD; // a lone surrogate
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string fromUtf16Le(const uint8_t* p, size_t bytes)
{
    std::u16string s(bytes / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return s;
}

namespace {

uint16_t le16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t le32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

} // namespace

std::optional<Login7Record> parseLogin7(const Bytes& b)
{
    // Fixed part up to and including the database's offset/length (present since TDS 7.0).
    constexpr size_t minFixed = 72;
    // 72 bytes reach the database entry at 68..71, the last fixed field read, so every le16 below
    // stays in bounds.
    if (b.size() < minFixed)
        return std::nullopt;
    Login7Record r;
    r.tdsVersion = le32(b, 4);
    r.packetSize = le32(b, 8);

    bool ok = true;
    // Each field is a 16-bit offset from the record's start and a length in UTF-16 units, hence 2
    // * chars bytes. A zero length gives an empty string whatever the offset; a field running past
    // the end clears ok, and the whole parse then returns nullopt.
    auto field = [&](size_t at, bool obfuscated = false) {
        const size_t offset = le16(b, at);
        const size_t chars = le16(b, at + 2);
        if (chars == 0)
            return std::string();
        if (offset + 2 * chars > b.size()) {
            ok = false;
            return std::string();
        }
        Bytes raw(b.begin() + static_cast<std::ptrdiff_t>(offset),
                  b.begin() + static_cast<std::ptrdiff_t>(offset + 2 * chars));
        if (obfuscated) {
            // Each byte had its nibbles swapped and was then XORed with 0xA5.
            for (auto& c : raw) {
                const uint8_t x = c ^ 0xA5;
                c = static_cast<uint8_t>((x << 4) | (x >> 4));
            }
        }
        return utf16ToUtf8(fromUtf16Le(raw.data(), raw.size()));
    };
    r.hostName = field(36);
    r.userName = field(40);
    r.password = field(44, true);
    r.appName = field(48);
    r.serverName = field(52);
    r.libraryName = field(60);
    r.language = field(64);
    r.database = field(68);
    if (!ok)
        return std::nullopt;
    return r;
}

Bytes preloginReply()
{
    // Options: VERSION (6 bytes), ENCRYPTION (1), INSTOPT (1), THREADID (0), MARS (1), terminator.
    struct Opt {
        uint8_t token;
        Bytes data;
    };
    const Opt opts[] = {
        {0x00, {16, 0, 0x03, 0xE8, 0, 0}}, // 16.0.1000, subbuild 0
        {0x01, {0x02}},                    // ENCRYPT_NOT_SUP: the client goes on in clear
        {0x02, {0x00}},
        {0x03, {}},
        {0x04, {0x00}},
    };
    // The header holds 5 bytes per option (token, big-endian offset, big-endian length) plus the
    // 0xFF terminator, 26 bytes here; offsets count from the message start, so VERSION sits at 26,
    // ENCRYPTION at 32, INSTOPT at 33 and both THREADID (empty) and MARS at 34.
    const size_t headerLen = std::size(opts) * 5 + 1;
    Bytes out;
    Bytes data;
    for (const auto& o : opts) {
        const size_t off = headerLen + data.size();
        out.push_back(o.token);
        out.push_back(static_cast<uint8_t>(off >> 8));
        out.push_back(static_cast<uint8_t>(off));
        out.push_back(static_cast<uint8_t>(o.data.size() >> 8));
        out.push_back(static_cast<uint8_t>(o.data.size()));
        data.insert(data.end(), o.data.begin(), o.data.end());
    }
    out.push_back(0xFF);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Low byte first; u32 and u64 in turn write their low half before the high half.
void TokenWriter::u16(uint16_t v)
{
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
}

void TokenWriter::u32(uint32_t v)
{
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
}

void TokenWriter::u64(uint64_t v)
{
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
}

void TokenWriter::chars(std::u16string_view s)
{
    for (char16_t c : s)
        u16(c);
}

void TokenWriter::bVarchar(std::u16string_view s)
{
    // The length is one byte counting UTF-16 units, so longer text is cut to 255 units rather than
    // letting the count wrap.
    s = s.substr(0, 255);
    u8(static_cast<uint8_t>(s.size()));
    chars(s);
}

void TokenWriter::usVarchar(std::u16string_view s)
{
    // Same rule with a two-byte count, cut to 65535 units.
    s = s.substr(0, 65535);
    u16(static_cast<uint16_t>(s.size()));
    chars(s);
}

void TokenWriter::done(uint8_t token, uint16_t status, uint16_t curCmd, uint64_t rowCount)
{
    u8(token);
    u16(status);
    u16(curCmd);
    // TDS 7.2 and later carry an 8-byte row count, earlier versions 4 bytes with the count
    // truncated by the cast; a DONE is therefore 13 or 9 bytes.
    if (tds72_)
        u64(rowCount);
    else
        u32(static_cast<uint32_t>(rowCount));
}

void TokenWriter::message(bool isError, int32_t number, uint8_t state, uint8_t severity, std::u16string_view text,
                          int32_t line)
{
    text = text.substr(0, 2047); // SQL Server's longest message
    const size_t serverLen = std::min<size_t>(ServerName.size(), 255);
    // Counts everything after the length field: number, state, severity, the text's 2-byte length
    // plus 2 bytes a unit, the server name's length byte plus its units, the empty procedure's
    // length byte and the line number. A 10-unit text under TDS 7.2 gives 4+1+1+2+20+1+20+1+4 =
    // 54.
    const size_t len = 4 + 1 + 1 + 2 + 2 * text.size() + 1 + 2 * serverLen + 1 + (tds72_ ? 4 : 2);
    u8(isError ? ErrorToken : InfoToken);
    u16(static_cast<uint16_t>(len));
    u32(static_cast<uint32_t>(number));
    u8(state);
    u8(severity);
    usVarchar(text);
    bVarchar(ServerName);
    bVarchar(u""); // no procedure
    if (tds72_)
        u32(static_cast<uint32_t>(line));
    else
        u16(static_cast<uint16_t>(line));
}

void TokenWriter::envString(uint8_t type, std::u16string_view newValue, std::u16string_view oldValue)
{
    newValue = newValue.substr(0, 255);
    oldValue = oldValue.substr(0, 255);
    u8(EnvChange);
    // Type byte, then for each value a length byte plus 2 bytes a unit; both values are cut to 255
    // first so the count matches what bVarchar writes.
    u16(static_cast<uint16_t>(1 + 1 + 2 * newValue.size() + 1 + 2 * oldValue.size()));
    u8(type);
    bVarchar(newValue);
    bVarchar(oldValue);
}

void TokenWriter::envDatabase(std::u16string_view newName, std::u16string_view oldName)
{
    envString(1, newName, oldName);
}

void TokenWriter::envLanguage(std::u16string_view language)
{
    envString(2, language, u"");
}

void TokenWriter::envPacketSize(uint32_t size)
{
    const auto s = utf8ToUtf16(std::to_string(size));
    // The packet size goes out as decimal text, the same string as new and old value.
    envString(4, s, s);
}

void TokenWriter::envCollation()
{
    // SQL_Latin1_General_CP1_CI_AS: LCID 0x0409, ignore case/kana/width, sort id 52.
    const uint8_t collation[] = {0x09, 0x04, 0xD0, 0x00, 0x34};
    u8(EnvChange);
    // Type byte, the collation's length byte, its 5 bytes and the empty old value's length byte:
    // 8.
    u16(static_cast<uint16_t>(1 + 1 + sizeof collation + 1));
    u8(7);
    u8(sizeof collation);
    for (uint8_t c : collation)
        u8(c);
    u8(0);
}

void TokenWriter::loginAck(uint32_t tdsVersion)
{
    constexpr std::u16string_view prog = u"Microsoft SQL Server";
    u8(LoginAck);
    // Interface byte, 4 version bytes, the program name's length byte plus 2 bytes a unit, and 4
    // bytes of server version; the 20-unit name gives 50.
    u16(static_cast<uint16_t>(1 + 4 + 1 + 2 * prog.size() + 4));
    u8(1); // SQL_TSQL
    // The version goes out most significant byte first, unlike the client's LOGIN7 field.
    u8(static_cast<uint8_t>(tdsVersion >> 24));
    u8(static_cast<uint8_t>(tdsVersion >> 16));
    u8(static_cast<uint8_t>(tdsVersion >> 8));
    u8(static_cast<uint8_t>(tdsVersion));
    bVarchar(prog);
    u8(16); // 16.0.1000 (SQL Server 2022 RTM)
    u8(0);
    u8(0x03);
    u8(0xE8);
}

void TokenWriter::colMetadataNVarChar(std::u16string_view columnName, uint16_t maxChars)
{
    const uint8_t collation[] = {0x09, 0x04, 0xD0, 0x00, 0x34};
    u8(ColMetadata);
    u16(1);
    if (tds72_)
        u32(0); // user type
    else
        u16(0);
    u16(0x0009); // nullable, updatability unknown
    u8(0xE7);    // NVARCHAR
    // NVARCHAR's maximum length is in bytes, two per unit: 128 characters give 256.
    u16(static_cast<uint16_t>(2 * maxChars));
    for (uint8_t c : collation)
        u8(c);
    bVarchar(columnName);
}

void TokenWriter::rowNVarChar(std::u16string_view value)
{
    // The row's length is in bytes as well; cutting to 4000 units keeps it at most 8000, within
    // the 16-bit field.
    value = value.substr(0, 4000);
    u8(Row);
    u16(static_cast<uint16_t>(2 * value.size()));
    chars(value);
}

} // namespace tds::wire
