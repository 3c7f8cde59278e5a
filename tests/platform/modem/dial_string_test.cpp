/*
 * Runs ParseDialString over one table of dial strings, each with the host, port and telnet flag it
 * must yield, or nullopt when it must be refused. The target is compared as a whole, so one wrong
 * field fails the case.
 */
#include "platform/modem/dial_string.h"

#include <gtest/gtest.h>

namespace platform::modem {
namespace {

struct DialCase {
  const char* text;
  std::optional<DialTarget> target;
};

class DialStrings : public ::testing::TestWithParam<DialCase> {};

TEST_P(DialStrings, NameTheirTarget) {
  const DialCase& c = GetParam();
  // The quotes in the message make spaces and an empty string visible.
  EXPECT_EQ(ParseDialString(c.text), c.target) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(Modem, DialStrings,
                         ::testing::Values(DialCase{"T127.0.0.1:2323", DialTarget{"127.0.0.1", 2323, true}},
                                           DialCase{" T 127.0.0.1 : 2323 ", DialTarget{"127.0.0.1", 2323, true}},
                                           DialCase{"bbs.example.org", DialTarget{"bbs.example.org", 23, true}},
                                           // Only one tone or pulse letter is taken: a host may begin with either.
                                           DialCase{"Ttelnet.example.org", DialTarget{"telnet.example.org", 23, true}},
                                           DialCase{"Ppine-bbs.org:23", DialTarget{"pine-bbs.org", 23, true}},
                                           DialCase{"T*10.0.0.5:4001", DialTarget{"10.0.0.5", 4001, false}},
                                           DialCase{"*serial-server", DialTarget{"serial-server", 23, false}},
                                           DialCase{"T[::1]:2323", DialTarget{"::1", 2323, true}},
                                           DialCase{"[::1]", DialTarget{"::1", 23, true}},
                                           DialCase{"T1.2.3.4:65535", DialTarget{"1.2.3.4", 65535, true}},
                                           DialCase{"", std::nullopt}, DialCase{"T", std::nullopt},
                                           DialCase{"T*", std::nullopt}, DialCase{"T:23", std::nullopt},
                                           DialCase{"Thost:", std::nullopt}, DialCase{"Thost:0", std::nullopt},
                                           DialCase{"Thost:65536", std::nullopt},
                                           DialCase{"Thost:123456", std::nullopt}, DialCase{"Thost:23x", std::nullopt},
                                           DialCase{"Thost:23:24", std::nullopt}, DialCase{"Tbad/host", std::nullopt},
                                           DialCase{"T555,1212;", std::nullopt}, DialCase{"T[::1", std::nullopt},
                                           DialCase{"T[::1]x", std::nullopt}, DialCase{"T[host]:23", std::nullopt}));

}  // namespace
}  // namespace platform::modem
