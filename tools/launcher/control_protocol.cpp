/*
 * Builds the launcher's control lines as compact single-line JSON objects and reads the agent's
 * replies without exceptions. parse_object rejects anything but an object. The handshake parser
 * looks for an agent error before it requires session_ready and three Base64 keys, and later lines
 * are sorted into pongs and other kinds. PingTracker matches pong timestamps against the pings
 * recorded by sent().
 */
#include "control_protocol.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace vn::launcher {
namespace {

using nlohmann::json;

std::string to_line(const json& object) {
  // Invalid UTF-8 in operator-supplied text is replaced rather than thrown on.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<json> parse_object(std::string_view line) {
  // Strips one trailing carriage return so a CRLF line parses the same as an LF line.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  json value = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Standard padded Base64 of exactly 32 bytes.
bool decode_key(const json& object, const char* name, StreamKey& key, std::string& problem) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) {
    problem = std::string(name) + " missing or not a string";
    return false;
  }
  const std::string& text = it->get_ref<const std::string&>();
  size_t length = 0;
  // 44 characters is the padded Base64 length of 32 bytes: ceil(32/3) = 11 groups of 4. The
  // decoded length is also required to equal 32.
  if (text.size() != 44 ||
      sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != key.size()) {
    problem = std::string(name) + " is not Base64 of 32 bytes";
    return false;
  }
  return true;
}

// NaN or infinity would not be sent as a number, so such a statistic is reported as 0 instead.
double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

}  // namespace

SessionKeys::~SessionKeys() {
  sodium_memzero(video.data(), video.size());
  sodium_memzero(audio.data(), audio.size());
  sodium_memzero(input.data(), input.size());
}

std::string auth_line(const Options& options) {
  return to_line({{"type", "auth"},
                  {"token", options.token},
                  {"codec", options.codec},
                  {"width", options.width},
                  {"height", options.height},
                  {"fps", options.fps},
                  {"bitrate", options.bitrate_kbps},
                  {"udp_ip", options.udp_ip}});
}

std::string ping_line(uint64_t ts) { return to_line({{"type", "ping"}, {"ts", ts}}); }

std::string command_line(std::string_view type) { return to_line({{"type", type}}); }

std::string bitrate_line(uint32_t bitrate_kbps) { return to_line({{"type", "set_settings"}, {"bitrate", bitrate_kbps}}); }

std::string stats_line(const StatsReport& stats) {
  // Loss is also clamped to 0..100: a computed 104.2 is sent as 100, and NaN as 0.
  return to_line({{"type", "stats"},
                  {"rtt_ms", finite_or_zero(stats.rtt_ms)},
                  {"packet_loss_pct", std::clamp(finite_or_zero(stats.packet_loss_pct), 0.0, 100.0)},
                  {"decoded_fps", finite_or_zero(stats.decoded_fps)},
                  {"jitter_ms", finite_or_zero(stats.jitter_ms)}});
}

HandshakeReply parse_handshake_reply(std::string_view line) {
  HandshakeReply reply;
  const std::optional<json> object = parse_object(line);
  if (!object) {
    reply.detail = "not a JSON object";
    return reply;
  }
  // A string "code" or "error" wins over everything else, even a session_ready type. "code" is
  // checked first, so it becomes the detail when both are present.
  for (const char* name : {"code", "error"}) {
    const auto it = object->find(name);
    if (it != object->end() && it->is_string()) {
      reply.kind = HandshakeReply::Kind::kAgentError;
      reply.detail = it->get<std::string>();
      return reply;
    }
  }
  const auto type = object->find("type");
  if (type == object->end() || *type != "session_ready") {
    reply.detail = "type is not \"session_ready\"";
    return reply;
  }
  // The keys are decoded in order and the first failure stops the chain, leaving its reason in
  // detail and kind still kInvalid.
  if (!decode_key(*object, "video_key", reply.keys.video, reply.detail) ||
      !decode_key(*object, "audio_key", reply.keys.audio, reply.detail) ||
      !decode_key(*object, "input_key", reply.keys.input, reply.detail)) {
    return reply;
  }
  reply.kind = HandshakeReply::Kind::kReady;
  return reply;
}

AgentLine parse_agent_line(std::string_view line) {
  AgentLine result;
  const std::optional<json> object = parse_object(line);
  if (!object) return result;
  result.kind = AgentLine::Kind::kOther;
  const auto type = object->find("type");
  if (type == object->end() || !type->is_string()) return result;
  result.type = type->get<std::string>();
  // Only pongs are examined further; any other type is returned as kOther with its name.
  if (result.type != "pong") return result;
  const auto ts = object->find("ts");
  // nlohmann keeps every integer without a minus sign as unsigned.
  if (ts == object->end() || !ts->is_number_unsigned()) {
    // So a negative or fractional ts, or a string, makes the pong bad.
    result.kind = AgentLine::Kind::kBadPong;
    return result;
  }
  result.kind = AgentLine::Kind::kPong;
  result.ts = ts->get<uint64_t>();
  return result;
}

void PingTracker::sent(uint64_t ts) {
  // Past capacity the oldest pings are dropped. With capacity 64, the 65th sent() forgets the
  // first, and a late pong for it then answers false.
  waiting_.push_back(ts);
  while (waiting_.size() > capacity_) waiting_.pop_front();
}

bool PingTracker::answer(uint64_t ts) {
  // Searches from the oldest, so with a duplicated ts the older copy matches. Waiting 5,6,7 and
  // answer(6) leaves 7. An unknown or already answered ts returns false and changes nothing.
  const auto it = std::find(waiting_.begin(), waiting_.end(), ts);
  if (it == waiting_.end()) return false;
  waiting_.erase(waiting_.begin(), it + 1);
  return true;
}

}  // namespace vn::launcher
