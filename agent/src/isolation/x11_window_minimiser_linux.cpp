/*
 * Asks an X display over XCB for top-level clients and the facts the window filter judges,
 * iconifies those the filter accepts, and later maps them again. open() finds the root of the
 * chosen screen. atom(), property_values() and property_text() are the query helpers under
 * facts_of() and window_manager_supports_hints(), with atoms cached until close(). minimise_all()
 * remembers each window it asked the manager to iconify, and restore() maps those still alive.
 * Both end with a round trip, so the server has handled their requests before they return.
 */
#include "isolation/x11_window_minimiser_linux.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace vn::isolation {
namespace {

// XCB replies are allocated with malloc and owned by the caller. Wrapping them with free releases
// them on every return, and an error reply stays null.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XcbReply<T> own(T* reply) {
  return XcbReply<T>(reply, &std::free);
}

constexpr uint32_t kIconicState = 3;  // ICCCM WM_STATE / WM_CHANGE_STATE
// 65536 items (256 KiB); longer properties are cut there.
constexpr uint32_t kLongLength = 1 << 16;  // 32-bit items read per property at most

// Window types of windows that belong to the desktop rather than to a user's
// application, and of windows that never take the foreground.
constexpr const char* kShellTypes[] = {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP"};
// A window with any of these types, or with skip-taskbar state, gets kToolOrNoActivateStyles in
// facts_of().
constexpr const char* kToolTypes[] = {
    "_NET_WM_WINDOW_TYPE_TOOLBAR",       "_NET_WM_WINDOW_TYPE_MENU",       "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",       "_NET_WM_WINDOW_TYPE_NOTIFICATION",
};

// Reads the first line of the process's comm file. An unreadable file gives an empty name, which
// facts_of() ignores.
std::string process_name(uint32_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

bool X11WindowMinimiser::open(const char* name) {
  // Also empties the atom cache filled on any earlier connection.
  close();
  int screen_number = 0;
  connection_ = xcb_connect(name, &screen_number);
  if (connection_ == nullptr || xcb_connection_has_error(connection_) != 0) {
    close();
    return false;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // Walks to the screen that xcb_connect picked from the display name, so ":0.1" gives screen 1. A
  // number past the last screen fails the open.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    close();
    return false;
  }
  root_ = screens.data->root;
  return true;
}

void X11WindowMinimiser::close() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
  connection_ = nullptr;
  root_ = 0;
  atoms_.clear();
}

uint32_t X11WindowMinimiser::atom(const char* name) {
  // Interned once per connection: every window's facts ask for about twenty.
  const auto known = atoms_.find(name);
  if (known != atoms_.end()) return known->second;
  const auto reply = own(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name),
      nullptr));
  // A failed intern is not cached, so the next call asks again.
  if (!reply) return XCB_ATOM_NONE;
  atoms_.emplace(name, reply->atom);
  return reply->atom;
}

std::vector<uint32_t> X11WindowMinimiser::property_values(uint32_t window, uint32_t property, uint32_t type) {
  const auto reply =
      own(xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, property, type, 0, kLongLength),
                                 nullptr));
  // Anything not of format 32, including an absent property (format 0), gives an empty list.
  if (!reply || reply->format != 32) return {};
  const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  // The value length is in bytes: 8 bytes give 2 values.
  return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

std::optional<std::string> X11WindowMinimiser::property_text(uint32_t window, uint32_t property, uint32_t type) {
  const auto reply =
      own(xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, property, type, 0, kLongLength),
                                 nullptr));
  // Absent properties (type NONE) and non-8-bit ones give no value, which lets callers fall back.
  if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const auto* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(text, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

bool X11WindowMinimiser::exists(uint32_t window) {
  // Attributes come back only for an existing window, so a null reply means it is gone or the
  // request failed.
  return own(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr)) !=
         nullptr;
}

