/*
 * Grabs key combinations on the X11 root window and calls one handler with the accelerator's text
 * when a grabbed combination is pressed. The first add that passes the accelerator checks loads
 * libX11, opens a private display connection and hangs its descriptor on the GLib main loop; from
 * then on on_readable reads key events and looks them up in `grabs`. That list ties add,
 * on_readable and clear together, so it has to match what the X server holds. Lock keys are masked
 * out on both sides, when grabbing and when comparing.
 */
#include "shell/global_shortcut.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>

#include <vector>

#include "logger/log.hpp"
#include "platform/accelerator.hpp"
#include "platform/error.hpp"
#include "shell/shell.hpp"

namespace cv::shell {

// Accelerators carry X11's modifier masks as they are.
static_assert(kShiftModifier == ShiftMask && kControlModifier == ControlMask && kAltModifier == Mod1Mask &&
              kSuperModifier == Mod4Mask);

struct GlobalShortcuts::Impl {
  using OpenDisplay = Display* (*)(const char*);
  using CloseDisplay = int (*)(Display*);
  using StringToKeysym = KeySym (*)(const char*);
  using KeysymToKeycode = KeyCode (*)(Display*, KeySym);
  using GrabKey = int (*)(Display*, int, unsigned, Window, Bool, int, int);
  using UngrabKey = int (*)(Display*, int, unsigned, Window);
  using DefaultRoot = Window (*)(Display*);
  using Sync = int (*)(Display*, Bool);
  using Pending = int (*)(Display*);
  using NextEvent = int (*)(Display*, XEvent*);
  using ConnectionNumber = int (*)(Display*);
  using ErrorHandler = int (*)(Display*, XErrorEvent*);
  using SetErrorHandler = ErrorHandler (*)(ErrorHandler);

  // One shortcut held on the server: the text given back to the handler, and the modifiers without
  // lock bits.
  struct Grab {
    std::string text;
    int keycode;
    unsigned modifiers;
  };

  Handler on_press;
  void* lib = nullptr;
  Display* dpy = nullptr;
  // GLib source id, 0 while there is none. The source carries a raw pointer to this Impl, so it
  // must be gone before the Impl is.
  guint watch = 0;
  std::vector<Grab> grabs;
  OpenDisplay open_display = nullptr;
  CloseDisplay close_display = nullptr;
  StringToKeysym string_to_keysym = nullptr;
  KeysymToKeycode keysym_to_keycode = nullptr;
  GrabKey grab_key = nullptr;
  UngrabKey ungrab_key = nullptr;
  DefaultRoot default_root = nullptr;
  Sync sync = nullptr;
  Pending pending = nullptr;
  NextEvent next_event = nullptr;
  ConnectionNumber connection_number = nullptr;
  SetErrorHandler set_error_handler = nullptr;

  // Static because an Xlib error handler receives no user pointer.
  static inline int grab_error = 0;  // the X error code of a failed grab, 0 when none
  // Keeps the first error of a batch. Xlib's default handler would end the process here.
  static int on_x_error(Display*, XErrorEvent* e) {
    if (!grab_error) grab_error = e->error_code;
    return 0;
  }

  // Lock keys must not stop a shortcut from firing, so each grab also covers them.
  static constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

  // Does nothing once a display is open, so add can call it every time.
  void connect() {
    if (dpy) return;
    if (!lib) {
      lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
      if (!lib) throw Error(fmt::format("global shortcuts need libX11: {}", dlerror()));
      auto sym = [&](const char* name) {
        void* p = dlsym(lib, name);
        if (!p) throw Error(std::string("libX11 lacks ") + name);
        return p;
      };
      open_display = reinterpret_cast<OpenDisplay>(sym("XOpenDisplay"));
      close_display = reinterpret_cast<CloseDisplay>(sym("XCloseDisplay"));
      string_to_keysym = reinterpret_cast<StringToKeysym>(sym("XStringToKeysym"));
      keysym_to_keycode = reinterpret_cast<KeysymToKeycode>(sym("XKeysymToKeycode"));
      grab_key = reinterpret_cast<GrabKey>(sym("XGrabKey"));
      ungrab_key = reinterpret_cast<UngrabKey>(sym("XUngrabKey"));
      default_root = reinterpret_cast<DefaultRoot>(sym("XDefaultRootWindow"));
      sync = reinterpret_cast<Sync>(sym("XSync"));
      pending = reinterpret_cast<Pending>(sym("XPending"));
      next_event = reinterpret_cast<NextEvent>(sym("XNextEvent"));
      connection_number = reinterpret_cast<ConnectionNumber>(sym("XConnectionNumber"));
      set_error_handler = reinterpret_cast<SetErrorHandler>(sym("XSetErrorHandler"));
    }
    // A null name makes Xlib take the display from the DISPLAY environment variable.
    dpy = open_display(nullptr);
    if (!dpy) throw Error("global shortcuts need an X11 display");
    watch = g_unix_fd_add(connection_number(dpy), G_IO_IN, &Impl::on_readable, this);
  }

