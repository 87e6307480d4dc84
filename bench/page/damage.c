// Counts what the screen of a private X server repaints: every damaged rectangle of the root window
// (the windows' paints included). SIGUSR1 starts a count, SIGUSR2 prints it to standard output as
// "damage <updates> <pixels> <largest update's pixels>"; the painted area is what a frame costs
// where the web view paints in software, whatever the machine's load.
// usage (DISPLAY set): damage
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/signalfd.h>
#include <unistd.h>

struct counts {
  long long updates, pixels, largest;
};

// Takes in every damage event already queued.
static void drain(Display* d, int event_base, struct counts* c) {
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != event_base + XDamageNotify) continue;
    const XDamageNotifyEvent* de = (const XDamageNotifyEvent*)&e;
    long long area = (long long)de->area.width * de->area.height;
    c->updates++;
    c->pixels += area;
    if (area > c->largest) c->largest = area;
  }
}

int main(void) {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGUSR1);
  sigaddset(&mask, SIGUSR2);
  sigprocmask(SIG_BLOCK, &mask, NULL);
  int sfd = signalfd(-1, &mask, 0);
  Display* d = XOpenDisplay(NULL);
  int event_base, error_base;
  if (sfd < 0 || !d || !XDamageQueryExtension(d, &event_base, &error_base)) {
    fprintf(stderr, "damage: no X display with the DAMAGE extension\n");
    return 1;
  }
  XDamageCreate(d, DefaultRootWindow(d), XDamageReportRawRectangles);
  XFlush(d);
  struct counts c = {0, 0, 0};
  struct pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {sfd, POLLIN, 0}};
  for (;;) {
    drain(d, event_base, &c);
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & (POLLHUP | POLLERR)) return 0;
    if (!(fds[1].revents & POLLIN)) continue;
    struct signalfd_siginfo si;
    if (read(sfd, &si, sizeof si) != sizeof si) continue;
    XSync(d, False);  // what was painted before the signal counts
    drain(d, event_base, &c);
    if (si.ssi_signo == SIGUSR2) {
      printf("damage %lld %lld %lld\n", c.updates, c.pixels, c.largest);
      fflush(stdout);
    }
    c = (struct counts){0, 0, 0};
  }
}
