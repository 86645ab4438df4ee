#include <QApplication>

#include "my_app.h"
#include "pkg_core.h"

// Shows the frame with its one screen and waits; the program ends when the window is closed.
int main(int argc, char* argv[]) {
    // A job interrupted while it writes leaves no temporary file beside its output.
    quarn::TemporaryFiles::removeOnSignals();
    // The program's own choice: its heap is tuned for the two workbooks a press reads.
    quarn::tuneHeapForLargeWorkbooks();
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("quarn_import"));
    const auto frame = quarn::MyApp().build();
    frame->show();
    return application.exec();
}
