// Splitting raw command lines as the C runtime's start-up does.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cmdline.h"

namespace {

using Args = std::vector<std::string>;

bool cp932_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc); }
bool no_lead(unsigned char) { return false; }

Args split(std::string const &line, lpk::LeadByteTest lead = cp932_lead) {
  std::vector<char> bytes(2 * (line.size() + 1));
  std::vector<char const *> argv(line.size() / 2 + 2);
  int const argc =
      lpk::split_command_line(line.c_str(), lead, {bytes.data(), bytes.size(), argv.data(), argv.size()});
  Args args(argv.begin(), argv.begin() + argc);
  EXPECT_EQ(argv[argc], nullptr);
  return args;
}

struct Case {
  char const *name;
  std::string line;
  Args args;
};

void PrintTo(Case const &c, std::ostream *os) { *os << c.name; }

class Split : public testing::TestWithParam<Case> {};

TEST_P(Split, GivesTheRuntimesArguments) { EXPECT_EQ(split(GetParam().line), GetParam().args); }

INSTANTIATE_TEST_SUITE_P(
    Rules, Split,
    testing::Values(
        Case{"empty_line", "", {""}}, Case{"name_only", "lpk", {"lpk"}},
        Case{"blanks_separate", "lpk  a\tb \t c  ", {"lpk", "a", "b", "c"}},
        Case{"quotes_group", "lpk \"a b\" c\"d e\"f", {"lpk", "a b", "cd ef"}},
        Case{"empty_arguments", "lpk \"\" \"\"\"\"", {"lpk", "", "\""}},
        Case{"tab_inside_quotes", "lpk \"a\tb\"", {"lpk", "a\tb"}},
        Case{"unclosed_quote", "lpk \"a b", {"lpk", "a b"}},
        Case{"even_backslashes_then_quote", R"(lpk a\\"b c" d\\\\"e")", {"lpk", R"(a\b c)", R"(d\\e)"}},
        Case{"odd_backslashes_then_quote", R"(lpk a\"b \\\"c)", {"lpk", "a\"b", R"(\"c)"}},
        Case{"backslashes_elsewhere", R"(lpk a\b\\c\ \\)", {"lpk", R"(a\b\\c\)", R"(\\)"}},
        Case{"quote_pair_inside_quotes_keeps_quoting", "lpk \"a\"\"b c\" d", {"lpk", "a\"b c", "d"}},
        Case{"quote_pair_outside_quotes_is_empty", "lpk a\"\"b", {"lpk", "ab"}},
        Case{"program_name_quotes_toggle",
             "\"C:\\Program Files\\lpk.exe\" /num:on",
             {"C:\\Program Files\\lpk.exe", "/num:on"}},
        Case{"program_name_backslash_before_quote_is_plain", R"(a\"b c" d)", {R"(a\b c)", "d"}},
        Case{"program_name_quote_pair", "\"\"lpk\"\" x", {"lpk", "x"}},
        Case{"program_name_empty_then_arguments", " x", {"", "x"}},
        Case{"program_name_ends_at_tab", "lpk\tx", {"lpk", "x"}},
        // 0x83 0x5C is ソ: its trail byte is not a backslash escaping the quote.
        Case{"cp932_trail_5c_before_quote", "lpk \"\x83\x5c\" x", {"lpk", "\x83\x5c", "x"}},
        Case{"cp932_trail_5c_in_program_name", "\"\x83\x5c\"x y", {"\x83\x5cx", "y"}},
        Case{
            "cp932_trail_is_blank_or_quote_never", "lpk \x82\xa0\x83\x5c\\\"", {"lpk", "\x82\xa0\x83\x5c\""}},
        Case{"lone_lead_byte_at_end", "lpk a\x83", {"lpk", "a\x83"}},
        Case{"lone_lead_byte_ends_program_name", "lpk\x83", {"lpk\x83"}}),
    [](testing::TestParamInfo<Case> const &info) { return info.param.name; });

TEST(Split, SingleByteCodePageTreatsTrail5cAsBackslash) {
  EXPECT_EQ(split("lpk \"\x83\\\" x\"", no_lead), (Args{"lpk", "\x83\" x"}));
}

TEST(Split, NeverWritesPastTheRoomItIsGiven) {
  std::string const line = "lpk aaaa bbbb cccc dddd";
  for (std::size_t bytes_size = 0; bytes_size < 30; ++bytes_size) {
    for (std::size_t argv_size = 0; argv_size < 7; ++argv_size) {
      std::vector<char> bytes(bytes_size + 1, '#');
      std::vector<char const *> argv(argv_size + 1, nullptr);
      int const argc = lpk::split_command_line(line.c_str(), cp932_lead,
                                               {bytes.data(), bytes_size, argv.data(), argv_size});
      ASSERT_EQ(bytes[bytes_size], '#') << bytes_size << " " << argv_size;
      ASSERT_LE(static_cast<std::size_t>(argc) + (argv_size != 0 ? 1 : 0), argv_size);
      for (int i = 0; i < argc; ++i) {
        ASSERT_LE(argv[i] + std::strlen(argv[i]), bytes.data() + bytes_size);
      }
    }
  }
}

} // namespace
