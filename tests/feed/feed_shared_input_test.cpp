// The feed host's shared input: the app writes frames into a section the
// feed host made and names before READY; standard input only ties the
// camera to the app. Whatever the app writes there, right or wrong, at
// worst shows in its own camera.
#include <aclapi.h>
#include <sddl.h>

#include <regex>

#include "FeedFixture.h"

namespace {

const std::vector<std::wstring> kShared = {L"--input", L"shared"};

// StartBoth brings the host, the section and the consumer up in that order, and the tests then
// publish through input_ and look at what consumer_ receives.
class SharedFeed : public FeedTest {
 protected:
  // A feed host with the shared input, its section opened, and a consumer
  // of its slot streaming 640x480 in the given format.
  void StartBoth(const std::wstring& format, UINT32 width, UINT32 height,
                 const GUID& subtype = MFVideoFormat_NV12) {
    ASSERT_TRUE(feed_.Start(L"Shared", format,
                            std::to_wstring(width) + L"x" + std::to_wstring(height), kShared));
    ASSERT_TRUE(feed_.WaitReady(&slot_));
    // The first line is the INPUT line. It is printed before READY, so once WaitReady has returned
    // it is there to be read.
    ASSERT_TRUE(input_.Open(feed_.Lines(1)[0]));
    consumer_ = std::make_unique<SlotConsumer>(module_, slot_);
    ASSERT_EQ(consumer_->Status(), S_OK);
    ASSERT_TRUE(consumer_->Start(subtype, 640, 480));
    // The lines are INPUT, READY and one more that comes when a consumer attaches. Waiting for the
    // third means that what a test publishes next has a consumer to reach.
    ASSERT_EQ(feed_.Lines(3).size(), 3u) << "the consumer did not attach";
  }
  void TearDown() override {
    // Members are otherwise destroyed only after TearDown has run. The consumer was made from the
    // fixture's module_, so it is let go before the base cleans up.
    consumer_.reset();
    FeedTest::TearDown();
  }
  // Ends the input; the feed host must end as it does with the pipe.
  void ExpectCleanEnd() {
    feed_.Process().CloseInput();
    DWORD status = 0;
    ASSERT_TRUE(feed_.Process().WaitForExit(30000, &status));
    EXPECT_EQ(status, 0u);
    // An empty standard error also limits the sizes a test may use: one that the camera cannot
    // offer as its own type would leave a note here.
    EXPECT_EQ(feed_.Process().Errors(), "");
  }

  FeedHost feed_;
  CLSID slot_ = {};
  SharedInput input_;
  std::unique_ptr<SlotConsumer> consumer_;
};

TEST_F(FeedTest, SharedInputIsNamedOnTheLineBeforeReady) {
  FeedHost first, second;
  ASSERT_TRUE(first.Start(L"One", L"bgra", L"64x48", kShared));
  ASSERT_TRUE(second.Start(L"Two", L"i420", L"64x48", kShared));
  CLSID slot = {};
  ASSERT_TRUE(first.WaitReady(&slot));
  ASSERT_TRUE(second.WaitReady(&slot));
  // The parts captured are the host's process id, 32 hex digits and the bytes in one frame; the 3
  // between them is the number of buffers.
  const std::regex line(R"(INPUT Local\\QuillmereFeedInput-(\d+)-([0-9a-f]{32}) 3 (\d+))");
  std::smatch one, two;
  const std::string firstLine = first.Lines(1)[0], secondLine = second.Lines(1)[0];
  ASSERT_TRUE(std::regex_match(firstLine, one, line)) << firstLine;
  ASSERT_TRUE(std::regex_match(secondLine, two, line)) << secondLine;
  EXPECT_EQ(one[1], std::to_string(first.Process().ProcessId()));
  // 64 * 48 * 4 for bgra; the i420 feed on the next line needs 64 * 48 * 3 / 2 = 4608.
  EXPECT_EQ(one[3], "12288");
  EXPECT_EQ(two[3], "4608");
  // The hex part has to differ from host to host, not just the process id.
  EXPECT_NE(one[2], two[2]);
  // The header says the same, and each buffer is a whole frame.
  SharedInput input;
  ASSERT_TRUE(input.Open(firstLine));
  // With no frame published, the word still has the value that both sides start from.
  EXPECT_EQ(input.Header()->exchange, feed::kFirstExchangeWord);
}

TEST_F(FeedTest, SharedInputIsTheUsersAlone) {
  FeedHost feed;
  ASSERT_TRUE(feed.Start(L"Secure", L"gray", L"8x8", kShared));
  CLSID slot = {};
  ASSERT_TRUE(feed.WaitReady(&slot));
  SharedInput input;
  ASSERT_TRUE(input.Open(feed.Lines(1)[0]));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  CloseHandle(token);
  // Points into buffer, where GetTokenInformation put the SID behind the TOKEN_USER, so it stays
  // valid after the token is closed but not beyond the buffer.
  const PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;

  // READ_CONTROL is all that reading a descriptor takes. The entry checked below does not grant
  // it; Windows gives it to the owner of an object regardless, so opening works because the user
  // owns both.
  struct Object {
    const char* what;
    HANDLE handle;
    ACCESS_MASK granted;  // what the app opens it for, and no more
  } objects[] = {
      {"section", OpenFileMappingW(READ_CONTROL, FALSE, input.Name().c_str()),
       SECTION_MAP_READ | SECTION_MAP_WRITE},
      {"event", OpenEventW(READ_CONTROL, FALSE, (input.Name() + feed::kInputEventSuffix).c_str()),
       EVENT_MODIFY_STATE},
  };
  for (const Object& object : objects) {
    ASSERT_NE(object.handle, nullptr) << object.what << ": " << GetLastError();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    // owner and dacl point into descriptor, so it is freed only at the end of the loop body, while
    // the handle can be closed straight away.
    ASSERT_EQ(GetSecurityInfo(object.handle, SE_KERNEL_OBJECT,
                              DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS))
        << object.what;
    CloseHandle(object.handle);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // A protected list takes in no inherited entries, so the single entry counted below is the
    // whole of it.
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << object.what;
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(EqualSid(owner, user)) << object.what;
    // A null list would give everyone full access, the opposite of an empty one, so it has to be
    // ruled out before the entries are counted.
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1u) << object.what << ": the user's entry and no other";
    ACE_HEADER* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
    ASSERT_EQ(ace->AceType, ACCESS_ALLOWED_ACE_TYPE);
    const ACCESS_ALLOWED_ACE* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored inside the entry and SidStart is its first DWORD, so the address of that
    // field is the address of the SID.
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), user)) << object.what;
    // Equality, so a right too many fails just as a missing one does.
    EXPECT_EQ(allowed->Mask, object.granted) << object.what << ": 0x" << std::hex << allowed->Mask;
    LocalFree(descriptor);
  }
}

