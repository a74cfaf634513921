/*
 * Builds the launcher's command-line tables and parses with them. A map links each option that
 * takes a value to a setter. The setter parses the text into one Options field and returns an
 * empty string on success, or a phrase naming the expected value. A second map holds the options
 * that take no value. parse_options hands both maps to the shared option-list parser, and keeps
 * the filled Options only when neither help nor an error came back.
 */
#include "options.h"

#include <limits>
#include <string_view>

#include "option_table.h"

namespace vn::launcher {
namespace {

using tools::parse_integer;
using tools::parse_real;
using Setter = tools::OptionSetter<Options>;

// When empty text is refused, the field is left unchanged. Only --token and --udp-ip pass
// allow_empty = true.
Setter text(std::string Options::*field, bool allow_empty) {
  return [field, allow_empty](Options& o, std::string_view v) -> std::string {
    if (!allow_empty && v.empty()) return "a non-empty text";
    o.*field = std::string(v);
    return {};
  };
}

// Accepts 0..INT32_MAX only, so a negative width, fps or bitrate is rejected with the range in the
// message.
Setter i32(int32_t Options::*field) {
  return [field](Options& o, std::string_view v) -> std::string {
    return parse_integer<int32_t>(v, 0, std::numeric_limits<int32_t>::max(), o.*field) ? "" : "an integer 0..2147483647";
  };
}

// The lambda captures min, max and the message by value. Every caller passes a string literal, so
// the message pointer stays valid for the program's life.
Setter real(double Options::*field, double min, double max, const char* expected) {
  return [=](Options& o, std::string_view v) -> std::string {
    return parse_real(v, min, max, o.*field) ? "" : expected;
  };
}

// A function-local static: the table is built once, on first use, and the language makes that
// initialization thread-safe.
const tools::OptionSetters<Options>& setters() {
  static const tools::OptionSetters<Options> table = {
      {"--host", text(&Options::host, false)},
      {"--port-base",
       [](Options& o, std::string_view v) -> std::string {
         // B+3 must still be a port.
         return parse_integer<uint16_t>(v, 1, 65532, o.port_base) ? "" : "a port 1..65532";
       }},
      {"--media-port",
       [](Options& o, std::string_view v) -> std::string {
         // The upper bound keeps P+1, the audio port, within 65535.
         return parse_integer<uint16_t>(v, 1, 65534, o.media_port) ? "" : "a port 1..65534";
       }},
      {"--token", text(&Options::token, true)},
      {"--udp-ip", text(&Options::udp_ip, true)},
      {"--codec", i32(&Options::codec)},
      {"--width", i32(&Options::width)},
      {"--height", i32(&Options::height)},
      {"--fps", i32(&Options::fps)},
      {"--bitrate", i32(&Options::bitrate_kbps)},
      {"--duration", real(&Options::duration_s, 0.001, 86400.0, "seconds, 0.001..86400")},
      {"--frames",
       [](Options& o, std::string_view v) -> std::string {
         // 0 is accepted and means no frame limit.
         return parse_integer<uint64_t>(v, 0, std::numeric_limits<uint64_t>::max(), o.frame_limit)
                    ? ""
                    : "a frame count >= 0";
       }},
      {"--drop-pct", real(&Options::drop_pct, 0.0, 100.0, "a percentage 0..100")},
      {"--seed",
       [](Options& o, std::string_view v) -> std::string {
         // Any 64-bit value is a valid seed.
         return parse_integer<uint64_t>(v, 0, std::numeric_limits<uint64_t>::max(), o.seed) ? ""
                                                                                             : "an unsigned integer";
       }},
      {"--save-png", text(&Options::png_path, false)},
      {"--save-h264", text(&Options::h264_path, false)},
      {"--save-wav", text(&Options::wav_path, false)},
      {"--summary-json", text(&Options::summary_json_path, false)},
      {"--connect-timeout", real(&Options::connect_timeout_s, 0.0, 86400.0, "seconds, 0..86400")},
      {"--input-script", text(&Options::input_script_path, false)},
  };
  return table;
}

// Each flag sets its field to a fixed value. Repeating a flag has the same effect as giving it
// once.
const tools::OptionFlags<Options>& flags() {
  static const tools::OptionFlags<Options> table = {
      {"--no-end-session", [](Options& o) { o.end_session = false; }},
      {"--rate-control", [](Options& o) { o.rate_control = true; }},
  };
  return table;
}

}  // namespace

// --help and -h are not in the flags table, but they take no value either, so they are checked by
// name.
bool is_flag_option(std::string_view name) {
  return name == "--help" || name == "-h" || flags().find(name) != flags().end();
}

// Options starts at its defaults, so any option not given keeps the default. If a later option
// fails, fields already set are thrown away, because options is only moved into the result when
// there is no help and no error.
ParseResult parse_options(const std::vector<std::string>& args) {
  ParseResult result;
  Options options;
  const tools::OptionListResult parsed = tools::parse_option_list(args, setters(), flags(), options);
  result.help = parsed.help;
  result.error = parsed.error;
  if (!parsed.help && parsed.error.empty()) result.options = std::move(options);
  return result;
}

// The defaults and ranges in this text are literals and are not read from Options or from the
// setters above.
std::string usage_text() {
  return R"(usage: launcher [options]
Connects to an agent, receives its video and audio, rebuilds and decodes the
video, decodes the audio, then prints a summary.

  --host H              agent address (default 127.0.0.1)
  --port-base B         agent's port base (default 47998): video on UDP B,
                        audio on UDP B+1, control on TCP B+3
  --media-port P        the agent's media ports as this launcher reaches them
                        (default 48002): its video comes from UDP P, audio
                        from P+1, and the hole-punch probes go there
  --token T             session token (default "launcher")
  --udp-ip IP           udp_ip sent in auth (default empty)
  --codec N --width W --height H --fps F --bitrate KBPS
                        informational auth values (0, 1920, 1080, 60, 15000)
  --duration S          seconds of streaming after the first media datagram
                        (default 5, fractions allowed)
  --frames N            stop after N decoded frames (default 0: no limit)
  --drop-pct P          drop P % of received video datagrams (0..100)
  --seed N              seed of the simulated drops (default 1)
  --save-png PATH       write the last decoded picture as PNG at the end
  --save-h264 PATH      write every complete access unit (raw Annex B)
  --save-wav PATH       write the decoded audio (16-bit stereo 48000 Hz WAV,
                        at most the first 10 minutes)
  --summary-json PATH   write the summary as one JSON object
  --no-end-session      close the connection at the end without end_session
  --rate-control        lower the agent's bitrate (set_settings) while frames
                        are lost after FEC or queue up on the link, raise it
                        slowly while the link is clean; --bitrate is the
                        ceiling and the starting point
  --connect-timeout S   keep retrying the TCP connect for S seconds (default 10)
  --input-script FILE   send the keyboard and mouse input of FILE to the agent
                        (UDP B+2) once media arrives; see tools/README.md
  --help                this text

exit codes: 0 ok, 1 connection/auth/local failure, 2 bad command line,
            3 protocol violation, 4 no media received
)";
}

}  // namespace vn::launcher
