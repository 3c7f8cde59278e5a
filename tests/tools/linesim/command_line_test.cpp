#include "command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using linesim::CommandLine;
using linesim::Endpoint;
using linesim::Rate;
using linesim::Stall;

struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(const CommandLine&)> check;  // empty: the line must be refused
};

const std::vector<std::string> kSides = {"--a", "pty", "--b", "exec:rx -c out.bin"};

std::vector<std::string> with(std::vector<std::string> args) {
  args.insert(args.end(), kSides.begin(), kSides.end());
  return args;
}

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseCommandLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, Case) {
  const ParseCase& pc = GetParam();
  if (!pc.check) {
    EXPECT_THROW(linesim::parseCommandLine(pc.args), std::invalid_argument);
    return;
  }
  pc.check(linesim::parseCommandLine(pc.args));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLine,
    ::testing::Values(
        ParseCase{"Defaults", kSides,
                  [](const CommandLine& cl) {
                    EXPECT_EQ(cl.config.baud, 9600u);
                    EXPECT_EQ(cl.config.delayMs[0], 0u);
                    EXPECT_EQ(cl.config.endpoint[0], Endpoint::pty());
                    EXPECT_EQ(cl.config.endpoint[1].argv, (std::vector<std::string>{"/bin/sh", "-c", "rx -c out.bin"}));
                    EXPECT_FALSE(cl.config.faults[0].corrupt.active());
                    EXPECT_FALSE(cl.config.timeoutMs);
                  }},
        ParseCase{"FullLine",
                  with({"--baud",
                        "2400",
                        "--delay-ms",
                        "100",
                        "--seed",
                        "7",
                        "--corrupt",
                        "1/2000",
                        "--drop=1/10000",
                        "--insert",
                        "0.0005",
                        "--stall",
                        "2000@5000",
                        "--stall",
                        "500@t1500",
                        "--hangup-after",
                        "30000",
                        "--hangup-at",
                        "9000",
                        "--timeout",
                        "1.5",
                        "--until",
                        "any",
                        "--linger-ms",
                        "50",
                        "--paths-file",
                        "P",
                        "--report",
                        "R"}),
                  [](const CommandLine& cl) {
                    const auto& c = cl.config;
                    EXPECT_EQ(c.baud, 2400u);
                    EXPECT_EQ(c.seed, 7u);
                    for (int d = 0; d < 2; ++d) {
                      EXPECT_EQ(c.delayMs[d], 100u);
                      EXPECT_EQ(c.faults[d].corrupt, (Rate{1, 2000}));
                      EXPECT_EQ(c.faults[d].drop, (Rate{1, 10000}));
                      EXPECT_EQ(c.faults[d].insert, (Rate{500000, 1000000000}));
                      EXPECT_EQ(c.faults[d].stalls, (std::vector<Stall>{{2000, false, 5000}, {500, true, 1500}}));
                      EXPECT_EQ(c.faults[d].hangupAfterBytes, 30000u);
                    }
                    EXPECT_EQ(c.hangupAtMs, 9000u);
                    EXPECT_EQ(c.timeoutMs, 1500u);
                    EXPECT_TRUE(c.untilAny);
                    EXPECT_EQ(c.lingerMs, 50u);
                    EXPECT_EQ(cl.pathsFile, "P");
                    EXPECT_EQ(cl.reportFile, "R");
                  }},
        ParseCase{"OneDirectionOnly", with({"--corrupt-ab", "1/100", "--delay-ms-ba", "300", "--hangup-after-ba", "5"}),
                  [](const CommandLine& cl) {
                    const auto& c = cl.config;
                    EXPECT_EQ(c.faults[0].corrupt, (Rate{1, 100}));
                    EXPECT_FALSE(c.faults[1].corrupt.active());
                    EXPECT_EQ(c.delayMs[0], 0u);
                    EXPECT_EQ(c.delayMs[1], 300u);
                    EXPECT_FALSE(c.faults[0].hangupAfterBytes);
                    EXPECT_EQ(c.faults[1].hangupAfterBytes, 5u);
                  }},
        ParseCase{"ZeroRateIsNoFault", with({"--drop", "0/5", "--corrupt", "0"}),
                  [](const CommandLine& cl) {
                    EXPECT_FALSE(cl.config.faults[0].drop.active());
                    EXPECT_FALSE(cl.config.faults[0].corrupt.active());
                  }},
        ParseCase{"HelpNeedsNoSides", {"--help"}, [](const CommandLine& cl) { EXPECT_TRUE(cl.help); }},
        ParseCase{"MissingSide", {"--a", "pty"}, {}}, ParseCase{"UnknownEndpoint", {"--a", "tty", "--b", "pty"}, {}},
        ParseCase{"EmptyCommand", {"--a", "exec:", "--b", "pty"}, {}},
        ParseCase{"UnknownOption", with({"--speed", "9600"}), {}},
        ParseCase{"DirectionOnALineOption", with({"--baud-ab", "9600"}), {}},
        ParseCase{"MissingValue", with({"--baud"}), {}}, ParseCase{"ZeroBaud", with({"--baud", "0"}), {}},
        ParseCase{"NotANumber", with({"--baud", "96OO"}), {}}, ParseCase{"RateAboveOne", with({"--drop", "3/2"}), {}},
        ParseCase{"RateOverZero", with({"--drop", "1/0"}), {}},
        ParseCase{"ProbabilityAboveOne", with({"--drop", "1.5"}), {}},
        ParseCase{"StallWithoutWhere", with({"--stall", "2000"}), {}},
        ParseCase{"BadUntil", with({"--until", "all"}), {}},
        ParseCase{"NegativeTimeout", with({"--timeout", "-1"}), {}}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
