/* A plain X window for the full-screen tests: xwindow X Y W H; prints its id, lives until killed. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    XSetWindowAttributes a = {0};
    a.override_redirect = True; /* placed exactly where asked, with or without a window manager */
    a.background_pixel = BlackPixel(d, DefaultScreen(d));
    Window w = XCreateWindow(d, DefaultRootWindow(d), atoi(argv[1]), atoi(argv[2]), (unsigned)atoi(argv[3]),
                             (unsigned)atoi(argv[4]), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &a);
    XStoreName(d, w, "fullscreen-test");
    XMapWindow(d, w);
    XSync(d, False);
    printf("0x%lx\n", (unsigned long)w);
    fflush(stdout);
    for (;;) pause();
}
