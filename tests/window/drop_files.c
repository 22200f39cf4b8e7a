/* Drops files onto an X window as a file manager does, through the XDND protocol: enter,
   position at (x, y) of the window, drop, then hands over the "text/uri-list" when asked.
   Usage: drop_files <window id> <x> <y> <path>... ; exits 0 once the target said it finished,
   1 when it refused the drop or stayed silent for 10 s. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

static Display* display;
static Window source;
static Window target;

static Atom atom(const char* name) {
  return XInternAtom(display, name, False);
}

static void send(const char* type, long l1, long l2, long l3, long l4) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = atom(type);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)source;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

/* The next event, or 0 after 10 s without one. */
static int next_event(XEvent* event) {
  for (;;) {
    if (XPending(display)) {
      XNextEvent(display, event);
      return 1;
    }
    int fd = ConnectionNumber(display);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd, &ready);
    struct timeval wait = {10, 0};
    if (select(fd + 1, &ready, NULL, NULL, &wait) <= 0) return 0;
  }
}

/* "file://<path>\r\n" for each path, its bytes other than letters, digits, "/", "-", "_", "."
   and "~" written as %XX. */
static char* uri_list(int count, char** paths) {
  size_t size = 1;
  for (int i = 0; i < count; ++i) size += 3 * strlen(paths[i]) + 10;
  char* list = calloc(size, 1);
  char* end = list;
  for (int i = 0; i < count; ++i) {
    end += sprintf(end, "file://");
    for (const unsigned char* c = (const unsigned char*)paths[i]; *c; ++c) {
      if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
          strchr("/-_.~", *c))
        *end++ = (char)*c;
      else
        end += sprintf(end, "%%%02X", *c);
    }
    end += sprintf(end, "\r\n");
  }
  return list;
}

static void answer_request(XSelectionRequestEvent* request, const char* list) {
  XEvent reply;
  memset(&reply, 0, sizeof reply);
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request->requestor;
  reply.xselection.selection = request->selection;
  reply.xselection.target = request->target;
  reply.xselection.time = request->time;
  reply.xselection.property = None;
  if (request->target == atom("text/uri-list")) {
    XChangeProperty(display, request->requestor, request->property, request->target, 8,
                    PropModeReplace, (const unsigned char*)list, (int)strlen(list));
    reply.xselection.property = request->property;
  }
  XSendEvent(display, request->requestor, False, NoEventMask, &reply);
  XFlush(display);
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: drop_files <window id> <x> <y> <path>...\n");
    return 2;
  }
  display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "drop_files: no display\n");
    return 1;
  }
  target = (Window)strtoul(argv[1], NULL, 0);
  char* list = uri_list(argc - 4, argv + 4);
  source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, atom("XdndSelection"), source, CurrentTime);
  int root_x = 0, root_y = 0;
  Window child;
  XTranslateCoordinates(display, target, DefaultRootWindow(display), atoi(argv[2]), atoi(argv[3]),
                        &root_x, &root_y, &child);
  long at = ((long)root_x << 16) | (root_y & 0xffff);

  send("XdndEnter", 5L << 24, (long)atom("text/uri-list"), None, None);
  send("XdndPosition", 0, at, CurrentTime, (long)atom("XdndActionCopy"));
  int dropped = 0;
  XEvent event;
  while (next_event(&event)) {
    if (event.type == SelectionRequest) {
      answer_request(&event.xselectionrequest, list);
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus")) {
      if (dropped) continue;
      if (!(event.xclient.data.l[1] & 1)) {
        /* Not accepted yet: the target may wait for the data first. */
        send("XdndPosition", 0, at, CurrentTime, (long)atom("XdndActionCopy"));
        continue;
      }
      send("XdndDrop", 0, CurrentTime, 0, 0);
      dropped = 1;
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
      return (event.xclient.data.l[1] & 1) ? 0 : 1;
    }
  }
  fprintf(stderr, "drop_files: no answer from the window\n");
  return 1;
}