struct SharedColour {
  const char* name;
  const wchar_t* format;
  // Red, green and blue for the RGB layouts whatever their byte order, as bgra_red shows with 255,
  // 0, 0. The nv12 row gives Y, U and V instead: 145, 54, 34 is green in BT.601 limited range.
  BYTE a, b, c;
  Yuv expected;
};

void PrintTo(const SharedColour& colour, std::ostream* out) {
  *out << colour.name;
}

// SharedFeed is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SharedColourTest : public SharedFeed, public ::testing::WithParamInterface<SharedColour> {};

TEST_P(SharedColourTest, FramesFromTheSectionArriveInTheirColours) {
  const SharedColour& colour = GetParam();
  // 320x240 has the same 4:3 shape as the consumer's 640x480, so the picture doubles in size and
  // fills the frame with no bars, and every point below must have the colour.
  StartBoth(colour.format, 320, 240, MFVideoFormat_YUY2);
  input_.Publish(SolidFrame(colour.format, 320, 240, colour.a, colour.b, colour.c));
  Picture picture;
  ASSERT_TRUE(consumer_->Until(colour.expected, &picture));
  // An odd step lands on even and odd rows and columns alike, so both pixels of a YUY2 pair get
  // looked at without reading the whole frame.
  for (UINT32 y = 0; y < 480; y += 7) {
    for (UINT32 x = 0; x < 640; x += 7) {
      ASSERT_TRUE(Near(picture.At(x, y), colour.expected)) << "at " << x << "," << y;
    }
  }
  EXPECT_EQ(consumer_->Errors(), std::vector<HRESULT>());
  ExpectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(Table, SharedColourTest,
                         ::testing::Values(SharedColour{"bgra_red", L"bgra", 255, 0, 0, kRed},
                                           SharedColour{"rgb24_blue", L"rgb24", 0, 0, 255, kBlue},
                                           SharedColour{"gray_black", L"gray", 0, 0, 0, kBlack},
                                           SharedColour{"nv12_green", L"nv12", 145, 54, 34,
                                                        kGreen}),
                         CaseName());

TEST_F(SharedFeed, AFrameNotYetTakenIsReplacedByTheNext) {
  StartBoth(L"bgra", 64, 48);
  input_.Publish(SolidFrame(L"bgra", 64, 48, 0, 255, 0));
  Picture picture;
  ASSERT_TRUE(consumer_->Until(kGreen, &picture));
  // Published without waking the feed host, the red frame is still in the
  // word when the blue one replaces it, and the writer learns so at once.
  EXPECT_FALSE(input_.Publish(SolidFrame(L"bgra", 64, 48, 255, 0, 0), false));
  EXPECT_TRUE(input_.Publish(SolidFrame(L"bgra", 64, 48, 0, 0, 255), false));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(consumer_->Next(&picture));
    EXPECT_TRUE(Near(picture.At(320, 240), kGreen)) << "nothing new without the event";
  }
  input_.Wake();
  const ULONGLONG deadline = GetTickCount64() + 10000;
  bool blue = false;
  // Green may still come for a few frames after the wake, so the loop waits for blue and fails
  // only on red.
  while (!blue && GetTickCount64() < deadline) {
    ASSERT_TRUE(consumer_->Next(&picture));
    const Yuv seen = picture.At(320, 240);
    EXPECT_FALSE(IsNear(seen, kRed)) << "the replaced frame was shown";
    blue = IsNear(seen, kBlue);
  }
  EXPECT_TRUE(blue);
  ExpectCleanEnd();
}