  static gboolean on_readable(gint, GIOCondition, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Drains the queue: Xlib may read several events from the socket at once, and those left in
    // its queue would not make the descriptor readable again.
    while (impl->pending(impl->dpy) > 0) {
      XEvent ev;
      impl->next_event(impl->dpy, &ev);
      if (ev.type != KeyPress) continue;  // releases are not reported
      // With Num Lock on, Ctrl+Shift arrives as 4 | 1 | 16 = 21; without the lock bits it is 5,
      // the value stored in the grab.
      unsigned state = ev.xkey.state & ~(LockMask | Mod2Mask);
      for (const auto& g : impl->grabs) {
        if (g.keycode == static_cast<int>(ev.xkey.keycode) && g.modifiers == state) {
          if (impl->on_press) impl->on_press(g.text);
          break;
        }
      }
    }
    return G_SOURCE_CONTINUE;
  }

  void add(const std::string& text) {
    auto acc = parse_accelerator(text);
    // Refused before connect, so a bad accelerator never touches the X server.
    if (needs_a_modifier(acc))
      throw Error(fmt::format(
          "shortcut {} needs Ctrl, Alt or Super (Shift may join them): its key types text or moves focus",
          text));
    // Has to come before the lookups below, whose function pointers it fills in.
    connect();
    KeySym sym = string_to_keysym(acc.key.c_str());
    if (sym == NoSymbol) throw Error(fmt::format("shortcut {} names an unknown key", text));
    int code = keysym_to_keycode(dpy, sym);
    if (code == 0) throw Error(fmt::format("shortcut {} has no key on this keyboard", text));
    // Xlib reports grab conflicts asynchronously through the process-wide error handler, so ours
    // is installed only around the synchronised grab and the previous one restored at once.
    grab_error = 0;
    auto previous = set_error_handler(&Impl::on_x_error);
    Window root = default_root(dpy);
    // Ctrl (4) is grabbed as 4, 6, 20 and 22: X matches modifiers exactly, so plain 4 would miss
    // the press under Caps Lock or Num Lock.
    for (unsigned extra : kIgnored)
      grab_key(dpy, code, acc.modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
    // Waits for the server to process the grabs, so their errors arrive while on_x_error is still
    // installed.
    sync(dpy, False);
    set_error_handler(previous);
    if (grab_error) {
      // Some of the four grabs may have succeeded; all are released so that a failed shortcut
      // leaves nothing half held.
      for (unsigned extra : kIgnored) ungrab_key(dpy, code, acc.modifiers | extra, root);
      sync(dpy, False);
      // BadAccess is the answer to a grab another client holds; any other error is ours.
      if (grab_error == BadAccess)
        throw ShortcutTaken(fmt::format("shortcut {} is already taken by another application", text));
      throw Error(fmt::format("shortcut {} cannot be grabbed (X error {})", text, grab_error));
    }
    // Recorded after the server accepted the grabs, so a shortcut that threw is not in the list.
    grabs.push_back({text, code, acc.modifiers});
  }

  // Releases the grabs but keeps the connection and its watch for a later add. Before the first
  // connect there is nothing to release.
  void clear() {
    if (!dpy) return;
    Window root = default_root(dpy);
    for (const auto& g : grabs) {
      for (unsigned extra : kIgnored) ungrab_key(dpy, g.keycode, g.modifiers | extra, root);
    }
    grabs.clear();
    // Pushes the requests out of Xlib's buffer, so the keys are free for other programs when clear
    // returns.
    sync(dpy, False);
  }

  // The order matters: ungrabbing needs the open display, and the watch must go before the display
  // closes, or on_readable could run on a closed connection.
  ~Impl() {
    if (dpy) {
      clear();
      if (watch) g_source_remove(watch);
      close_display(dpy);
    }
    // libX11 stays loaded: unloading it while other X clients live in the process is unsafe.
  }
};

// Contacts no X server, so constructing the object works without X11; failures show up in add.
GlobalShortcuts::GlobalShortcuts(Handler on_press) : impl_(std::make_unique<Impl>()) {
  impl_->on_press = std::move(on_press);
}
// Defaulted here, where Impl is complete, as unique_ptr needs to delete it.
GlobalShortcuts::~GlobalShortcuts() = default;
void GlobalShortcuts::add(const std::string& accelerator) { impl_->add(accelerator); }
void GlobalShortcuts::clear() { impl_->clear(); }

}  // namespace cv::shell
