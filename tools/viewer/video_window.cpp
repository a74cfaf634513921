/*
 * Owns the SDL window, renderer and one streaming IYUV texture. present() checks the I420 layout,
 * recreates the texture and resizes the window on a size change, uploads the three planes and
 * calls redraw(). redraw() clears the frame, places the texture for the current output size, draws
 * any overlay, then presents it. set_overlay() redraws only when the lines change.
 */
#include "video_window.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace vn::viewer {
namespace {

constexpr int kInitialWidth = 1280;
constexpr int kInitialHeight = 720;

}  // namespace

std::unique_ptr<VideoWindow> VideoWindow::create(const std::string& title, Scale scale, std::string& error) {
  SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kInitialWidth,
                                        kInitialHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window == nullptr) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  // No vsync: a picture goes up as soon as it is decoded.
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer == nullptr) {
    error = std::string("cannot create a renderer: ") + SDL_GetError();
    SDL_DestroyWindow(window);
    return nullptr;
  }
  // Black is the clear colour for every later redraw; draw_overlay restores it after changing the
  // draw colour.
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderPresent(renderer);
  return std::unique_ptr<VideoWindow>(new VideoWindow(window, renderer, scale));
}

VideoWindow::~VideoWindow() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  SDL_DestroyRenderer(renderer_);
  SDL_DestroyWindow(window_);
}

bool VideoWindow::fit_texture(uint32_t width, uint32_t height) {
  // Same size: the texture is kept and the window is not resized, so sizing happens only on the
  // first picture and on size changes.
  if (texture_ != nullptr && width == texture_w_ && height == texture_h_) return true;
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, static_cast<int>(width),
                               static_cast<int>(height));
  if (texture_ == nullptr) {
    spdlog::error("cannot create a {}x{} IYUV texture: {}", width, height, SDL_GetError());
    texture_w_ = texture_h_ = 0;
    return false;
  }
  texture_w_ = width;
  texture_h_ = height;
  // The window takes the picture's size, within the desktop's usable area,
  // and is centred there again: without a window manager nobody else places
  // it, and the old position may leave the resized window off the screen.
  const int display = std::max(0, SDL_GetWindowDisplayIndex(window_));
  SDL_Rect usable{0, 0, static_cast<int>(width), static_cast<int>(height)};
  SDL_GetDisplayUsableBounds(display, &usable);
  SDL_SetWindowSize(window_, std::min(static_cast<int>(width), usable.w), std::min(static_cast<int>(height), usable.h));
  SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
  return true;
}

bool VideoWindow::present(const Frame& frame) {
  const launcher::DecodedPicture& p = frame.picture;
  // Chroma planes are half size rounded up: 5x3 gives 15 luma bytes and two 3x2 planes, 27 in all.
  // Any other byte count is rejected before the upload reads the buffer.
  const size_t chroma_w = (p.width + 1) / 2, chroma_h = (p.height + 1) / 2;
  const size_t luma = size_t{p.width} * p.height, chroma = chroma_w * chroma_h;
  if (p.width == 0 || p.height == 0 || p.i420.size() != luma + 2 * chroma) {
    spdlog::error("picture {}x{} with {} bytes is not I420", p.width, p.height, p.i420.size());
    return false;
  }
  if (!fit_texture(p.width, p.height)) return false;
  const uint8_t* y = p.i420.data();
  // The three planes come from one buffer: Y at 0, U at luma, V at luma + chroma, with pitches
  // equal to the plane widths.
  if (SDL_UpdateYUVTexture(texture_, nullptr, y, static_cast<int>(p.width), y + luma, static_cast<int>(chroma_w),
                           y + luma + chroma, static_cast<int>(chroma_w)) != 0) {
    spdlog::error("texture upload failed: {}", SDL_GetError());
    return false;
  }
  redraw();
  return true;
}

void VideoWindow::redraw() {
  SDL_RenderClear(renderer_);
  if (texture_ != nullptr) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    // Placement uses the renderer's output size in pixels, which can exceed the window size on
    // high-DPI displays.
    const Placement place = place_picture(texture_w_, texture_h_, w, h, scale_);
    const SDL_Rect target{place.x, place.y, place.w, place.h};
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
  }
  if (!overlay_.empty()) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    draw_overlay(w);
  }
  SDL_RenderPresent(renderer_);
}

void VideoWindow::set_overlay(std::vector<std::string> lines) {
  // Unchanged lines cause no redraw.
  if (lines == overlay_) return;
  overlay_ = std::move(lines);
  redraw();
}

// White text on a translucent black box, scaled up on larger windows.
void VideoWindow::draw_overlay(int output_w) {
  // The font scale steps with output width: 4 from 1600 px up, 3 from 800 to 1599, otherwise 2.
  const int scale = output_w >= 1600 ? 4 : output_w >= 800 ? 3 : 2;
  const int margin = 2 * scale, line_h = text_height(scale) + 2 * scale;
  int box_w = 0;
  for (const std::string& line : overlay_) box_w = std::max(box_w, text_width(line, scale));
  // Each line takes text height plus a 2*scale gap; the last gap is dropped and margins are added.
  // At scale 3, two lines give 2*21 + 12 - 6 = 48 pixels.
  const SDL_Rect box{0, 0, box_w + 2 * margin, static_cast<int>(overlay_.size()) * line_h + 2 * margin - 2 * scale};
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 170);
  SDL_RenderFillRect(renderer_, &box);
  dots_.clear();
  for (size_t i = 0; i < overlay_.size(); ++i) {
    text_dots(overlay_[i], margin, margin + static_cast<int>(i) * line_h, scale, dots_);
  }
  rects_.clear();
  // Dots are collected first and drawn with a single SDL_RenderFillRects call rather than one call
  // per lit pixel.
  for (const Dot& dot : dots_) rects_.push_back({dot.x, dot.y, dot.size, dot.size});
  SDL_SetRenderDrawColor(renderer_, 255, 255, 255, 255);
  SDL_RenderFillRects(renderer_, rects_.data(), static_cast<int>(rects_.size()));
  // Blend mode and colour are put back so the next RenderClear paints opaque black.
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);  // the clear colour
}

void VideoWindow::set_title(const std::string& title) { SDL_SetWindowTitle(window_, title.c_str()); }

}  // namespace vn::viewer