void X11WindowMinimiser::sync() {
  // A round trip: the server has handled every request sent before it.
  own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

bool X11WindowMinimiser::window_manager_supports_hints() {
  if (connection_ == nullptr) return false;
  const std::vector<uint32_t> check = property_values(root_, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
  // A check property naming a window that no longer exists counts as no manager.
  if (check.empty() || !exists(check.front())) return false;
  const std::vector<uint32_t> supported = property_values(root_, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM);
  // Only the client-list hint is needed, because minimise_all() walks that list.
  return std::find(supported.begin(), supported.end(), atom("_NET_CLIENT_LIST")) != supported.end();
}

std::optional<WindowFacts> X11WindowMinimiser::facts_of(uint32_t window) {
  const auto attributes =
      own(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
  if (!attributes) return std::nullopt;
  WindowFacts facts;
  // Viewable means mapped, with every ancestor mapped too.
  facts.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;

  const std::vector<uint32_t> wm_state = property_values(window, atom("WM_STATE"), atom("WM_STATE"));
  const std::vector<uint32_t> net_state = property_values(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
  const auto has_state = [&](const char* name) {
    return std::find(net_state.begin(), net_state.end(), atom(name)) != net_state.end();
  };
  facts.minimised = (!wm_state.empty() && wm_state.front() == kIconicState) || has_state("_NET_WM_STATE_HIDDEN");
  const std::vector<uint32_t> owner = property_values(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
  // A WM_TRANSIENT_FOR of None counts as no owner.
  facts.has_owner = !owner.empty() && owner.front() != XCB_WINDOW_NONE;

  // WM_CLASS: instance name, NUL, class name, NUL.
  if (const auto wm_class = property_text(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
    // For "xterm\0XTerm\0" the split is at 5 and the class becomes "XTerm": up to 128 bytes after
    // the first NUL, then cut at the next NUL. Without any NUL the class stays empty.
    const size_t split = wm_class->find('\0');
    if (split != std::string::npos) facts.class_name = wm_class->substr(split + 1, 128);
    facts.class_name = facts.class_name.substr(0, facts.class_name.find('\0'));
  }
  // The UTF-8 _NET_WM_NAME wins, then WM_NAME of any type, then an empty title. Both are fetched
  // every time, since value_or's argument is evaluated first.
  facts.title = property_text(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"))
                    .value_or(property_text(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY).value_or(""));

  const std::vector<uint32_t> types = property_values(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
  const auto has_type = [&](const char* name) { return std::find(types.begin(), types.end(), atom(name)) != types.end(); };
  facts.shell_window = std::any_of(std::begin(kShellTypes), std::end(kShellTypes), has_type);
  if (std::any_of(std::begin(kToolTypes), std::end(kToolTypes), has_type) || has_state("_NET_WM_STATE_SKIP_TASKBAR")) {
    // Tool types and skip-taskbar reach the filter only through this style bit.
    facts.extended_style |= kToolOrNoActivateStyles;
  }

  const std::vector<uint32_t> pid = property_values(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
  if (!pid.empty()) {
    // Compares the window's claimed pid with this process's, so the agent's own windows are
    // marked.
    facts.own_window = pid.front() == static_cast<uint32_t>(getpid());
    if (std::string name = process_name(pid.front()); !name.empty()) facts.process_name = std::move(name);
  }
  return facts;
}

size_t X11WindowMinimiser::minimise_all() {
  // Cleared first, even with no connection, so an earlier list never survives.
  minimised_.clear();
  if (connection_ == nullptr) return 0;
  const uint32_t change_state = atom("WM_CHANGE_STATE");
  // The list is read once, so windows created during the loop are not seen.
  for (const uint32_t window : property_values(root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
    const std::optional<WindowFacts> facts = facts_of(window);
    // Windows gone since the list was read have no facts and are skipped.
    if (!facts || !should_minimise(*facts)) continue;
    // What Xlib's XIconifyWindow sends.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = change_state;
    message.data.data32[0] = kIconicState;
    // Sent to the root with the substructure masks and propagate 0, so a manager listening for
    // redirects on the root receives it.
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // Recorded when the request is sent, not when the manager acts on it.
    minimised_.push_back(window);
  }
  // One round trip for all the requests, not one per window.
  sync();
  return minimised_.size();
}

size_t X11WindowMinimiser::restore() {
  size_t restored = 0;
  if (connection_ != nullptr) {
    for (const uint32_t window : minimised_) {
      if (!exists(window)) continue;  // closed during the session
      // Mapping an iconified client asks the manager to de-iconify it.
      xcb_map_window(connection_, window);
      ++restored;
    }
    sync();
  }
  // Forgotten even without a connection, so a later restore never maps stale ids.
  minimised_.clear();
  return restored;
}

}  // namespace vn::isolation
