/* Drops URIs on a window the way a file manager does (XDND 5), with no pointer involved:
 *   xdnd_drop WINDOW ROOT_X ROOT_Y URI...
 * Prints "status accept=0|1", then "finished accept=0|1" after a drop (or "left" when refused);
 * exit 0 when the exchange completed, 3 when the window is not XDND aware, 2 on a time-out. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

/* The display connection, the 1×1 source window that owns the drag selection, and the target
   window given on the command line; every helper below works on these. */
static Display* d;
static Window src, dst;
static Atom a_aware, a_enter, a_position, a_status, a_drop, a_finished, a_leave, a_selection, a_copy, a_uri,
    a_targets, a_stamp;
/* The URIs, each followed by CRLF, served as text/uri-list; strlen of it is the length sent. */
static char list[65536];
/* A server time read back from a property change; it stamps the selection ownership, XdndPosition
   and XdndDrop alike. */
static Time stamp;

/* Builds a format-32 client message for the target with five longs and flushes it at once; replies
   are read later by wait_for. */
static void send(Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = dst;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, dst, False, NoEventMask, &e);
    XFlush(d);
}

/* Answers the target's request for the drag data; a request with no property gets the reply on the
   target atom, text/uri-list gets the list, TARGETS gets the two atoms, and anything else is
   refused with property None. */
static void answer(XSelectionRequestEvent* r) {
    XEvent n;
    memset(&n, 0, sizeof n);
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = r->requestor;
    n.xselection.selection = r->selection;
    n.xselection.target = r->target;
    n.xselection.time = r->time;
    n.xselection.property = r->property ? r->property : r->target;
    if (r->target == a_uri) {
        XChangeProperty(d, r->requestor, n.xselection.property, a_uri, 8, PropModeReplace, (unsigned char*)list,
                        (int)strlen(list));
    } else if (r->target == a_targets) {
        Atom t[2] = {a_targets, a_uri};
        XChangeProperty(d, r->requestor, n.xselection.property, XA_ATOM, 32, PropModeReplace, (unsigned char*)t, 2);
    } else {
        n.xselection.property = None;
    }
    XSendEvent(d, r->requestor, False, NoEventMask, &n);
    XFlush(d);
}

/* Serves the data until a client message of `type` arrives; 0 on time-out. */
static int wait_for(Atom type, XClientMessageEvent* out) {
    /* Eight seconds by time(), whose whole-second steps make the wait somewhere between seven and
       eight seconds. */
    time_t end = time(NULL) + 8;
    while (time(NULL) < end) {
        /* Queued events are drained first; selection requests are answered while waiting because
           the target fetches the data before it sends XdndFinished, and events of any other kind
           are dropped. */
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) answer(&e.xselectionrequest);
            if (e.type == ClientMessage && e.xclient.message_type == type) {
                *out = e.xclient;
                return 1;
            }
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(d), &fds);
        /* Sleeps until the connection has data or 100 ms pass, then checks the deadline again. */
        struct timeval tv = {0, 100000};
        select(ConnectionNumber(d) + 1, &fds, NULL, NULL, &tv);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    d = XOpenDisplay(NULL);
    if (!d) return 1;
    dst = (Window)strtoul(argv[1], NULL, 0);
    long x = atol(argv[2]), y = atol(argv[3]);
    for (int i = 4; i < argc; i++) {
        /* The limit leaves room for the CRLF and the terminator; an argument that does not fit is
           cut short. */
        strncat(list, argv[i], sizeof list - strlen(list) - 3);
        strcat(list, "\r\n");
    }
#define ATOM(v, n) v = XInternAtom(d, n, False)
    ATOM(a_aware, "XdndAware");
    ATOM(a_enter, "XdndEnter");
    ATOM(a_position, "XdndPosition");
    ATOM(a_status, "XdndStatus");
    ATOM(a_drop, "XdndDrop");
    ATOM(a_finished, "XdndFinished");
    ATOM(a_leave, "XdndLeave");
    ATOM(a_selection, "XdndSelection");
    ATOM(a_copy, "XdndActionCopy");
    ATOM(a_uri, "text/uri-list");
    ATOM(a_targets, "TARGETS");
    ATOM(a_stamp, "NV_XDND_STAMP");

    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* prop = NULL;
    /* Only one atom of XdndAware is read; an absent property gives n == 0 and exit 3, and the
       version it holds is not checked. */
    if (XGetWindowProperty(d, dst, a_aware, 0, 1, False, XA_ATOM, &type, &format, &n, &after, &prop) != Success ||
        n == 0) {
        printf("not aware\n");
        return 3;
    }
    XFree(prop);

    /* PropertyChangeMask makes the empty property write below come back as a PropertyNotify
       carrying the server's time. */
    src = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, src, PropertyChangeMask);
    /* A real server time for the selection: requests stamped before it would be refused. */
    XChangeProperty(d, src, a_stamp, XA_STRING, 8, PropModeReplace, (unsigned char*)"", 0);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == PropertyNotify && e.xproperty.atom == a_stamp) {
            stamp = e.xproperty.time;
            break;
        }
    }
    XSetSelectionOwner(d, a_selection, src, stamp);

    XClientMessageEvent m;
    /* XdndEnter: version 5 in the top byte of l[1] and bit 0 clear, so the types are the three in
       l[2..4], here only text/uri-list. */
    send(a_enter, (long)src, 5L << 24, (long)a_uri, None, None);
    /* Root coordinates packed x high, y low: x 100, y 200 gives 0x006400C8; copy is the only
       action offered. */
    send(a_position, (long)src, 0, (x << 16) | (y & 0xffff), (long)stamp, (long)a_copy);
    if (!wait_for(a_status, &m)) return 2;
    /* Bit 0 of l[1] in XdndStatus says whether the target would take the drop. */
    int accept = (int)(m.data.l[1] & 1);
    printf("status accept=%d\n", accept);
    fflush(stdout);
    if (!accept) {
        send(a_leave, (long)src, 0, 0, 0, 0);
        printf("left\n");
        return 0;
    }
    /* After XdndDrop the target asks for the selection, served inside wait_for, and bit 0 of l[1]
       in XdndFinished reports whether it took the data. */
    send(a_drop, (long)src, 0, (long)stamp, 0, 0);
    if (!wait_for(a_finished, &m)) return 2;
    printf("finished accept=%d\n", (int)(m.data.l[1] & 1));
    return 0;
}
