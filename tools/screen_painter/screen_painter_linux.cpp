// Paints the X display's root window so that a capture has something to
// show: by default moving colour bars and a bouncing square (a busy screen),
// or with --fill RRGGBB one flat colour (a known picture for checks). With
// --busy P, the bottom P % of the screen is fresh grain every frame (a
// gradient with a little noise), content whose cost grows with the bitrate
// the encoder is allowed, so that a stream fills what it is given. Runs
// until SIGINT/SIGTERM, or for --seconds.
#include <X11/Xutil.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_signal(int) { g_stop = 1; }

struct Options {
  bool fill = false;
  unsigned long fill_rgb = 0;
  int busy_percent = 0;
  int fps = 30;
  double seconds = 0;  // 0: until stopped
};

void usage() {
  std::fprintf(stderr,
               "Usage: screen_painter [--fill RRGGBB | --busy PERCENT] [--fps N] [--seconds S]\n"
               "Paints the root window of $DISPLAY: moving bars, or one flat colour with --fill;\n"
               "--busy covers the bottom PERCENT of the screen with grain that changes every frame.\n");
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    char* end = nullptr;
    if (arg == "--fill" && has_value) {
      const std::string value = argv[++i];
      options.fill_rgb = std::strtoul(value.c_str(), &end, 16);
      if (value.size() != 6 || *end != '\0') return false;
      options.fill = true;
    } else if (arg == "--busy" && has_value) {
      options.busy_percent = static_cast<int>(std::strtol(argv[++i], &end, 10));
      if (*end != '\0' || options.busy_percent < 0 || options.busy_percent > 100) return false;
    } else if (arg == "--fps" && has_value) {
      options.fps = static_cast<int>(std::strtol(argv[++i], &end, 10));
      if (*end != '\0' || options.fps < 1 || options.fps > 240) return false;
    } else if (arg == "--seconds" && has_value) {
      options.seconds = std::strtod(argv[++i], &end);
      if (*end != '\0' || options.seconds < 0) return false;
    } else {
      return false;
    }
  }
  return !(options.fill && options.busy_percent > 0);
}

// Where one 8-bit channel goes in a TrueColor pixel.
struct ChannelPlace {
  unsigned long mask = 0;
  int shift = 0;
  int bits = 0;

  explicit ChannelPlace(unsigned long channel_mask) : mask(channel_mask) {
    if (mask == 0) return;
    while (((mask >> shift) & 1UL) == 0) ++shift;
    while (bits < 8 && ((mask >> (shift + bits)) & 1UL) != 0) ++bits;
  }
  unsigned long place(unsigned value) const {
    return mask == 0 ? 0UL : (static_cast<unsigned long>((value & 0xFF) >> (8 - bits)) << shift) & mask;
  }
};

// Pixel values for 8-bit channels on a TrueColor visual.
struct PixelFormat {
  ChannelPlace red, green, blue;
  explicit PixelFormat(const Visual* visual)
      : red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask) {}
  unsigned long pixel(unsigned r, unsigned g, unsigned b) const { return red.place(r) | green.place(g) | blue.place(b); }
};

unsigned long pixel_of(const Visual* visual, unsigned r, unsigned g, unsigned b) {
  return PixelFormat(visual).pixel(r, g, b);
}

// The grain band: a diagonal gradient with a little noise (0..31 on each
// channel), new every frame. Owns its pixels; 32 bits a pixel.
class GrainBand {
 public:
  GrainBand(Display* display, const Visual* visual, int depth, int width, int height)
      : format_(visual), width_(width), height_(height), pixels_(static_cast<size_t>(width) * static_cast<size_t>(height)) {
    if (width <= 0 || height <= 0) return;
    image_ = XCreateImage(display, const_cast<Visual*>(visual), static_cast<unsigned>(depth), ZPixmap, 0,
                          reinterpret_cast<char*>(pixels_.data()), static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 32, width * 4);
  }
  ~GrainBand() {
    if (image_ != nullptr) {
      image_->data = nullptr;  // the vector owns the pixels
      XDestroyImage(image_);
    }
  }
  GrainBand(const GrainBand&) = delete;
  GrainBand& operator=(const GrainBand&) = delete;

  void paint(Display* display, Window root, GC gc, int top, long frame) {
    if (image_ == nullptr || image_->bits_per_pixel != 32) return;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        const unsigned base = static_cast<unsigned>((x + y + frame * 4) & 0xFF) / 2 + 40;
        pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = static_cast<uint32_t>(
            format_.pixel(base + (state_ & 31), base + ((state_ >> 8) & 31), base + ((state_ >> 16) & 31)));
      }
    }
    XPutImage(display, root, gc, image_, 0, 0, 0, top, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
  }

 private:
  PixelFormat format_;
  int width_;
  int height_;
  std::vector<uint32_t> pixels_;
  XImage* image_ = nullptr;
  uint32_t state_ = 2463534242u;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    usage();
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "screen_painter: cannot open display '%s'\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 1;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Visual* visual = DefaultVisual(display, screen);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  GC gc = XCreateGC(display, root, 0, nullptr);
  const int grain_height = height * options.busy_percent / 100;
  GrainBand grain(display, visual, DefaultDepth(display, screen), width, grain_height);

  const auto period = std::chrono::microseconds(1'000'000 / options.fps);
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  for (long frame = 0; g_stop == 0; ++frame) {
    if (options.fill) {
      XSetForeground(display, gc,
                     pixel_of(visual, (options.fill_rgb >> 16) & 0xFF, (options.fill_rgb >> 8) & 0xFF,
                              options.fill_rgb & 0xFF));
      XFillRectangle(display, root, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    } else {
      // Eight vertical bars whose colours drift, and a white square crossing them.
      const int bar = (width + 7) / 8;
      for (int i = 0; i < 8; ++i) {
        const unsigned phase = static_cast<unsigned>(frame * 3 + i * 32);
        XSetForeground(display, gc, pixel_of(visual, (phase * 5) & 0xFF, (phase * 3 + 80) & 0xFF, (255 - phase) & 0xFF));
        XFillRectangle(display, root, gc, i * bar, 0, static_cast<unsigned>(bar), static_cast<unsigned>(height));
      }
      const int side = height / 5;
      const long span_x = width - side;
      const long span_y = height - side;
      const long x = span_x > 0 ? std::labs((frame * 7) % (2 * span_x) - span_x) : 0;
      const long y = span_y > 0 ? std::labs((frame * 5) % (2 * span_y) - span_y) : 0;
      XSetForeground(display, gc, pixel_of(visual, 255, 255, 255));
      XFillRectangle(display, root, gc, static_cast<int>(x), static_cast<int>(y), static_cast<unsigned>(side),
                     static_cast<unsigned>(side));
      if (grain_height > 0) grain.paint(display, root, gc, height - grain_height, frame);
    }
    XFlush(display);
    if (options.seconds > 0 &&
        std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(options.seconds)) {
      break;
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
  XFreeGC(display, gc);
  XCloseDisplay(display);
  return 0;
}
