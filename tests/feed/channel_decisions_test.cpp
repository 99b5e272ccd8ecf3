// The channel's decisions that only Windows can show at work: which
// namespace a section goes in (the frame server runs in session 0, Wine
// runs everything in one session), and which feed hosts a source may take
// frames from (Wine runs every process as one user).
#include <windows.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CaseName.h"
#include "feed/FeedSlots.h"
#include "feed/HostOwner.h"
#include "feed/SectionName.h"
#include "feed/source/FeedFormats.h"

namespace {

// Checks how the feed's sections are named and which account may own a feed host's pipe, mostly
// through tables that pair inputs with expected results. Namespace and owner choices are compared
// as plain return values, with no section or pipe made. The collision cases work on real kernel
// objects: they occupy the first few names a counting namer will give, then let the section
// creator call that namer until it gets a free name or gives up.
struct NamespaceCase {
  const char* name;
  DWORD session;
  const wchar_t* expected;
};

class SectionNamespaceTest : public ::testing::TestWithParam<NamespaceCase> {};

TEST_P(SectionNamespaceTest, IsGlobalOnlyFromSessionZero) {
  EXPECT_STREQ(feed::SectionNamespace(GetParam().session), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SectionNamespaceTest,
                         ::testing::Values(NamespaceCase{"frame_server", 0, L"Global\\"},
                                           NamespaceCase{"first_user", 1, L"Local\\"},
                                           NamespaceCase{"another_user", 2, L"Local\\"},
                                           NamespaceCase{"remote_desktop", 0xFFFF, L"Local\\"}),
                         CaseName());

TEST(SectionName, CarriesTheSlotAndEveryBitInHex) {
  // The bytes include values below 0x10 and above 0x7f, so a dropped leading zero or a
  // sign-extended byte would change the text: 0x00, 0x01, 0x7f, 0x80 must read 00017f80. The 7
  // passed in is expected as 8 in the name.
  const BYTE bits[16] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x10, 0x20, 0x30,
                         0x40, 0x50, 0x60, 0x70, 0xa0, 0xb0, 0xc0, 0xde};
  wchar_t name[feed::kSectionNameLength];
  feed::SectionNameOf(L"Global\\", 7, bits, name);
  EXPECT_STREQ(name, L"Global\\QuillmereFeed-8-00017f80ff10203040506070a0b0c0de");
}

// New each time, and in every one of its 32 digits: a name with fewer
// random bits than it shows would be that much easier to take first. Over
// 64 names a random digit keeps one value with a chance of 16^-63.
TEST(SectionName, IsNewEachTimeInEveryDigit) {
  constexpr int kNames = 64;
  std::vector<std::wstring> names;
  for (int n = 0; n < kNames; ++n) {
    wchar_t name[feed::kSectionNameLength];
    ASSERT_EQ(feed::NewSectionName(0, name), S_OK);
    names.push_back(name);
  }
  std::vector<std::wstring> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a name came twice";
  const size_t digits = names[0].size() - 32;
  for (size_t at = digits; at < names[0].size(); ++at) {
    bool varies = false;
    for (const std::wstring& name : names) varies = varies || name[at] != names[0][at];
    EXPECT_TRUE(varies) << "digit " << at - digits << " is " << static_cast<char>(names[0][at])
                        << " in every name";
  }
}

// A section name a connection sends, and whether the feed host of slot 8
// (or slot 1) opens it: each side of every boundary of the form its sources
// make.
struct SourceNameCase {
  const char* name;
  DWORD slot;
  std::wstring section;
  bool opened;
};

void PrintTo(const SourceNameCase& row, std::ostream* out) {
  *out << row.name;
}

const std::wstring kDigits = L"00017f80ff10203040506070a0b0c0de";  // 32

class SourceSectionNameTest : public ::testing::TestWithParam<SourceNameCase> {};

TEST_P(SourceSectionNameTest, IsOpenedOnlyInTheFormTheSlotsSourcesMake) {
  EXPECT_EQ(feed::IsSourceSectionName(GetParam().slot, GetParam().section.c_str()),
            GetParam().opened);
}

// The name with one digit replaced.
std::wstring WithDigit(wchar_t digit) {
  std::wstring digits = kDigits;
  digits[7] = digit;
  return L"Local\\QuillmereFeed-8-" + digits;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SourceSectionNameTest,
    ::testing::Values(
        SourceNameCase{"global", 7, L"Global\\QuillmereFeed-8-" + kDigits, true},
        SourceNameCase{"local", 7, L"Local\\QuillmereFeed-8-" + kDigits, true},
        SourceNameCase{"first_slot", 0, L"Global\\QuillmereFeed-1-" + kDigits, true},
        SourceNameCase{"another_slots", 7, L"Global\\QuillmereFeed-7-" + kDigits, false},
        SourceNameCase{"the_last_slots_in_the_first", 0, L"Global\\QuillmereFeed-8-" + kDigits,
                       false},
        SourceNameCase{"slot_zero", 0, L"Global\\QuillmereFeed-0-" + kDigits, false},
        SourceNameCase{"slot_with_a_leading_zero", 7, L"Global\\QuillmereFeed-08-" + kDigits,
                       false},
        SourceNameCase{"no_namespace", 7, L"QuillmereFeed-8-" + kDigits, false},
        SourceNameCase{"a_sessions_namespace", 7, L"Session\\1\\QuillmereFeed-8-" + kDigits, false},
        SourceNameCase{"namespace_in_lower_case", 7, L"global\\QuillmereFeed-8-" + kDigits, false},
        SourceNameCase{"a_path_below_the_namespace", 7, L"Global\\..\\QuillmereFeed-8-" + kDigits,
                       false},
        SourceNameCase{"another_prefix", 7, L"Global\\QuillmereFeeds-8-" + kDigits, false},
        SourceNameCase{"prefix_in_lower_case", 7, L"Global\\quillmerefeed-8-" + kDigits, false},
        SourceNameCase{"31_digits", 7, L"Global\\QuillmereFeed-8-" + kDigits.substr(1), false},
        SourceNameCase{"33_digits", 7, L"Global\\QuillmereFeed-8-" + kDigits + L"0", false},
        SourceNameCase{"no_digits", 7, L"Global\\QuillmereFeed-8-", false},
        SourceNameCase{"the_frame_events", 7, L"Global\\QuillmereFeed-8-" + kDigits + L"-frame",
                       false},
        SourceNameCase{"empty", 7, L"", false}, SourceNameCase{"digit_0", 7, WithDigit(L'0'), true},
        SourceNameCase{"digit_9", 7, WithDigit(L'9'), true},
        SourceNameCase{"digit_a", 7, WithDigit(L'a'), true},
        SourceNameCase{"digit_f", 7, WithDigit(L'f'), true},
        SourceNameCase{"below_0", 7, WithDigit(L'/'), false},
        SourceNameCase{"above_9", 7, WithDigit(L':'), false},
        SourceNameCase{"below_a", 7, WithDigit(L'`'), false},
        SourceNameCase{"above_f", 7, WithDigit(L'g'), false},
        SourceNameCase{"upper_case_a", 7, WithDigit(L'A'), false},
        SourceNameCase{"upper_case_f", 7, WithDigit(L'F'), false},
        SourceNameCase{"a_space", 7, WithDigit(L' '), false}),
    CaseName());

// The check and the names the feed source makes agree, in every slot,
// whatever the bits.
TEST(SourceSectionName, EveryNameASourceMakesIsOpenedInItsSlotAlone) {
  for (DWORD slot = 0; slot < feed::kSlotCount; ++slot) {
    for (int n = 0; n < 64; ++n) {
      wchar_t name[feed::kSectionNameLength];
      ASSERT_EQ(feed::NewSectionName(slot, name), S_OK);
      EXPECT_TRUE(feed::IsSourceSectionName(slot, name)) << ::testing::PrintToString(name);
      EXPECT_FALSE(feed::IsSourceSectionName((slot + 1) % feed::kSlotCount, name));
    }
  }
}

// How many names the namer has handed out, in turn; the case squats the
// first few.
int namesGiven = 0;

// The process id keeps test processes running at the same time off each other's names.
std::wstring NameNumber(int n) {
  return L"Local\\QuillmereFeedTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(n);
}

// Ignores the session. The post-increment makes namesGiven both the next number to give and the
// count given so far, which the test compares with namesTried.
HRESULT NextName(DWORD, wchar_t (&name)[feed::kSectionNameLength]) {
  wcscpy_s(name, NameNumber(namesGiven++).c_str());
  return S_OK;
}

// What holds a name already: an event, a section, or a section whose
// descriptor grants no one anything.
enum class Squatter { Event, Section, LockedSection };

HANDLE Squat(Squatter kind, const std::wstring& name) {
  // Events and sections share one set of names, so an event is enough to block a section of the
  // same name.
  if (kind == Squatter::Event) return CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  PSECURITY_DESCRIPTOR nobody = nullptr;
  SECURITY_ATTRIBUTES locked = {sizeof locked, nullptr, FALSE};
  if (kind == Squatter::LockedSection) {
    // D:P is a protected DACL with no entries, so later opens by name are denied, while the handle
    // from creation stays usable.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1, &nobody,
                                                              nullptr)) {
      return nullptr;
    }
    locked.lpSecurityDescriptor = nobody;
  }
  const HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nobody ? &locked : nullptr,
                                            PAGE_READWRITE, 0, 4096, name.c_str());
  // The section has its own copy of the descriptor by now, so the converted one can go.
  if (nobody) LocalFree(nobody);
  return section;
}

