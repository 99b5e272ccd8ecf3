// The feed host's own contract: its arguments, its lines, its slots and
// the end of its input.
#include "FeedFixture.h"

#include "SimulatedPlatform.h"

namespace {

// Compared byte for byte with what the host prints, CR LF included, so a change to the host's
// usage text or to its list of formats has to be made here as well.
const std::string kUsage =
    "usage: QuillmereFeed [--input pipe|shared] <friendly name> "
    "<bgra|rgba|bgr24|rgb24|gray|i420|nv12|yuy2> <width>x<height>[@<fps>]\r\n";

const std::string kFormats = "bgra, rgba, bgr24, rgb24, gray, i420, nv12, yuy2";
// Stops just before the number, and each case adds its own ending, "1 argument" or "4 arguments",
// so the singular is checked along with the plural.
const std::string kCount =
    "expected a friendly name, a format and a size, after --input pipe|shared if given; got ";
// Starts with the quote that closes the refused text. A case writes the opening part itself: "the
// size \"640" followed by this gives: the size "640" is not <width>x<height>..., and an empty size
// leaves two quotes side by side.
const std::string kForm =
    "\" is not <width>x<height>[@<fps>]: decimal numbers with no leading zero, the sides joined "
    "by a small x";

// A command line the feed host refuses, and the line before the usage that
// says why.
struct BadArguments {
  const char* name;
  // What follows the program's path on the command line. The count in a refusal takes in all of
  // these, --input and its kind included, which is why input_twice expects 7.
  std::vector<std::wstring> arguments;
  // Only the text between the "QuillmereFeed: " prefix and the line end; the test adds both.
  std::string problem;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const BadArguments& arguments, std::ostream* out) {
  *out << arguments.name;
}

class FeedArgumentTest : public ::testing::TestWithParam<BadArguments> {};

TEST_P(FeedArgumentTest, ProblemAndUsageOnStandardErrorNothingOnStandardOutputExitTwo) {
  HostLaunch launch;
  launch.executable = FeedHostPath();
  launch.arguments = GetParam().arguments;
  HostProcess feed;
  ASSERT_TRUE(feed.Start(launch));
  DWORD status = 0;
  // The exit is awaited before the streams are compared, since after it the host can add nothing
  // to either of them.
  ASSERT_TRUE(feed.WaitForExit(30000, &status));
  EXPECT_EQ(status, 2u);
  EXPECT_EQ(feed.Output(), "");
  // Equality, not a search: one problem line, then the usage, and nothing else. Arguments with
  // several faults must therefore report just the first one found.
  EXPECT_EQ(feed.Errors(), "QuillmereFeed: " + GetParam().problem + "\r\n" + kUsage);
}

// Several rows fix the order of the checks. 0x0 reports the width, so width comes before height;
// 7681x481 for nv12 reports the range, so range comes before evenness; 640x481@200 reports the odd
// height, so the size comes before the rate. "--input cam bgra 8x8" is refused for its count of 4,
// not for an unknown input "cam". The value 99999999999 does not fit in 32 bits, yet the message
// must repeat it in full, so the host cannot let it wrap or clamp it.
INSTANTIATE_TEST_SUITE_P(
    Table, FeedArgumentTest,
    ::testing::Values(
        BadArguments{"none", {}, kCount + "0 arguments"},
        BadArguments{"one", {L"cam"}, kCount + "1 argument"},
        BadArguments{"two", {L"cam", L"bgra"}, kCount + "2 arguments"},
        BadArguments{"four", {L"cam", L"bgra", L"640x480", L"more"}, kCount + "4 arguments"},
        BadArguments{
            "empty_name", {L"", L"bgra", L"640x480"}, "the friendly name must not be empty"},
        BadArguments{"name_too_long",
                     {std::wstring(4097, L'n'), L"bgra", L"640x480"},
                     "the friendly name must be at most 4096 UTF-16 code units; it is 4097"},
        BadArguments{"unknown_format",
                     {L"cam", L"argb", L"640x480"},
                     "unknown format \"argb\": use one of " + kFormats},
        BadArguments{"format_in_capitals",
                     {L"cam", L"BGRA", L"640x480"},
                     "unknown format \"BGRA\": use one of " + kFormats},
        BadArguments{"zero_size",
                     {L"cam", L"bgra", L"0x0"},
                     "the size \"0x0\": width must be from 1 to 7680; it is 0"},
        BadArguments{"zero_height",
                     {L"cam", L"bgra", L"640x0"},
                     "the size \"640x0\": height must be from 1 to 7680; it is 0"},
        BadArguments{"too_wide",
                     {L"cam", L"bgra", L"99999x1"},
                     "the size \"99999x1\": width must be from 1 to 7680; it is 99999"},
        BadArguments{"too_tall",
                     {L"cam", L"gray", L"640x7681"},
                     "the size \"640x7681\": height must be from 1 to 7680; it is 7681"},
        BadArguments{"far_too_wide",
                     {L"cam", L"bgra", L"99999999999x480"},
                     "the size \"99999999999x480\": width must be from 1 to 7680; it is "
                     "99999999999"},
        BadArguments{"odd_width_for_i420",
                     {L"cam", L"i420", L"641x480"},
                     "the size \"641x480\": width must be even for i420; it is 641"},
        BadArguments{"odd_height_for_nv12",
                     {L"cam", L"nv12", L"640x481"},
                     "the size \"640x481\": height must be even for nv12; it is 481"},
        BadArguments{"odd_width_for_yuy2",
                     {L"cam", L"yuy2", L"639x480"},
                     "the size \"639x480\": width must be even for yuy2; it is 639"},
        BadArguments{"too_wide_before_odd",
                     {L"cam", L"nv12", L"7681x481"},
                     "the size \"7681x481\": width must be from 1 to 7680; it is 7681"},
        BadArguments{"no_x", {L"cam", L"bgra", L"640"}, "the size \"640" + kForm},
        BadArguments{"capital_x", {L"cam", L"bgra", L"1280X720"}, "the size \"1280X720" + kForm},
        BadArguments{"leading_zero", {L"cam", L"bgra", L"0640x480"}, "the size \"0640x480" + kForm},
        BadArguments{
            "leading_zero_height", {L"cam", L"bgra", L"640x00480"}, "the size \"640x00480" + kForm},
        BadArguments{"double_zero", {L"cam", L"bgra", L"00x480"}, "the size \"00x480" + kForm},
        BadArguments{"sign", {L"cam", L"bgra", L"+640x480"}, "the size \"+640x480" + kForm},
        BadArguments{"space", {L"cam", L"bgra", L"640 x480"}, "the size \"640 x480" + kForm},
        BadArguments{"trailing", {L"cam", L"bgra", L"640x480p"}, "the size \"640x480p" + kForm},
        BadArguments{"two_x", {L"cam", L"bgra", L"640x480x2"}, "the size \"640x480x2" + kForm},
        BadArguments{"empty_size", {L"cam", L"bgra", L""}, "the size \"" + kForm},
        BadArguments{"rate_zero",
                     {L"cam", L"bgra", L"640x480@0"},
                     "the size \"640x480@0\": the rate must be from 1 to 120; it is 0"},
        BadArguments{"rate_too_high",
                     {L"cam", L"bgra", L"640x480@121"},
                     "the size \"640x480@121\": the rate must be from 1 to 120; it is 121"},
        BadArguments{"rate_far_too_high",
                     {L"cam", L"bgra", L"640x480@99999999999"},
                     "the size \"640x480@99999999999\": the rate must be from 1 to 120; it is "
                     "99999999999"},
        BadArguments{"rate_empty", {L"cam", L"bgra", L"640x480@"}, "the size \"640x480@" + kForm},
        BadArguments{"rate_leading_zero",
                     {L"cam", L"bgra", L"640x480@060"},
                     "the size \"640x480@060" + kForm},
        BadArguments{"rate_fraction",
                     {L"cam", L"bgra", L"640x480@29.97"},
                     "the size \"640x480@29.97" + kForm},
        BadArguments{
            "rate_without_size", {L"cam", L"bgra", L"640@60"}, "the size \"640@60" + kForm},
        BadArguments{
            "two_rates", {L"cam", L"bgra", L"640x480@30@60"}, "the size \"640x480@30@60" + kForm},
        BadArguments{"odd_before_rate",
                     {L"cam", L"nv12", L"640x481@200"},
                     "the size \"640x481@200\": height must be even for nv12; it is 481"},
        BadArguments{"unknown_input",
                     {L"--input", L"file", L"cam", L"bgra", L"8x8"},
                     "unknown input \"file\": use pipe or shared"},
        BadArguments{"input_in_capitals",
                     {L"--input", L"SHARED", L"cam", L"bgra", L"8x8"},
                     "unknown input \"SHARED\": use pipe or shared"},
        BadArguments{
            "input_without_kind", {L"--input", L"cam", L"bgra", L"8x8"}, kCount + "4 arguments"},
        BadArguments{"input_after_the_size",
                     {L"cam", L"bgra", L"8x8", L"--input", L"shared"},
                     kCount + "5 arguments"},
        BadArguments{"input_twice",
                     {L"--input", L"shared", L"--input", L"shared", L"cam", L"bgra", L"8x8"},
                     kCount + "7 arguments"},
        BadArguments{"shared_odd_nv12",
                     {L"--input", L"shared", L"cam", L"nv12", L"63x48"},
                     "the size \"63x48\": width must be even for nv12; it is 63"},
        BadArguments{"shared_empty_name",
                     {L"--input", L"shared", L"", L"bgra", L"8x8"},
                     "the friendly name must not be empty"}),
    CaseName());

// Sizes at the edges that are fine: odd sizes for the RGB layouts, the
// largest side, the rates at each end. A size the camera cannot offer as a
// type of its own is noted, with what it offers instead.
struct GoodSize {
  const char* name;
  const wchar_t* format;
  const wchar_t* size;
  // Handed to Start apart from the name, format and size; empty leaves the input kind unsaid,
  // which the host must accept.
  std::vector<std::wstring> options;
  // Everything expected on standard error, line end included. Empty means that the camera offers
  // the size as a type of its own and the host has nothing to say.
  std::string note;
};

// Builds the whole note, prefix and CR LF included. The rates follow the feed's own: 641x479 with
// no rate given expects "30", while 641x479@60 expects "60 and 30".
std::string NoOwnType(const std::string& size, const std::string& why,
                      const std::string& rates = "30") {
  return "QuillmereFeed: the camera offers no type of " + size + ", which is " + why +
         ": it offers 1280x720, 1920x1080 and 640x480 at " + rates +
         " frames a second, NV12 and YUY2, and each frame is scaled to fit the one a consumer "
         "chooses\r\n";
}
const std::string kOdd = "odd on a side";
// The limit is on the sides, not on the area: 7680x2 has only 15360 pixels and still counts as
// large, while 3840x2160 and 2160x3840 are both within it. One step of 2 beyond, 3842x2160 or
// 2162x3840, is over.
const std::string kLarge = "larger than 3840x2160 either way up";

void PrintTo(const GoodSize& size, std::ostream* out) {
  *out << size.name;
}

class FeedSizeTest : public ::testing::TestWithParam<GoodSize> {};

TEST_P(FeedSizeTest, StartsAndEndsWithItsInput) {
  FeedHost feed;
  ASSERT_TRUE(feed.Start(L"Feed", GetParam().format, GetParam().size, GetParam().options));
  CLSID slot = {};
  ASSERT_TRUE(feed.WaitReady(&slot));
  // No frame is ever written here, so this also shows that an input that ends before its first
  // frame is a normal end with status 0.
  feed.Process().CloseInput();
  DWORD status = 0;
  ASSERT_TRUE(feed.Process().WaitForExit(30000, &status));
  EXPECT_EQ(status, 0u);
  // The note is not a refusal: the host has already said READY and exits with 0, and the note is
  // all that it leaves on standard error.
  EXPECT_EQ(feed.Process().Errors(), GetParam().note);
}

// The largest rows are costly: one rgb24 frame of 7680x7680 takes 7680 * 7680 * 3 = 176947200
// bytes, and the shared input needs room for three such buffers. The shared rows expect the same
// notes as the pipe rows, since the note depends on the size and rate and not on the way frames
// come in.
INSTANTIATE_TEST_SUITE_P(
    Table, FeedSizeTest,
    ::testing::Values(
        GoodSize{"odd_bgra", L"bgra", L"641x479", {}, NoOwnType("641x479", kOdd)},
        GoodSize{"odd_gray", L"gray", L"1x1", {}, NoOwnType("1x1", kOdd)},
        GoodSize{"largest_rgb24", L"rgb24", L"7680x7680", {}, NoOwnType("7680x7680", kLarge)},
        GoodSize{"largest_yuy2", L"yuy2", L"7680x2", {}, NoOwnType("7680x2", kLarge)},
        GoodSize{"largest_own_type", L"nv12", L"3840x2160", {}, ""},
        GoodSize{"largest_own_type_upright", L"nv12", L"2160x3840@60", {}, ""},
        GoodSize{"just_too_wide", L"nv12", L"3842x2160", {}, NoOwnType("3842x2160", kLarge)},
        GoodSize{
            "just_too_tall_upright", L"nv12", L"2162x3840", {}, NoOwnType("2162x3840", kLarge)},
        GoodSize{"slowest", L"bgra", L"8x8@1", {}, ""},
        GoodSize{"fastest", L"bgra", L"8x8@120", {}, ""},
        GoodSize{"odd_at_60", L"bgra", L"641x479@60", {}, NoOwnType("641x479", kOdd, "60 and 30")},
        GoodSize{"pipe_named", L"bgra", L"8x8", {L"--input", L"pipe"}, ""},
        GoodSize{
            "shared_odd_gray", L"gray", L"1x1", {L"--input", L"shared"}, NoOwnType("1x1", kOdd)},
        GoodSize{"shared_largest_rgb24",
                 L"rgb24",
                 L"7680x7680",
                 {L"--input", L"shared"},
                 NoOwnType("7680x7680", kLarge)}),
    CaseName());

// The accepting side of the limit: 4096 units start a camera, and the name_too_long row above
// shows 4097 being refused.
TEST(FeedHostTest, TheLongestFriendlyNameIsTaken) {
  FeedHost feed;
  ASSERT_TRUE(feed.Start(std::wstring(4096, L'n'), L"bgra", L"8x8"));
  CLSID slot = {};
  ASSERT_TRUE(feed.WaitReady(&slot));
  feed.Process().CloseInput();
  DWORD status = 0;
  ASSERT_TRUE(feed.Process().WaitForExit(30000, &status));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(feed.Process().Errors(), "");
}

TEST(FeedHostTest, ReadyNamesASlotAndTheEndOfInputEndsTheCamera) {
  FeedHost feed;
  ASSERT_TRUE(feed.Start(L"My Feed", L"bgra", L"4x2"));
  CLSID slot = {};
  ASSERT_TRUE(feed.WaitReady(&slot));
  // Three whole frames, then half of a fourth.
  std::vector<BYTE> frames(4 * 2 * 4 * 3 + 16, 0x40);
  // A bgra frame of 4x2 is 4 * 2 * 4 = 32 bytes, so the 112 bytes written are 96 for three frames
  // and 16 over.
  ASSERT_TRUE(feed.Write(frames));
  feed.Process().CloseInput();
  DWORD status = 0;
  ASSERT_TRUE(feed.Process().WaitForExit(30000, &status));
  EXPECT_EQ(status, 0u);
  const std::string output = feed.Process().Output();
  EXPECT_EQ(output.substr(0, 6), "READY ");
  // "READY " is 6 characters, a class id in braces is 38 and CR LF is 2, so 46 in all. The exact
  // size also shows that nothing else went to standard output, even though a part of a frame was
  // dropped.
  EXPECT_EQ(output.size(), 6 + 38 + 2u) << output;
  // The two numbers are the bytes left over and the size of a whole frame. The cut frame earns a
  // note but does not change the exit status from 0.
  EXPECT_EQ(feed.Process().Errors(),
            "QuillmereFeed: input ended inside a frame; dropped its 16 of 32 bytes\r\n");
}

TEST(FeedHostTest, WholeFramesToTheEndLeaveNoNote) {
  FeedHost feed;
  ASSERT_TRUE(feed.Start(L"My Feed", L"i420", L"4x2"));
  CLSID slot = {};
  ASSERT_TRUE(feed.WaitReady(&slot));
  // An i420 frame of 4x2 has 8 bytes of luma and two chroma planes of 2 bytes, 12 in all, so 60
  // bytes end exactly on a frame boundary.
  ASSERT_TRUE(feed.Write(std::vector<BYTE>(12 * 5, 0x80)));
  feed.Process().CloseInput();
  DWORD status = 0;
  ASSERT_TRUE(feed.Process().WaitForExit(30000, &status));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(feed.Process().Errors(), "");
}

TEST(FeedHostTest, EverySlotTakenIsAnErrorLineAndExitOne) {
  // Holds all eight hosts alive until the test ends; a host that went away early would free its
  // slot and let the ninth one start.
  std::vector<std::unique_ptr<FeedHost>> feeds;
  std::vector<CLSID> slots;
  for (int i = 0; i < 8; ++i) {
    feeds.push_back(std::make_unique<FeedHost>());
    ASSERT_TRUE(feeds.back()->Start(L"Feed " + std::to_wstring(i), L"gray", L"2x2"));
    CLSID slot = {};
    ASSERT_TRUE(feeds.back()->WaitReady(&slot)) << "feed " << i;
    // Compares with each slot handed out so far, so after the eighth feed every pair has been
    // checked.
    for (const CLSID& taken : slots) EXPECT_FALSE(IsEqualCLSID(taken, slot)) << "feed " << i;
    slots.push_back(slot);
  }
  FeedHost ninth;
  ASSERT_TRUE(ninth.Start(L"Ninth", L"gray", L"2x2"));
  // The ninth is not asked for READY: it has to end by itself, with its input still open.
  DWORD status = 0;
  ASSERT_TRUE(ninth.Process().WaitForExit(30000, &status));
  EXPECT_EQ(status, 1u);
  // The error line takes the place of READY on standard output, and standard error stays empty.
  // Status 1 tells this failure apart from status 2, which refused arguments give.
  EXPECT_EQ(ninth.Process().Output(), "ERROR 0x800700E7\r\n");
  EXPECT_EQ(ninth.Process().Errors(), "");

  // A slot given up is free again.
  feeds[3]->Process().CloseInput();
  // The old host must be gone before the next one starts, or all eight slots could still be taken
  // at that moment.
  ASSERT_TRUE(feeds[3]->Process().WaitForExit(30000, &status));
  FeedHost again;
  ASSERT_TRUE(again.Start(L"Again", L"gray", L"2x2"));
  CLSID slot = {};
  ASSERT_TRUE(again.WaitReady(&slot));
  // The other seven hosts still run, so the slot that feeds[3] gave up is the only one free and
  // the new host can get no other.
  EXPECT_TRUE(IsEqualCLSID(slot, slots[3]));
}

}  // namespace
