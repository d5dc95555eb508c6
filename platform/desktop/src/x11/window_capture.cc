#include "window_capture.h"

#include <xcb/composite.h>

#include "screen_capture.h"

namespace desktop {
namespace x11 {
namespace {

// The root's child holding `w` (w itself when it is one); 0 when the
// window is gone or is the root.
xcb_window_t frameOf(Connection& conn, xcb_window_t w) {
  for (int depth = 0; depth < 64; ++depth) {
    Reply<xcb_query_tree_reply_t> tree =
        conn.replyTo<xcb_query_tree_reply_t>(xcb_query_tree(conn.xcb(), w));
    if (!tree || w == conn.root()) return 0;
    if (tree->parent == conn.root()) return w;
    w = tree->parent;
  }
  return 0;
}

}  // namespace

bool hasComposite(Connection& conn) {
  const xcb_query_extension_reply_t* ext =
      xcb_get_extension_data(conn.xcb(), &xcb_composite_id);
  if (ext == nullptr || !ext->present) return false;
  Reply<xcb_composite_query_version_reply_t> version =
      conn.replyTo<xcb_composite_query_version_reply_t>(
          xcb_composite_query_version(conn.xcb(), 0, 4));
  return version && (version->major_version > 0 || version->minor_version >= 2);
}

Source::WindowFrame captureFrame(Connection& conn, xcb_window_t client,
                                 const Rect& bounds, uint8_t* pixels,
                                 size_t stride) {
  using WindowFrame = Source::WindowFrame;
  xcb_connection_t* c = conn.xcb();
  const xcb_window_t frame = frameOf(conn, client);
  if (frame == 0) return WindowFrame::kGone;
  Reply<xcb_get_window_attributes_reply_t> attributes =
      conn.replyTo<xcb_get_window_attributes_reply_t>(
          xcb_get_window_attributes(c, frame));
  Reply<xcb_get_geometry_reply_t> geometry =
      conn.replyTo<xcb_get_geometry_reply_t>(xcb_get_geometry(c, frame));
  if (!attributes || !geometry) return WindowFrame::kGone;
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
    setLastSourceFailure(
        "the window " + std::to_string(client) +
        " is not shown (minimized or unmapped), and keeps no contents");
    return WindowFrame::kUnsupported;
  }
  // The pixmap holds the frame and its border.
  const int32_t width = geometry->width + 2 * geometry->border_width;
  const int32_t height = geometry->height + 2 * geometry->border_width;
  if (width != bounds.width || height != bounds.height) {
    return WindowFrame::kResized;
  }
  // Redirecting what is redirected already (by this connection) is refused
  // and changes nothing; the answer is not needed.
  conn.succeeded(xcb_composite_redirect_subwindows_checked(
      c, conn.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC));
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  if (!conn.succeeded(
          xcb_composite_name_window_pixmap_checked(c, frame, pixmap))) {
    // Unmapped or destroyed since the attributes were read.
    return conn.broken() ? WindowFrame::kNoDisplay : WindowFrame::kGone;
  }
  const bool read = readDrawable(conn, pixmap, width, height, pixels, stride);
  xcb_free_pixmap(c, pixmap);
  if (!read) {
    if (conn.broken()) return WindowFrame::kNoDisplay;
    return WindowFrame::kGone;
  }
  return WindowFrame::kRead;
}

}  // namespace x11
}  // namespace desktop