struct SquatCase {
  const char* name;
  Squatter squatter;
  // Names 0 to taken - 1 are occupied, so the first free one is number taken.
  int taken;
  HRESULT expected;
  int namesTried;
};

class SectionNameTakenTest : public ::testing::TestWithParam<SquatCase> {};

TEST_P(SectionNameTakenTest, IsTriedAgainAtOnceWithTheNextName) {
  const SquatCase& c = GetParam();
  // The counter outlives each case, so without this reset the namer would start past the squatted
  // names.
  namesGiven = 0;
  std::vector<HANDLE> squatters;
  for (int n = 0; n < c.taken; ++n) {
    const std::wstring name = NameNumber(n);
    // A name lasts only while a handle to its object is open, so these stay open until the
    // creation has been checked.
    squatters.push_back(Squat(c.squatter, name));
    ASSERT_NE(squatters.back(), nullptr) << GetLastError();
  }
  wchar_t name[feed::kSectionNameLength] = {};
  HANDLE section = nullptr;
  EXPECT_EQ(feed::CreateNamedSection(nullptr, 0, 65536, &NextName, name, &section), c.expected);
  EXPECT_EQ(namesGiven, c.namesTried);
  EXPECT_EQ(section != nullptr, SUCCEEDED(c.expected));
  if (section) {
    EXPECT_EQ(name, NameNumber(c.taken));
    CloseHandle(section);
  }
  for (HANDLE squatter : squatters) CloseHandle(squatter);
}

