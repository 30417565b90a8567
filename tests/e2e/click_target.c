/* A plain X window that says where it is clicked: click_target X Y W H. Placed exactly where
   asked (override-redirect, with or without a window manager) and put below every other window;
   prints "ready 0x<id>", then "press <root x> <root y>" for each button press, until killed. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    XSetWindowAttributes a = {0};
    a.override_redirect = True;
    a.background_pixel = WhitePixel(d, DefaultScreen(d));
    a.event_mask = ButtonPressMask | ExposureMask;
    Window w = XCreateWindow(d, DefaultRootWindow(d), atoi(argv[1]), atoi(argv[2]), (unsigned)atoi(argv[3]),
                             (unsigned)atoi(argv[4]), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XStoreName(d, w, "click-target");
    XMapWindow(d, w);
    XLowerWindow(d, w);
    XSync(d, False);
    printf("ready 0x%lx\n", (unsigned long)w);
    fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ButtonPress) {
            printf("press %d %d\n", e.xbutton.x_root, e.xbutton.y_root);
            fflush(stdout);
        }
    }
}
