/*
 * Tests parse_options, which turns an argument list into exactly one of three results: Options, a
 * help request, or an error message. The tests are table-driven. Accepted arguments can be given
 * as "--name value" or as "--name=value", and when an option is repeated the last value wins. A
 * refused argument is checked only for a substring of its error text, so wording around that part
 * may change. The usage text must mention --connect-timeout.
 */
#include <gtest/gtest.h>

#include <functional>

#include "options.h"

namespace vn::launcher {
namespace {

TEST(LauncherOptions, DefaultsWithoutArguments) {
  // An empty argument list is valid and yields the defaults.
  const ParseResult result = parse_options({});
  ASSERT_TRUE(result.options);
  const Options& o = *result.options;
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port_base, 47998);
  EXPECT_EQ(o.token, "launcher");
  EXPECT_EQ(o.duration_s, 5.0);
  EXPECT_EQ(o.connect_timeout_s, 10.0);
  EXPECT_EQ(o.frame_limit, 0u);
  EXPECT_TRUE(o.end_session);
  EXPECT_TRUE(o.input_script_path.empty());
}

TEST(LauncherOptions, AcceptsGoodValuesInBothForms) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const Options&)> check;
  };
  // Each case pairs arguments with a check on the parsed result. "--token=" yields an empty token,
  // while empty values for --host, --save-png and --input-script are refused below. In the
  // separate-argument form, a value that itself contains '=' is kept whole.
  const std::vector<Case> cases = {
      {{"--host", "10.1.2.3"}, [](const Options& o) { return o.host == "10.1.2.3"; }},
      {{"--port-base=1"}, [](const Options& o) { return o.port_base == 1; }},
      {{"--port-base", "65532"}, [](const Options& o) { return o.port_base == 65532; }},
      {{"--media-port", "49002"}, [](const Options& o) { return o.media_port == 49002; }},
      {{"--token="}, [](const Options& o) { return o.token.empty(); }},
      {{"--token", "a=b"}, [](const Options& o) { return o.token == "a=b"; }},
      {{"--udp-ip", "192.168.1.5"}, [](const Options& o) { return o.udp_ip == "192.168.1.5"; }},
      {{"--width", "2560", "--height", "1440", "--fps", "120", "--bitrate", "30000", "--codec", "1"},
       [](const Options& o) {
         return o.width == 2560 && o.height == 1440 && o.fps == 120 && o.bitrate_kbps == 30000 && o.codec == 1;
       }},
      {{"--duration", "0.25"}, [](const Options& o) { return o.duration_s == 0.25; }},
      {{"--frames", "30"}, [](const Options& o) { return o.frame_limit == 30; }},
      {{"--drop-pct", "100", "--seed", "18446744073709551615"},
       [](const Options& o) { return o.drop_pct == 100.0 && o.seed == UINT64_MAX; }},
      {{"--save-png", "a.png", "--save-h264", "a.h264", "--summary-json", "s.json"},
       [](const Options& o) { return o.png_path == "a.png" && o.h264_path == "a.h264" && o.summary_json_path == "s.json"; }},
      {{"--no-end-session", "--connect-timeout", "0"},
       [](const Options& o) { return !o.end_session && o.connect_timeout_s == 0.0; }},
      {{"--input-script", "keys.txt"}, [](const Options& o) { return o.input_script_path == "keys.txt"; }},
      {{"--save-wav=heard.wav"}, [](const Options& o) { return o.wav_path == "heard.wav"; }},
      {{"--fps", "30", "--fps", "50"}, [](const Options& o) { return o.fps == 50; }},  // the last wins
  };
  // ASSERT stops at the first refused case and prints its first argument together with the
  // parser's error.
  for (const Case& c : cases) {
    const ParseResult result = parse_options(c.args);
    ASSERT_TRUE(result.options) << c.args[0] << ": " << result.error;
    EXPECT_TRUE(c.check(*result.options)) << c.args[0];
  }
}

TEST(LauncherOptions, RefusesBadInputWithAReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error_part;
  };
  // These cases fix the limits. --port-base takes 1..65532 and --media-port 1..65534. Integers
  // refuse a leading '+', a fraction and trailing junk. Durations refuse 0, nan and inf.
  // Percentages must lie within 0..100. A seed one above the uint64 maximum is refused.
  const std::vector<Case> cases = {
      {{"--nope"}, "unknown option --nope"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--host"}, "--host needs a value"},
      {{"--host", ""}, "for --host"},
      {{"--port-base", "0"}, "a port 1..65532"},
      {{"--port-base", "65533"}, "a port"},
      {{"--media-port", "65535"}, "a port 1..65534"},
      {{"--port-base", "12x"}, "a port"},
      {{"--width", "-1"}, "an integer 0..2147483647"},
      {{"--width", "2147483648"}, "an integer"},
      {{"--fps", "+5"}, "an integer"},
      {{"--bitrate", "1.5"}, "an integer"},
      {{"--duration", "0"}, "seconds"},
      {{"--duration", "nan"}, "seconds"},
      {{"--duration", "inf"}, "seconds"},
      {{"--drop-pct", "100.5"}, "a percentage"},
      {{"--drop-pct", "-1"}, "a percentage"},
      {{"--frames", "-3"}, "a frame count"},
      {{"--seed", "18446744073709551616"}, "an unsigned integer"},
      {{"--connect-timeout", "soon"}, "seconds"},
      {{"--save-png="}, "for --save-png"},
      {{"--input-script="}, "for --input-script"},
      {{"--save-wav"}, "--save-wav needs a value"},
  };
  for (const Case& c : cases) {
    const ParseResult result = parse_options(c.args);
    // A refusal sets neither options nor help, only the error.
    EXPECT_FALSE(result.options) << c.args[0];
    EXPECT_FALSE(result.help);
    EXPECT_NE(result.error.find(c.error_part), std::string::npos) << "'" << result.error << "'";
  }
}

TEST(LauncherOptions, HelpWinsOverEverythingBeforeIt) {
  // A --help after valid options still yields only the help request, with no Options.
  EXPECT_TRUE(parse_options({"--fps", "30", "--help"}).help);
  EXPECT_FALSE(parse_options({"--fps", "30", "--help"}).options);
  EXPECT_NE(usage_text().find("--connect-timeout"), std::string::npos);
}

}  // namespace
}  // namespace vn::launcher
