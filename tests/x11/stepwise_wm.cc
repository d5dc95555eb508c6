// A window manager for the move tests, as small as one can be: it frames
// each window it maps (a border of kSide pixels, a title bar of kTitle),
// claims EWMH, takes _NET_MOVERESIZE_WINDOW and configure requests, and
// carries out every new size in two steps, as some managers do: the frame
// first, then, PAUSE_MS later, the client inside it.
//
//   stepwise_wm PAUSE_MS
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

// kSide lies left, right and below, kTitle above in its place: a 300x200 client gets a frame of
// 306x223.
constexpr uint16_t kSide = 3;
constexpr uint16_t kTitle = 20;

xcb_connection_t* c;
xcb_screen_t* screen;
std::chrono::milliseconds pause;

// The manager's own record of what it last set, which fills in the fields a request leaves out.
// The size is the client's, without the frame.
struct Client {
  xcb_window_t frame;
  int16_t x, y;  // the frame's outer corner
  uint16_t width, height;
};
// Keyed by the client's window, not its frame's. Being in here is what counts as framed: events
// about other windows, the frames included, find no entry.
std::unordered_map<xcb_window_t, Client> clients;

xcb_atom_t atom(const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

void setWords(xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
              const uint32_t* words, uint32_t count) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 32, count,
                      words);
}

