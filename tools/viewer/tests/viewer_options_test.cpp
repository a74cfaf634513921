/*
 * Checks parse_viewer_options. It covers the viewer's own options (--scale, --no-audio) mixed with
 * session options, and the defaults. It covers both "--opt value" and "--opt=value" forms, and
 * value-taking options consuming the next word. It also covers the error and help results.
 */
#include "viewer_options.h"

#include <gtest/gtest.h>

namespace vn::viewer {
namespace {

TEST(ViewerOptions, OwnOptionsAndTheLaunchersTogether) {
  const ViewerParseResult none = parse_viewer_options({});
  ASSERT_TRUE(none.options) << none.error;
  EXPECT_EQ(none.options->session.duration_s, 0.0) << "until the window closes";
  EXPECT_EQ(none.options->scale, Scale::kFit);
  EXPECT_TRUE(none.options->audio);

  const ViewerParseResult all = parse_viewer_options(
      {"--host", "10.0.0.2", "--scale", "native", "--duration=2.5", "--no-audio", "--port-base", "5000", "--token=t"});
  ASSERT_TRUE(all.options) << all.error;
  EXPECT_EQ(all.options->session.host, "10.0.0.2");
  EXPECT_EQ(all.options->session.port_base, 5000);
  EXPECT_EQ(all.options->session.token, "t");
  EXPECT_EQ(all.options->session.duration_s, 2.5);
  EXPECT_EQ(all.options->scale, Scale::kNative);
  EXPECT_FALSE(all.options->audio);

  const ViewerParseResult fit =
      parse_viewer_options({"--scale=fit", "--no-end-session", "--rate-control", "--duration", "5"});
  ASSERT_TRUE(fit.options) << fit.error;
  EXPECT_EQ(fit.options->scale, Scale::kFit);
  EXPECT_FALSE(fit.options->session.end_session);
  // --rate-control is a flag, so the following --duration is read as an option of its own rather
  // than as its value.
  EXPECT_TRUE(fit.options->session.rate_control) << "a flag takes no value";
  EXPECT_EQ(fit.options->session.duration_s, 5.0) << "given, even when it is the launcher's default";
}

TEST(ViewerOptions, ALauncherOptionsValueIsNeverTakenForAViewerOption) {
  const ViewerParseResult parsed = parse_viewer_options({"--token", "--no-audio", "--host", "--scale"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  // --token and --host each take the next word as their value even when it looks like a viewer
  // option, so --no-audio never reaches the viewer's parsing and audio stays on.
  EXPECT_EQ(parsed.options->session.token, "--no-audio");
  EXPECT_EQ(parsed.options->session.host, "--scale");
  EXPECT_TRUE(parsed.options->audio);
}

TEST(ViewerOptions, Errors) {
  struct Case {
    std::vector<std::string> args;
    const char* error_part;
  };
  // --input-script is refused by the viewer; the error must name it.
  const std::vector<Case> cases = {
      {{"--scale", "stretch"}, "fit or native"},
      {{"--scale"}, "needs a value"},
      {{"--input-script", "x.txt"}, "--input-script"},
      {{"--duration", "0"}, "seconds"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--host"}, "needs a value"},
  };
  for (const Case& c : cases) {
    const ViewerParseResult parsed = parse_viewer_options(c.args);
    // Every case must fail, with an error text containing the given fragment; the first argument
    // labels the failure.
    EXPECT_FALSE(parsed.options) << c.args[0];
    EXPECT_NE(parsed.error.find(c.error_part), std::string::npos) << parsed.error;
  }
  // --help is reported even after other valid options.
  EXPECT_TRUE(parse_viewer_options({"--scale", "native", "--help"}).help);
}

}  // namespace
}  // namespace vn::viewer