TEST_F(SharedFeed, StandardInputCarriesNoFramesButStillEndsTheCamera) {
  StartBoth(L"rgb24", 64, 48);
  input_.Publish(SolidFrame(L"rgb24", 64, 48, 0, 0, 255));
  Picture picture;
  ASSERT_TRUE(consumer_->Until(kBlue, &picture));
  // A red frame's bytes, and half of another, on standard input: ignored.
  std::vector<BYTE> red = SolidFrame(L"rgb24", 64, 48, 255, 0, 0);
  // 64 * 48 * 3 = 9216 bytes grow to 13824, the added half being zeros. A host that read frames
  // from here would show red, and at the end would note the part left over, which ExpectCleanEnd
  // does not allow.
  red.resize(red.size() * 3 / 2, 0);
  ASSERT_TRUE(feed_.Write(red));
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(consumer_->Next(&picture));
    EXPECT_TRUE(Near(picture.At(320, 240), kBlue)) << "frame " << i;
  }
  ExpectCleanEnd();
  // Lines are counted again after the exit, so nothing was added to standard output on the way
  // out.
  EXPECT_EQ(feed_.Lines(3).size(), 3u);
}

// What a hostile or broken app may do to the section.
struct Vandalism {
  const char* name;
  // A plain function pointer, which is enough because the lambdas in the table capture nothing.
  void (*spoil)(SharedInput& input);
};

void PrintTo(const Vandalism& vandalism, std::ostream* out) {
  *out << vandalism.name;
}

void SetWord(SharedInput& input, LONG word) {
  // Interlocked because the feed host, another process, may exchange the same word at that moment.
  // The wake then makes it look at the new value at once.
  InterlockedExchange(&input.Header()->exchange, word);
  input.Wake();
}

// Buffers are counted from 0 and there are three, so 3 names one that does not exist, and -1 sets
// every bit of the word.
const Vandalism kVandalism[] = {
    {"word_names_a_fourth_buffer", [](SharedInput& in) { SetWord(in, 3 | feed::kFresh); }},
    {"word_all_ones", [](SharedInput& in) { SetWord(in, -1); }},
    {"word_names_the_buffer_the_host_holds",
     [](SharedInput& in) { SetWord(in, feed::kFirstReaderBuffer | feed::kFresh); }},
    {"header_overwritten",
     [](SharedInput& in) {
       // Stops short of the exchange word, so the word stays valid while all the header fields
       // before it are ruined.
       memset(in.Header(), 0xFF, offsetof(feed::InputHeader, exchange));
       in.Wake();
     }},
    {"every_byte_overwritten",
     [](SharedInput& in) {
       // Covers the header, the exchange word and all the buffers. The length is worked out before
       // the first byte is overwritten.
       memset(in.Header(), 0xA5, feed::InputSectionBytes(in.FrameBytes(), in.BufferCount()));
       in.Wake();
     }},
    {"woken_again_and_again",
     [](SharedInput& in) {
       // The word is left alone, so each wake finds no new frame.
       for (int i = 0; i < 10000; ++i) in.Wake();
     }},
};

class SharedVandalismTest : public SharedFeed, public ::testing::WithParamInterface<Vandalism> {};

TEST_P(SharedVandalismTest, TheFeedHostServesOnAndEndsCleanly) {
  StartBoth(L"bgra", 64, 48);
  input_.Publish(SolidFrame(L"bgra", 64, 48, 255, 0, 0));
  Picture picture;
  ASSERT_TRUE(consumer_->Until(kRed, &picture));
  GetParam().spoil(input_);
  // Only the arrival of frames is asserted, not their colour, since the damage may show in the
  // picture.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(consumer_->Next(&picture));
  ASSERT_TRUE(feed_.Process().StillRunningAfter(100));
  // An app that writes the word right again is served again.
  InterlockedExchange(&input_.Header()->exchange, feed::kFirstExchangeWord);
  const ULONGLONG deadline = GetTickCount64() + 10000;
  bool blue = false;
  while (!blue && GetTickCount64() < deadline) {
    // Published anew on each pass, so the test asks that the feed recovers within ten seconds and
    // not that one particular frame gets through.
    input_.Publish(SolidFrame(L"bgra", 64, 48, 0, 0, 255));
    ASSERT_TRUE(consumer_->Next(&picture));
    blue = IsNear(picture.At(320, 240), kBlue);
  }
  EXPECT_TRUE(blue) << "a good frame after the damage never came";
  // The consumer must have seen no error at any time, during the damage included.
  EXPECT_EQ(consumer_->Errors(), std::vector<HRESULT>());
  ExpectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(Table, SharedVandalismTest, ::testing::ValuesIn(kVandalism), CaseName());

}  // namespace