// Places the frame and sizes the client: the frame at once, the client a
// pause later when its size changes.
void place(xcb_window_t id, Client& k, int16_t x, int16_t y, uint16_t width,
           uint16_t height) {
  // Compared before k is overwritten below; a pure move therefore has no second step and no pause.
  const bool resized = width != k.width || height != k.height;
  // Values go in the order of their mask bits. A negative x is sign-extended and the server reads
  // the low 16 bits: -40 goes out as 0xFFFFFFD8 and arrives as 0xFFD8, again -40.
  const uint32_t frame[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                            width + 2u * kSide, height + kTitle + kSide + 0u};
  xcb_configure_window(c, k.frame,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                           XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       frame);
  // Sent before the sleep: left in the buffer, the frame's new size would reach the server
  // together with the client's, and the state between would not be seen.
  xcb_flush(c);
  if (resized) {
    std::this_thread::sleep_for(pause);
    const uint32_t size[] = {width, height};
    xcb_configure_window(
        c, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  }
  k = {k.frame, x, y, width, height};
  xcb_flush(c);
}

void manage(xcb_window_t id) {
  xcb_get_geometry_reply_t* g =
      xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
  // The window can be gone by the time its map request is handled; then nothing is framed.
  if (g == nullptr) return;
  // The place the client had becomes the frame's outer corner, so a client at (100, 100) ends up
  // showing at (103, 120).
  Client k{xcb_generate_id(c), g->x, g->y, g->width, g->height};
  std::free(g);
  // Once reparented the client is no child of the root, so the root's selection no longer covers
  // it. The frame must redirect its configure requests and report its unmapping and destruction.
  const uint32_t values[] = {screen->white_pixel,
                             XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, k.frame, screen->root, k.x, k.y,
                    k.width + 2 * kSide, k.height + kTitle + kSide, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const uint32_t noBorder = 0;
  xcb_configure_window(c, id, XCB_CONFIG_WINDOW_BORDER_WIDTH, &noBorder);
  // Should this program end, the server then puts the client back under the root instead of
  // destroying it with the frame.
  xcb_change_save_set(c, XCB_SET_MODE_INSERT, id);
  xcb_reparent_window(c, id, k.frame, kSide, kTitle);
  static const xcb_atom_t wmState = atom("WM_STATE");
  static const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
  const uint32_t normal[] = {1, XCB_WINDOW_NONE};
  setWords(id, wmState, wmState, normal, 2);
  // Left, right, top, bottom, the order EWMH sets.
  const uint32_t edges[] = {kSide, kSide, kTitle, kSide};
  setWords(id, extents, XCB_ATOM_CARDINAL, edges, 4);
  // The client is mapped inside a frame still hidden, so both appear together when the frame is
  // mapped.
  xcb_map_window(c, id);
  xcb_map_window(c, k.frame);
  clients[id] = k;
  xcb_flush(c);
}

// A request of a window not framed, carried out as asked.
void passOn(const xcb_configure_request_event_t* e) {
  // At most seven fields, packed in the order of their mask bits. A request for width and stacking
  // alone fills values[0] with the width and values[1] with the stack mode.
  uint32_t values[7];
  int n = 0;
  if (e->value_mask & XCB_CONFIG_WINDOW_X) values[n++] = e->x;
  if (e->value_mask & XCB_CONFIG_WINDOW_Y) values[n++] = e->y;
  if (e->value_mask & XCB_CONFIG_WINDOW_WIDTH) values[n++] = e->width;
  if (e->value_mask & XCB_CONFIG_WINDOW_HEIGHT) values[n++] = e->height;
  if (e->value_mask & XCB_CONFIG_WINDOW_BORDER_WIDTH) {
    values[n++] = e->border_width;
  }
  if (e->value_mask & XCB_CONFIG_WINDOW_SIBLING) values[n++] = e->sibling;
  if (e->value_mask & XCB_CONFIG_WINDOW_STACK_MODE) {
    values[n++] = e->stack_mode;
  }
  xcb_configure_window(c, e->window, e->value_mask, values);
  xcb_flush(c);
}

void configureRequest(const xcb_configure_request_event_t* e) {
  const auto found = clients.find(e->window);
  if (found == clients.end()) return passOn(e);
  Client& k = found->second;
  const uint16_t m = e->value_mask;
  // Fields outside the mask keep the recorded value: width 400 alone, for a 300x200 client,
  // becomes 400x200 at the same place. Border, sibling and stacking are not acted on.
  place(e->window, k, m & XCB_CONFIG_WINDOW_X ? e->x : k.x,
        m & XCB_CONFIG_WINDOW_Y ? e->y : k.y,
        m & XCB_CONFIG_WINDOW_WIDTH ? e->width : k.width,
        m & XCB_CONFIG_WINDOW_HEIGHT ? e->height : k.height);
}

// _NET_MOVERESIZE_WINDOW: flags in bits 8-11 of the first word say which of
// x, y, width and height follow; x and y place the frame's outer corner.
void moveResize(const xcb_client_message_event_t* e) {
  const auto found = clients.find(e->window);
  if (found == clients.end()) return;
  Client& k = found->second;
  const uint32_t* d = e->data.data32;
  // 0x300 in the first word leaves 3: x and y are taken, the size stays. The gravity in the low
  // byte is dropped.
  const uint32_t flags = d[0] >> 8;
  place(e->window, k, flags & 1 ? static_cast<int16_t>(d[1]) : k.x,
        flags & 2 ? static_cast<int16_t>(d[2]) : k.y,
        flags & 4 ? static_cast<uint16_t>(d[3]) : k.width,
        flags & 8 ? static_cast<uint16_t>(d[4]) : k.height);
}

// Destroying the frame brings a destroy notification for the frame itself, which has no entry and
// ends at the lookup.
void forget(xcb_window_t id) {
  const auto found = clients.find(id);
  if (found == clients.end()) return;
  xcb_destroy_window(c, found->second.frame);
  clients.erase(found);
  xcb_flush(c);
}

}  // namespace

int main(int argc, char** argv) {
  pause = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 10);
  int screenNumber = 0;
  c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "stepwise_wm: cannot open the display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
  screen = it.data;
  const xcb_window_t root = screen->root;

  // Only one client may redirect the root's children: the manager.
  const uint32_t mask =
      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  if (xcb_generic_error_t* error =
          xcb_request_check(c, xcb_change_window_attributes_checked(
                                   c, root, XCB_CW_EVENT_MASK, &mask))) {
    std::free(error);
    std::fprintf(stderr, "stepwise_wm: another window manager runs\n");
    return 1;
  }
  const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t moveResizeAtom = atom("_NET_MOVERESIZE_WINDOW");
  const xcb_window_t checkWindow = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, checkWindow, root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                    nullptr);
  const std::string name = "stepwise";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, checkWindow,
                      atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                      static_cast<uint32_t>(name.size()), name.data());
  setWords(checkWindow, check, XCB_ATOM_WINDOW, &checkWindow, 1);
  const uint32_t supported[] = {check, moveResizeAtom,
                                atom("_NET_FRAME_EXTENTS")};
  setWords(root, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, supported, 3);
  // Written last: a client that finds the check window through the root can count on its own
  // property and the supported list being there.
  setWords(root, check, XCB_ATOM_WINDOW, &checkWindow, 1);
  // Waiting for events does not send buffered requests.
  xcb_flush(c);

  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    // The high bit marks events sent by another client, as EWMH client messages are; without the
    // mask they would match no case.
    switch (e->response_type & 0x7f) {
      case XCB_MAP_REQUEST: {
        const xcb_window_t id =
            reinterpret_cast<xcb_map_request_event_t*>(e)->window;
        const auto found = clients.find(id);
        if (found == clients.end()) {
          manage(id);
        } else {
          // A client that was unmapped keeps its frame and its entry, so mapping it again only
          // shows both.
          xcb_map_window(c, id);
          xcb_map_window(c, found->second.frame);
          xcb_flush(c);
        }
        break;
      }
      case XCB_CONFIGURE_REQUEST:
        configureRequest(reinterpret_cast<xcb_configure_request_event_t*>(e));
        break;
      case XCB_CLIENT_MESSAGE: {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        if (m->type == moveResizeAtom) moveResize(m);
        break;
      }
      case XCB_DESTROY_NOTIFY:
        forget(reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window);
        break;
      case XCB_UNMAP_NOTIFY: {
        const xcb_window_t id =
            reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window;
        const auto found = clients.find(id);
        if (found != clients.end()) {
          xcb_unmap_window(c, found->second.frame);
          xcb_flush(c);
        }
        break;
      }
      default:
        break;
    }
    std::free(e);
  }
  return 0;
}
