// The two printers, byte for byte, and the download mark's content read as
// a unit.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ExpectedCalls.h"
#include "doctor/Printers.h"
#include "doctor/ZoneIdentifier.h"

namespace {

// One result of each status, in the order both printers must keep. The failed one carries a
// backslash, quotes, a Latin and a Cyrillic letter, a surrogate pair and a tab, so one row covers
// the escaping; the last test picks rows by index.
const std::vector<CheckResult> kResults = {
    Ok("source-id", L"{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}"),
    Warn("source-exports", L"no DllCanUnloadNow", L"export it"),
    Fail("source-file", L"no file at C:\\Caf\x00E9 \"\x043A\" \xD83D\xDCF7\t.dll", L"install it"),
    Skipped("source-access", L"no source file"),
};

// The status is padded to four characters so that the ids line up. Text output passes the quotes,
// the tab and the units beyond ASCII through unchanged.
TEST(Printers, TextHasOneLinePerCheckAndTheFixForWarnAndFail) {
  EXPECT_EQ(RenderText(kResults),
            L"ok   source-id: {5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}\r\n"
            L"warn source-exports: no DllCanUnloadNow Fix: export it\r\n"
            L"FAIL source-file: no file at C:\\Caf\x00E9 \"\x043A\" \xD83D\xDCF7\t.dll Fix: "
            L"install it\r\n"
            L"skip source-access: no source file\r\n");
}

TEST(Printers, JsonEscapesEveryUnitOutsidePrintableAscii) {
  EXPECT_EQ(
      RenderJson(kResults),
      "{\"result\": \"fail\", \"checks\": ["
      "{\"id\": \"source-id\", \"result\": \"ok\", \"detail\": "
      "\"{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01}\", \"fix\": \"\"}, "
      "{\"id\": \"source-exports\", \"result\": \"warn\", \"detail\": \"no DllCanUnloadNow\", "
      "\"fix\": \"export it\"}, "
      "{\"id\": \"source-file\", \"result\": \"fail\", \"detail\": "
      "\"no file at C:\\\\Caf\\u00e9 \\\"\\u043a\\\" \\ud83d\\udcf7\\u0009.dll\", "
      "\"fix\": \"install it\"}, "
      "{\"id\": \"source-access\", \"result\": \"skipped\", \"detail\": \"no source file\", "
      "\"fix\": \"\"}]}\r\n");
}

// Row 2, the failed one, is left out: a warning and a skipped check leave the result at "ok". The
// expected opening is 28 characters long, which is where substr cuts.
TEST(Printers, JsonResultIsOkWithWarningsAndNothingElse) {
  EXPECT_EQ(RenderJson({kResults[0], kResults[1], kResults[3]}).substr(0, 28),
            "{\"result\": \"ok\", \"checks\": [");
  // No checks at all still give a complete object, an empty array and the line end.
  EXPECT_EQ(RenderJson({}), "{\"result\": \"ok\", \"checks\": []}\r\n");
}

// A zone of -1 expects that the content yields no usable zone.
struct ZoneRow {
  const char* name;
  std::string content;
  int zone;
};

// Rows print as their names in test listings.
void PrintTo(const ZoneRow& row, std::ostream* out) {
  *out << row.name;
}

// As some tools write the stream: UTF-16 with a byte order mark.
std::string Utf16(const std::string& text) {
  // The mark FF FE announces little-endian units, so each character's own byte comes first and a
  // zero byte follows. This widening holds for ASCII text only.
  std::string bytes = "\xFF\xFE";
  for (const char unit : text) {
    bytes += unit;
    // Appended as a char, because the string literal "\0" would add nothing.
    bytes += '\0';
  }
  return bytes;
}

class ZoneIdentifier : public testing::TestWithParam<ZoneRow> {};

TEST_P(ZoneIdentifier, IsReadAsAUnit) {
  EXPECT_EQ(ZoneOfIdentifier(GetParam().content), GetParam().zone);
}

// A value counts only as a whole number in range: "3a" is not read as 3, and 99999999999, too
// large for 32 bits, gives -1. The key must stand under its own section, and a later ZoneId
// replaces an earlier one.
INSTANTIATE_TEST_SUITE_P(
    Doctor, ZoneIdentifier,
    testing::Values(
        ZoneRow{"Internet", "[ZoneTransfer]\r\nZoneId=3\r\n", 3},
        ZoneRow{"RestrictedWithUrls",
                "[ZoneTransfer]\r\nZoneId=4\r\nReferrerUrl=https://x/\r\nHostUrl=https://x/a\r\n",
                4},
        ZoneRow{"LocalMachine", "[ZoneTransfer]\nZoneId=0", 0},
        ZoneRow{"SpacesAndCase", "  [zonetransfer]  \r\n  zoneid = 3  \r\n", 3},
        ZoneRow{"Utf16WithByteOrderMark", Utf16("[ZoneTransfer]\r\nZoneId=3\r\n"), 3},
        ZoneRow{"OtherSectionOnly", "[Other]\r\nZoneId=3\r\n", -1},
        ZoneRow{"AfterAnotherSection", "[ZoneTransfer]\r\n[Other]\r\nZoneId=3\r\n", -1},
        ZoneRow{"NotANumber", "[ZoneTransfer]\r\nZoneId=3a\r\n", -1}, ZoneRow{"Empty", "", -1},
        ZoneRow{"NoValue", "[ZoneTransfer]\r\nZoneId=\r\n", -1},
        ZoneRow{"HugeNumber", "[ZoneTransfer]\r\nZoneId=99999999999\r\n", -1},
        ZoneRow{"LastOneCounts", "[ZoneTransfer]\r\nZoneId=1\r\nZoneId=3\r\n", 3}),
    CaseName());

}  // namespace
