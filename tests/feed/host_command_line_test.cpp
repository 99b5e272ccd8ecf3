// The client's command line for the feed host, split back out as the
// platform's rules split it (CommandLineToArgvW, which follows the rules
// the feed host's C runtime uses for its wmain): every argument comes back
// whole, and whatever an app gives as a friendly name stays one argument.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "FeedHostProcess.h"

namespace {

// The arguments CommandLineToArgvW makes of `commandLine`, the program's
// name first.
std::vector<std::wstring> SplitBack(const std::wstring& commandLine) {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::wstring> arguments;
  if (!split) return arguments;
  for (int i = 0; i < count; ++i) arguments.emplace_back(split[i]);
  LocalFree(split);
  return arguments;
}

struct ArgumentCase {
  const char* name;
  std::wstring argument;
};

void PrintTo(const ArgumentCase& row, std::ostream* out) {
  *out << row.name;
}

class QuotedArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

// Between two others, as the friendly name comes between the program and
// the format: an argument that ran into its neighbour would show there.
TEST_P(QuotedArgumentTest, ComesBackWholeBetweenItsNeighbours) {
  using quillmere::detail::QuoteArgument;
  const std::wstring& argument = GetParam().argument;
  const std::wstring commandLine = QuoteArgument(L"C:\\Program Files\\Q\\QuillmereFeed.exe") +
                                   L" " + QuoteArgument(argument) + L" " + QuoteArgument(L"bgra");
  const std::vector<std::wstring> expected = {L"C:\\Program Files\\Q\\QuillmereFeed.exe", argument,
                                              L"bgra"};
  EXPECT_EQ(SplitBack(commandLine), expected) << "the command line: " << commandLine.c_str();
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuotedArgumentTest,
    ::testing::Values(ArgumentCase{"plain", L"Camera"}, ArgumentCase{"empty", L""},
                      ArgumentCase{"spaces", L"My  Camera "}, ArgumentCase{"tab", L"My\tCamera"},
                      ArgumentCase{"a_quote", L"My \"Best\" Camera"},
                      ArgumentCase{"only_a_quote", L"\""},
                      ArgumentCase{"a_trailing_backslash", L"Camera\\"},
                      ArgumentCase{"trailing_backslashes", L"Camera\\\\\\"},
                      ArgumentCase{"a_backslash_before_a_quote", L"a\\\"b"},
                      ArgumentCase{"backslashes_before_a_quote", L"a\\\\\\\"b"},
                      ArgumentCase{"backslashes_inside", L"C:\\a\\\\b"},
                      ArgumentCase{"a_path_with_spaces", L"C:\\Program Files\\"},
                      ArgumentCase{"not_ascii", L"Kamera \u00e9\u4e2d"}),
    CaseName());

// A friendly name made to end the quoting and add arguments of its own,
// each trick that would work against a quoting that forgot a rule.
struct InjectionCase {
  const char* name;
  std::wstring friendlyName;
};

void PrintTo(const InjectionCase& row, std::ostream* out) {
  *out << row.name;
}

class FriendlyNameTest : public ::testing::TestWithParam<InjectionCase> {};

TEST_P(FriendlyNameTest, AddsNoArgumentToTheFeedHosts) {
  using quillmere::detail::QuoteArgument;
  const std::wstring& name = GetParam().friendlyName;
  const std::wstring commandLine = QuoteArgument(L"QuillmereFeed.exe") + L" " +
                                   QuoteArgument(name) + L" " + QuoteArgument(L"nv12") + L" " +
                                   QuoteArgument(L"64x48");
  const std::vector<std::wstring> arguments = SplitBack(commandLine);
  ASSERT_EQ(arguments.size(), 4u) << "the command line: " << commandLine.c_str();
  EXPECT_EQ(arguments[1], name);
  EXPECT_EQ(arguments[2], L"nv12");
  EXPECT_EQ(arguments[3], L"64x48");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FriendlyNameTest,
    ::testing::Values(InjectionCase{"a_quote_then_an_option", L"Cam\" --input shared \""},
                      InjectionCase{"a_backslash_then_an_option", L"Cam\\\" --input shared"},
                      InjectionCase{"a_trailing_backslash", L"Cam\\"},
                      InjectionCase{"trailing_backslashes", L"Cam\\\\"}),
    CaseName());

}  // namespace
