/*
 * Gives the running QApplication one fixed light look and builds the main window around the home
 * page. build() sets style, palette and default locale first, since these apply to the whole
 * process, and creates the window after them, so its widgets are constructed with the theme
 * already in force. The palette is computed from constants alone and reads nothing from the
 * system. The window comes back not yet shown; the caller owns it, and through it the page and its
 * children.
 */
#include "my_app.h"

#include <QApplication>
#include <QLocale>
#include <QStyleFactory>

#include "my_home_page.h"

namespace quarn {
namespace {

constexpr int kFrameWidth = 800;
constexpr int kFrameHeight = 600;

// Text on light surfaces: black at the usual emphasis levels of the light theme.
const QColor kTextHigh(0, 0, 0, 0xDE);
const QColor kTextMedium(0, 0, 0, 0x99);
const QColor kTextDisabled(0, 0, 0, 0x61);

}  // namespace

QPalette MyApp::lightPalette() {
    const QColor primary = QColor::fromRgba(swatch::kPrimary);
    const QColor background = QColor::fromRgba(0xFFFAFAFA);
    const QColor surface = Qt::white;

    QPalette p;
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, kTextHigh);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, QColor::fromRgba(swatch::kBlue50));
    p.setColor(QPalette::Text, kTextHigh);
    p.setColor(QPalette::PlaceholderText, kTextMedium);
    p.setColor(QPalette::Button, background);
    p.setColor(QPalette::ButtonText, primary);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor::fromRgba(swatch::kBlue700));
    p.setColor(QPalette::LinkVisited, QColor::fromRgba(swatch::kBlue900));
    p.setColor(QPalette::ToolTipBase, QColor(0x61, 0x61, 0x61));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Light, surface);
    p.setColor(QPalette::Midlight, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Mid, QColor(0xBD, 0xBD, 0xBD));
    p.setColor(QPalette::Dark, QColor(0x9E, 0x9E, 0x9E));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 0x3D));
    // The plain setColor calls above write a role for the active, inactive and disabled groups at
    // once, so these three disabled overrides must come after them or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, kTextDisabled);
    }
    return p;
}

std::unique_ptr<QMainWindow> MyApp::build() const {
    // Fusion draws the same on every platform and follows the palette completely, so a dark system
    // setting cannot leak into the one light theme.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(lightPalette());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    auto frame = std::make_unique<QMainWindow>();
    const QString title = QString::fromUtf8(kTitle);
    frame->setWindowTitle(title);
    frame->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // The main window takes ownership of the page and deletes it with itself.
    frame->setCentralWidget(new MyHomePage(title));
    frame->resize(kFrameWidth, kFrameHeight);
    return frame;
}

}  // namespace quarn
