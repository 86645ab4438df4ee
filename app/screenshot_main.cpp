#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "my_app.h"

// Renders the window as it first shows into the PNG file named by the one argument. Runs without a
// display: the offscreen platform is chosen unless another one is asked for.
int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const auto frame = quarn::MyApp().build();
    frame->show();
    QApplication::processEvents();
    if (!frame->grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write the picture to '%s'\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
