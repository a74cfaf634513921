#pragma once

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "latest_frame.h"
#include "letterbox.h"
#include "pixel_text.h"

namespace vn::viewer {

// The window, its renderer and one streaming IYUV texture (the decoder's
// I420 goes up as it is: no conversion on the CPU). Main thread only.
class VideoWindow {
 public:
  // Null with `error` set when SDL cannot make the window or a renderer.
  static std::unique_ptr<VideoWindow> create(const std::string& title, Scale scale, std::string& error);
  ~VideoWindow();
  VideoWindow(const VideoWindow&) = delete;
  VideoWindow& operator=(const VideoWindow&) = delete;

  // Uploads `frame` and presents it. The first picture, and every change of
  // its size, sizes the window to the picture (within the desktop). False,
  // the reason logged, when SDL refuses the texture or the upload.
  bool present(const Frame& frame);
  // Presents the last picture again (after a resize or an expose).
  void redraw();
  void set_title(const std::string& title);
  // Lines drawn over the picture's top left corner on every present; none:
  // no overlay. Redraws at once when it changes.
  void set_overlay(std::vector<std::string> lines);
  uint32_t id() const { return SDL_GetWindowID(window_); }
  SDL_Window* window() const { return window_; }

 private:
  VideoWindow(SDL_Window* window, SDL_Renderer* renderer, Scale scale)
      : window_(window), renderer_(renderer), scale_(scale) {}
  bool fit_texture(uint32_t width, uint32_t height);
  void draw_overlay(int output_w);

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_ = nullptr;
  Scale scale_;
  uint32_t texture_w_ = 0;
  uint32_t texture_h_ = 0;
  std::vector<std::string> overlay_;
  std::vector<Dot> dots_;       // reused by draw_overlay
  std::vector<SDL_Rect> rects_;
};

}  // namespace vn::viewer