// With three names held, the fourth try gets number 3; with four held, no fifth name is asked for
// and the error shows the kind of clash. An event gives ERROR_INVALID_HANDLE, being another type
// of object, and a section gives ERROR_ALREADY_EXISTS.
INSTANTIATE_TEST_SUITE_P(Table, SectionNameTakenTest,
                         ::testing::Values(SquatCase{"free", Squatter::Event, 0, S_OK, 1},
                                           SquatCase{"an_event", Squatter::Event, 1, S_OK, 2},
                                           SquatCase{"a_section", Squatter::Section, 1, S_OK, 2},
                                           SquatCase{"a_section_this_user_cannot_open",
                                                     Squatter::LockedSection, 1, S_OK, 2},
                                           SquatCase{"three_in_a_row", Squatter::Event, 3, S_OK, 4},
                                           SquatCase{"four_in_a_row", Squatter::Event, 4,
                                                     HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), 4},
                                           SquatCase{"four_sections", Squatter::Section, 4,
                                                     HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), 4}),
                         CaseName());

struct OwnerCase {
  const char* name;
  const wchar_t* pinned;  // null: no host attached yet
  const wchar_t* owner;   // null: the pipe named none
  feed::HostOwnerDecision expected;
};

class HostOwnerTest : public ::testing::TestWithParam<OwnerCase> {};

