/*
 * Checks the named link profiles and the command-line parser of the link emulator against fixed
 * tables of cases. The profile test looks up each name with find_link_profile and compares both
 * directions field by field with same(). It then checks that link_profile_names() lists the names
 * in table order and that near-miss names are refused. The parser tests feed argument vectors to
 * parse_options: accepted ones are judged by a predicate on the resulting Options, refused ones by
 * a fragment expected in the error text. A last test checks the help flag and the profile lines of
 * usage_text().
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emulator_options.h"
#include "link_profile.h"

namespace vn::link_emulator {
namespace {

// Doubles are compared with ==, so the parsed or looked-up values must match the expected literals
// exactly, not approximately.
bool same(const LinkDirection& a, const LinkDirection& b) {
  return a.delay_ms == b.delay_ms && a.jitter_ms == b.jitter_ms && a.reorder == b.reorder &&
         a.loss_percent == b.loss_percent && a.mean_burst == b.mean_burst && a.rate_mbit == b.rate_mbit &&
         a.queue_ms == b.queue_ms;
}

// Each named profile must set the same LinkDirection for down and up. Fields left out of an
// expected initializer keep the LinkDirection defaults, so lan, for example, must differ from the
// default only in its 0.5 ms delay.
TEST(LinkProfiles, NamedProfilesApplyTheSameModelBothWays) {
  struct Case {
    const char* name;
    LinkDirection expected;
  };
  const Case cases[] = {
      {"lan", {.delay_ms = 0.5}},
      {"wifi", {.delay_ms = 3, .jitter_ms = 2, .loss_percent = 0.5, .mean_burst = 3}},
      {"cable", {.delay_ms = 15, .jitter_ms = 3, .loss_percent = 0.2, .mean_burst = 1}},
      {"mobile",
       {.delay_ms = 40, .jitter_ms = 15, .loss_percent = 2, .mean_burst = 5, .rate_mbit = 12, .queue_ms = 100}},
      {"congested", {.delay_ms = 30, .rate_mbit = 25, .queue_ms = 50}},
  };
  // Names are collected in table order, so link_profile_names() is checked for order as well as
  // content.
  std::vector<std::string> names;
  for (const Case& c : cases) {
    names.push_back(c.name);
    const std::optional<LinkProfile> profile = find_link_profile(c.name);
    ASSERT_TRUE(profile) << c.name;
    EXPECT_EQ(profile->name, c.name);
    EXPECT_TRUE(same(profile->down, c.expected)) << c.name;
    EXPECT_TRUE(same(profile->up, c.expected)) << c.name;
  }
  EXPECT_EQ(link_profile_names(), names);
  // Lookups are exact: an empty name, a different case or a trailing space must all fail, just
  // like an unknown profile.
  for (const char* unknown : {"", "LAN", "lan ", "satellite"}) EXPECT_FALSE(find_link_profile(unknown)) << unknown;
}

// Each case pairs an argument vector with a predicate over the parsed Options. The first case
// shows what a lone --udp mapping gets by default: the lan profile, seed 1, no time limit, no
// rebind and listening on 127.0.0.1.
TEST(EmulatorOptions, TakesMappingsProfilesAndOverrides) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const Options&)> check;
  };
  // This is the minimal valid input. with_udp appends it to cases that test other options, since
  // parse_options refuses a run with nothing to relay.
  const std::vector<std::string> udp = {"--udp", "0:127.0.0.1:48002"};
  const auto with_udp = [&](std::vector<std::string> args) {
    args.insert(args.end(), udp.begin(), udp.end());
    return args;
  };
  const std::vector<Case> cases = {
      {udp,
       [](const Options& o) {
         return o.link.name == "lan" && same(o.link.down, find_link_profile("lan")->down) && o.seed == 1 &&
                o.seconds == 0 && !o.rebind_after_s && o.listen_address == "127.0.0.1" && o.udp.size() == 1 &&
                o.udp[0].listen_port == 0 && o.udp[0].target_host == "127.0.0.1" && o.udp[0].target_port == 48002;
       }},
      {{"--udp=47000:localhost:48002", "--udp", "47001:10.0.0.2:48003", "--udp-down", "47998:127.0.0.1:40000",
        "--tcp", "48001:agent.example:47001"},
       [](const Options& o) {
         // Both the --opt=value and the --opt value forms are accepted, repeated --udp options
         // accumulate in order, and --udp-down and --tcp fill their own lists.
         return o.udp.size() == 2 && o.udp[1].listen_port == 47001 && o.udp[1].target_host == "10.0.0.2" &&
                o.udp_down.size() == 1 && o.udp_down[0].target_port == 40000 && o.tcp.size() == 1 &&
                o.tcp[0].target_host == "agent.example";
       }},
      {with_udp({"--profile", "mobile", "--delay-ms", "25", "--jitter-ms=0", "--loss", "1.5", "--burst", "2",
                 "--reorder"}),
       [](const Options& o) {
         // Overrides apply on top of the chosen profile in both directions. Delay, jitter, loss
         // and burst are replaced, while mobile's 12 Mbit/s cap and 100 ms queue stay and the
         // profile keeps its name.
         for (const LinkDirection& d : {o.link.down, o.link.up}) {
           if (!same(d, {.delay_ms = 25, .jitter_ms = 0, .reorder = true, .loss_percent = 1.5, .mean_burst = 2,
                         .rate_mbit = 12, .queue_ms = 100})) {
             return false;
           }
         }
         return o.link.name == "mobile";
       }},
      // A cap set here gets a queue bound unless one applies already.
      {with_udp({"--rate-mbit", "5"}), [](const Options& o) { return o.link.up.rate_mbit == 5 && o.link.up.queue_ms == kDefaultQueueMs; }},
      {with_udp({"--rate-mbit", "5", "--queue-ms", "0"}), [](const Options& o) { return o.link.down.queue_ms == 0; }},
      {with_udp({"--profile", "congested", "--rate-mbit", "5"}), [](const Options& o) { return o.link.down.queue_ms == 50; }},
      {with_udp({"--profile", "congested", "--rate-mbit", "0"}), [](const Options& o) { return o.link.down.rate_mbit == 0; }},
      {with_udp({"--rebind-after", "2.5", "--seconds", "10", "--seed", "18446744073709551615", "--summary-json",
                 "s.json", "--listen-address", "0.0.0.0"}),
       [](const Options& o) {
         // The seed accepts the full 64-bit range (18446744073709551615 is UINT64_MAX), and
         // rebind_after_s keeps a fractional value.
         return o.rebind_after_s == 2.5 && o.seconds == 10 && o.seed == UINT64_MAX && o.summary_json_path == "s.json" &&
                o.listen_address == "0.0.0.0";
       }},
      {with_udp({"--profile", "wifi", "--profile", "cable"}), [](const Options& o) { return o.link.name == "cable"; }},
      {with_udp({"--clean-after", "4"}), [](const Options& o) { return o.clean_after_s == 4.0; }},
  };
  // c.args[1] exists in every case, because each vector has at least two elements.
  for (const Case& c : cases) {
    const ParseResult result = parse_options(c.args);
    ASSERT_TRUE(result.options) << c.args[0] << ": " << result.error;
    EXPECT_TRUE(c.check(*result.options)) << c.args[0] << " " << c.args[1];
  }
}

// Each refused input must leave both options and help empty and name its reason in the error. The
// cases cover missing mappings, malformed or out-of-range numbers, malformed mappings and
// duplicate listen ports.
TEST(EmulatorOptions, RefusesBadInputWithAReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error_part;
  };
  // Numbers are checked for range as well as syntax: nan, 1e9 ms and a leading + are refused, and
  // a negative loss gets the generic bad-value message while 100.5 gets the percentage one. A
  // mapping needs exactly three fields and a non-empty host. A listen port may be 0 but not above
  // 65535, and a target port of 0 is refused. --udp and --udp-down share one set of UDP listen
  // ports.
  const std::vector<Case> cases = {
      {{}, "nothing to relay"},
      {{"--profile", "satellite", "--udp", "1:h:2"}, "one of lan, wifi, cable, mobile, congested"},
      {{"--loss", "100.5", "--udp", "1:h:2"}, "a percentage 0..100"},
      {{"--loss", "-1", "--udp", "1:h:2"}, "bad value '-1' for --loss"},
      {{"--burst", "0.5", "--udp", "1:h:2"}, "a mean burst length"},
      {{"--delay-ms", "nan", "--udp", "1:h:2"}, "milliseconds"},
      {{"--jitter-ms", "1e9", "--udp", "1:h:2"}, "milliseconds"},
      {{"--rate-mbit", "fast", "--udp", "1:h:2"}, "Mbit/s"},
      {{"--queue-ms", "+5", "--udp", "1:h:2"}, "milliseconds"},
      {{"--seconds", "-1", "--udp", "1:h:2"}, "seconds"},
      {{"--seed", "-3", "--udp", "1:h:2"}, "an unsigned integer"},
      {{"--udp", "48002"}, "LISTEN_PORT:TARGET_HOST:TARGET_PORT"},
      {{"--udp", "1:h"}, "LISTEN_PORT:TARGET_HOST:TARGET_PORT"},
      {{"--udp", "1::2"}, "LISTEN_PORT:TARGET_HOST:TARGET_PORT"},
      {{"--udp", "70000:h:2"}, "LISTEN_PORT:TARGET_HOST:TARGET_PORT"},
      {{"--tcp", "1:h:0"}, "LISTEN_PORT:TARGET_HOST:TARGET_PORT"},
      {{"--udp", "1:a:b:2"}, "LISTEN_PORT:TARGET_HOST:TARGET_PORT"},
      {{"--udp", "5000:h:1", "--udp-down", "5000:h:2"}, "UDP listen port 5000 given twice"},
      {{"--tcp", "5000:h:1", "--tcp", "5000:h:2"}, "TCP listen port 5000 given twice"},
      {{"--udp", "1:h:2", "--loss"}, "option --loss needs a value"},
      {{"--udp", "1:h:2", "--lose", "3"}, "unknown option --lose"},
      {{"--udp", "1:h:2", "stray"}, "unexpected argument 'stray'"},
  };
  // Matching only part of each message keeps the cases independent of the rest of the wording.
  for (const Case& c : cases) {
    const ParseResult result = parse_options(c.args);
    EXPECT_FALSE(result.options);
    EXPECT_FALSE(result.help);
    EXPECT_NE(result.error.find(c.error_part), std::string::npos) << "got: " << result.error;
  }
  // The same listening port is fine across protocols and for several "any free port" mappings.
  EXPECT_TRUE(parse_options({"--udp", "5000:h:1", "--tcp", "5000:h:2", "--udp", "0:h:3", "--udp", "0:h:4"}).options);
}

// --help is reported even when a valid mapping is also given. usage_text() must list each profile
// name indented by two spaces and followed by a space, and must describe mobile's parameters in
// words.
TEST(EmulatorOptions, HelpListsEveryProfile) {
  EXPECT_TRUE(parse_options({"--udp", "1:h:2", "--help"}).help);
  const std::string usage = usage_text();
  for (const std::string& name : link_profile_names()) EXPECT_NE(usage.find("  " + name + " "), std::string::npos) << name;
  EXPECT_NE(usage.find("40 ms ± 15 ms, 2 % loss (bursts of 5), 12 Mbit/s cap, 100 ms queue"), std::string::npos);
}

}  // namespace
}  // namespace vn::link_emulator