// Returns the SID for use inside a call and also stores it in allocated, so the caller can
// LocalFree it afterwards. Null text gives a null SID, which stands for an absent host or owner.
PSID Sid(const wchar_t* text, PSID* allocated) {
  *allocated = nullptr;
  if (text && !ConvertStringSidToSidW(text, allocated)) ADD_FAILURE() << "bad SID in the table";
  return *allocated;
}

TEST_P(HostOwnerTest, KeepsToTheFirstHostsOwner) {
  PSID pinned = nullptr, owner = nullptr;
  const feed::HostOwnerDecision decision =
      feed::DecideHostOwner(Sid(GetParam().pinned, &pinned), Sid(GetParam().owner, &owner));
  EXPECT_EQ(decision, GetParam().expected);
  // LocalFree accepts null, so rows without a pinned or named owner need no check.
  LocalFree(pinned);
  LocalFree(owner);
}

// The two SIDs differ only in their last number, 1001 against 1002, so a comparison that stopped
// at the shared part would take B for A.
constexpr wchar_t kUserA[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr wchar_t kUserB[] = L"S-1-5-21-1004336348-1177238915-682003330-1002";

INSTANTIATE_TEST_SUITE_P(
    Table, HostOwnerTest,
    ::testing::Values(
        OwnerCase{"first_host", nullptr, kUserA, feed::HostOwnerDecision::Pin},
        OwnerCase{"same_user_again", kUserA, kUserA, feed::HostOwnerDecision::Same},
        // Fast user switching: B's feed host in the slot A's left.
        OwnerCase{"another_user", kUserA, kUserB, feed::HostOwnerDecision::Refuse},
        OwnerCase{"a_service", kUserA, L"S-1-5-19", feed::HostOwnerDecision::Refuse},
        OwnerCase{"administrators", kUserA, L"S-1-5-32-544", feed::HostOwnerDecision::Refuse},
        OwnerCase{"no_owner", kUserA, nullptr, feed::HostOwnerDecision::Refuse},
        OwnerCase{"no_owner_first", nullptr, nullptr, feed::HostOwnerDecision::Refuse}),
    CaseName());

// Which offers a source takes from a feed host, at each side of the rate's
// bounds, and with a side of nothing: one it does not take gives the
// standard types at 30 in place of the feed's own.
struct OfferCase {
  const char* name;
  UINT32 fps;
  bool valid;
  UINT32 width = 640, height = 480;
};

void PrintTo(const OfferCase& row, std::ostream* out) {
  *out << row.name;
}

class OfferTest : public ::testing::TestWithParam<OfferCase> {};

TEST_P(OfferTest, IsTakenWithinTheFeedsBounds) {
  const feed::FeedOffer offer = {feed::kChannelMagic, feed::kChannelVersion, GetParam().width,
                                 GetParam().height, GetParam().fps};
  EXPECT_EQ(feed::IsValidOffer(offer), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OfferTest,
    ::testing::Values(OfferCase{"none", 0, false}, OfferCase{"lowest", feed::kMinFeedRate, true},
                      OfferCase{"highest", feed::kMaxFeedRate, true},
                      OfferCase{"past_the_highest", feed::kMaxFeedRate + 1, false},
                      OfferCase{"no_width", 30, false, 0, 480},
                      OfferCase{"no_height", 30, false, 640, 0}),
    CaseName());

}  // namespace
